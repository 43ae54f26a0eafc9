// The run driver: banner, command line, one synchronisation, summary.
#ifndef TIDEMIRROR_MAIN_DRIVER_H_
#define TIDEMIRROR_MAIN_DRIVER_H_

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "engine/synchronize.h"
#include "platform/file_system.h"
#include "report/activity_log.h"

namespace tidemirror {

struct RunSettings;

// The exit status: 0 when the run counted no error, and after the help
// screen; 1 when it counted errors, ended with the exception line, could
// not write the display, or was stopped before it was done; 2 when the
// command line was refused (a source alone among them) and nothing was
// done.
enum ExitStatus { kExitClean = 0, kExitErrors = 1, kExitRefused = 2 };

enum class CommandLine { kRun, kHelp, kRefused };

// Reads the arguments (program name excluded) into `settings` and opens the
// two directories of `fs` into `roots`. kRun when the run goes ahead;
// otherwise the help screen or one message has been written to `display`.
CommandLine ParseCommandLine(platform::FileSystem& fs, const std::vector<std::u16string>& args,
                             RunSettings& settings, const DisplayWriter& display, RunRoots* roots);

// The log's start line: the weekday, the long date and the long time; the
// weekday only where the long date does not hold it already (pure).
std::u16string StartLineText(std::u16string_view day_name, std::u16string_view long_date,
                             std::u16string_view long_time);

// The summary lines for the counters of `log`.
std::vector<std::u16string> SummaryLines(const ActivityLog& log);

// The whole program after process start-up, on the file system `fs`.
// Returns the exit status. `progress`, where set, shows the progress of
// long copies on a terminal.
int RunProgram(platform::FileSystem& fs, const std::vector<std::u16string>& args, const DisplayWriter& display,
               const StatusWriter& progress = nullptr);

// The report of an exception that nothing caught, for standard error: its
// class, the module and the address where it arose (when known), and its
// message, as "Exception IoError in module tidemirror at 0000556B4F3A21C0."
// and the message with a full stop on a second line (pure).
std::string UnhandledReport(std::string_view class_name, std::u16string_view module, const void* address,
                            std::string_view message);
// The same for `e`, as raised in the running program at `address` (null:
// not known). A `cause` (the system's text for a failed write's number,
// "Broken pipe") follows the message in brackets.
std::string UnhandledReport(const std::exception& e, const void* address = nullptr, std::u16string_view cause = {});

}  // namespace tidemirror

#endif  // TIDEMIRROR_MAIN_DRIVER_H_
