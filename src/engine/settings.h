// What the mirror reads of the run settings: filled while the command line
// is read, then read-only.
#ifndef TIDEMIRROR_ENGINE_SETTINGS_H_
#define TIDEMIRROR_ENGINE_SETTINGS_H_

#include <cstdint>

#include "engine/filters.h"

namespace tidemirror {

struct Settings {
  FilterSet Filters;
  bool ResetAttributes = false;
  bool NoDelete = false;
  bool NoOverwrite = false;
  int64_t TimeTolerance = 0;     // 100-ns units
  bool HiddenAndSystem = false;  // /HS: hidden and system entries take part
  bool SymbolicLinks = false;    // /SL: links are mirrored as links
  int32_t Threads = 0;           // /MT: threads that list and copy; 0: chosen, 1: one thing at a time
  // /R and /W: a copy, creation or deletion that fails for want of the
  // network or the medium is tried again this many times, this many
  // seconds apart.
  int32_t Retries = 0;
  int32_t RetryWaitSeconds = 5;
  bool operator==(const Settings&) const = default;
};

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_SETTINGS_H_
