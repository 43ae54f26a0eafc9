// The run settings: filled while the command line is read, read by the run.
#ifndef TIDEMIRROR_ENGINE_SETTINGS_H_
#define TIDEMIRROR_ENGINE_SETTINGS_H_

#include <cstdint>
#include <string>

#include "engine/filters.h"
#include "report/activity_log.h"

namespace tidemirror {

struct Settings : LogSettings {
  std::u16string SourceDir;  // without a trailing separator
  std::u16string DestDir;
  FilterList IncludeDirs, IncludeFiles, ExcludeDirs, ExcludeFiles;
  bool ResetAttributes = false;
  bool NoDelete = false;
  bool NoOverwrite = false;
  int32_t TimeDiffSeconds = 2;  // 0 to 65535
  int64_t TimeTolerance = 0;    // 100-ns units
  bool RootPending = false;
};

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_SETTINGS_H_
