// Everything the command line sets: the two directories, the mirror's
// settings and the log's.
#ifndef TIDEMIRROR_CLI_RUN_SETTINGS_H_
#define TIDEMIRROR_CLI_RUN_SETTINGS_H_

#include <cstdint>
#include <string>

#include "engine/monitor.h"
#include "engine/settings.h"
#include "report/activity_log.h"

namespace tidemirror {

struct RunSettings {
  std::u16string SourceDir;  // without a trailing separator
  std::u16string DestDir;
  int32_t TimeDiffSeconds = 2;  // 0 to 65535
  bool DryRun = false;          // /DR: change nothing, show what would be done
  Settings Mirror;
  LogSettings Log;
  MonitorSettings Monitor;  // /MON
  // A refused switch leaves every setting as it was (the fuzzer checks it).
  bool operator==(const RunSettings&) const = default;
};

}  // namespace tidemirror

#endif  // TIDEMIRROR_CLI_RUN_SETTINGS_H_
