// The run driver: banner, command line, one synchronisation, summary.
#ifndef TIDEMIRROR_MAIN_DRIVER_H_
#define TIDEMIRROR_MAIN_DRIVER_H_

#include <string>
#include <vector>

#include "engine/synchronize.h"
#include "report/activity_log.h"

namespace tidemirror {

struct Settings;

// Reads the arguments (program name excluded) into `settings` and opens the
// two directories into `roots`. Returns true when the run goes ahead; false
// when the help screen or one message has been written to `display`.
bool ParseCommandLine(const std::vector<std::u16string>& args, Settings& settings, const DisplayWriter& display,
                      RunRoots* roots);

// The summary lines for the counters of `log`.
std::vector<std::u16string> SummaryLines(const ActivityLog& log);

// The whole program after process start-up. Returns the exit status.
int RunProgram(const std::vector<std::u16string>& args, const DisplayWriter& display);

}  // namespace tidemirror

#endif  // TIDEMIRROR_MAIN_DRIVER_H_
