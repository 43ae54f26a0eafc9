// The help screen.
#ifndef TIDEMIRROR_CLI_HELP_H_
#define TIDEMIRROR_CLI_HELP_H_

#include "report/activity_log.h"

namespace tidemirror {

void ShowHelp(const DisplayWriter& display);

}  // namespace tidemirror

#endif  // TIDEMIRROR_CLI_HELP_H_
