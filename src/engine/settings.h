// The run settings: filled while the command line is read, read by the run.
#ifndef TIDEMIRROR_ENGINE_SETTINGS_H_
#define TIDEMIRROR_ENGINE_SETTINGS_H_

#include <cstdint>
#include <string>

#include "engine/filters.h"
#include "report/activity_log.h"

namespace tidemirror {

struct Settings : LogSettings, FilterSet {
  std::u16string SourceDir;  // without a trailing separator
  std::u16string DestDir;
  bool ResetAttributes = false;
  bool NoDelete = false;
  bool NoOverwrite = false;
  int32_t TimeDiffSeconds = 2;  // 0 to 65535
  int64_t TimeTolerance = 0;    // 100-ns units
  bool HiddenAndSystem = false;  // /HS: hidden and system entries take part
  bool DryRun = false;           // /DR: change nothing, show what would be done
  int32_t Threads = 0;           // /MT: threads that list and copy; 0: chosen, 1: one thing at a time
};

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_SETTINGS_H_
