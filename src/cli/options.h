// The switches after the two directories.
#ifndef TIDEMIRROR_CLI_OPTIONS_H_
#define TIDEMIRROR_CLI_OPTIONS_H_

#include <string_view>

#include "report/activity_log.h"

namespace tidemirror {

struct RunSettings;

// Checks one switch and applies it to `settings`. Returns false after
// writing its message to `display` when the switch is refused.
bool ApplyOption(std::u16string_view arg, RunSettings& settings, const DisplayWriter& display);

}  // namespace tidemirror

#endif  // TIDEMIRROR_CLI_OPTIONS_H_
