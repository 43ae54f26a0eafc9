// The help screen.
#ifndef TIDEMIRROR_CLI_HELP_H_
#define TIDEMIRROR_CLI_HELP_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/activity_log.h"

namespace tidemirror {

// The part of `path` after the last of `delimiters` (pure).
std::u16string ProgramFileName(std::u16string_view path, std::u16string_view delimiters);

// The line that shows how to get one log file per month from a batch file,
// for a short date picture in the letters d, M and y with "/" for each
// separator; nothing when the picture has a month name or lacks a two-digit
// month or a year (pure).
std::optional<std::u16string> MonthlyLogHint(std::u16string_view date_picture);

// The same hint for a shell script, whatever the date format (pure).
std::u16string ShellMonthlyLogHint();

// Every line of the help screen, the monthly hint last where there is one
// (pure).
std::vector<std::u16string> HelpLines(std::u16string_view program_name, std::optional<std::u16string> monthly_hint);

// Writes the help screen for the running program and the user's locale.
void ShowHelp(const DisplayWriter& display);

}  // namespace tidemirror

#endif  // TIDEMIRROR_CLI_HELP_H_
