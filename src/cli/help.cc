/*
 * Builds the help text as a list of UTF-16 lines and hands them one by one to a display callback.
 * The fixed option text is a table; only the program name in the usage line and a closing hint
 * about monthly log files are worked out at run time. ShowHelp picks the path delimiters and the
 * kind of hint by platform, and the helpers it calls work from their arguments alone.
 */
#include "cli/help.h"

#include "platform/file_system.h"
#include "platform/locale.h"
#include "platform/process.h"
#include "platform/text.h"

namespace tidemirror {
namespace {

// Everything below the usage line; the monthly hint may follow.
constexpr std::u16string_view kBody[] = {
    u"",
    u"- Source and Destination must be fully qualified directory paths",
    u"- Source will never be written to or changed in any way",
    u"- Destination will be modified in every possible way to match Source (WARNING)",
    u"",
    u"--- Options ---",
    u"",
    u"Inclusion/exclusion of directories/files. Wildcards allowed. Excludes come",
    u"before includes. Defaults are to include everything and exclude nothing:",
    u"",
    u"/ID:name[;name]  List of directory names to include only",
    u"/IF:name[;name]  List of file names to include only",
    u"/ED:name[;name]  List of directory names to not include",
    u"/EF:name[;name]  List of file names to not include",
    u"",
    u"Disabling of standard behaviors:",
    u"",
    // The one line worded otherwise than first written ("No reset of file
    // attributes"): that wording said the opposite of what /NA does.
    u"/NA          Normal attributes on every copy",
    u"/ND          No delete of directories/files",
    u"/NW          No overwrite of existing files",
    u"/TD:seconds  Maximum difference for timestamps to be considered equal",
    u"             Default is 2 seconds (FAT time resolution)",
    u"",
    u"Logging:",
    u"",
    u"/LQ           Quiet. Log only errors to display (stdout)",
    u"/LO:filename  Log to file. Overwrite existing file",
    u"/LA:filename  Log to file. Append to existing file",
    u"",
    u"Additions:",
    u"",
    u"/DR          Dry run. Show what would be done, change nothing",
    u"/HS          Include hidden and system files/directories",
    u"/SL          Mirror symbolic links as links, never what they point to",
    u"/MT:threads  Threads that list and copy. 1: one thing at a time",
    u"/MON[:min]   Keep watching Source and mirror each change until stopped",
    u"             A full pass every 1440 minutes (a day) unless given",
    u"/R:n         Retry a copy, create or delete that failed for want of the",
    u"             network or the medium n times. Default is no retries",
    u"/W:seconds   Wait between retries. Default is 5 seconds",
};

std::u16string Decimal(size_t n) { return platform::Widen(std::to_string(n)); }

}  // namespace

// Cuts after the last of any of the delimiters: with "\:" both "C:\bin\tm.exe" and "C:tm.exe" give
// "tm.exe". A path without a delimiter comes back whole, one that ends in a delimiter gives an
// empty name.
std::u16string ProgramFileName(std::u16string_view path, std::u16string_view delimiters) {
  const size_t last = path.find_last_of(delimiters);
  return std::u16string(last == path.npos ? path : path.substr(last + 1));
}

// Turns the positions of year and month in the date picture into substring offsets for %date%.
// "dd-MM-yyyy" has the month at 3 and the year at 6, which gives "%date:~6,4%-%date:~3,2%.log".
// Without a numeric two-digit month or a year there is no hint.
std::optional<std::u16string> MonthlyLogHint(std::u16string_view date_picture) {
  // Must come before the search for "MM", which would also be found inside "MMM", a month written
  // as a name.
  if (date_picture.find(u"MMM") != date_picture.npos) return std::nullopt;
  const size_t month = date_picture.find(u"MM");
  if (month == date_picture.npos) return std::nullopt;
  // The long form goes first, since "yy" also matches the start of "yyyy" and would yield a width
  // of 2.
  size_t year = date_picture.find(u"yyyy");
  size_t width = 4;
  if (year == date_picture.npos) {
    year = date_picture.find(u"yy");
    width = 2;
  }
  if (year == date_picture.npos) return std::nullopt;
  // The command interpreter counts the characters of %date% from 0.
  return u"              To have fx a monthly file: /LA:%date:~" + Decimal(year) + u"," + Decimal(width) +
         u"%-%date:~" + Decimal(month) + u",2%.log";
}

// The shell replaces $(date ...) before the program starts, giving a name such as
// mirror-2024-05.log, so no date picture is needed.
std::u16string ShellMonthlyLogHint() {
  return u"              To have fx a monthly file: /LA:mirror-$(date +%Y-%m).log";
}

// An absent hint adds no line, not even an empty one.
std::vector<std::u16string> HelpLines(std::u16string_view program_name, std::optional<std::u16string> monthly_hint) {
  std::vector<std::u16string> lines = {u"", u"--- Basic usage ---", u"",
                                       std::u16string(program_name) + u" Source Destination [Options]"};
  lines.insert(lines.end(), std::begin(kBody), std::end(kBody));
  if (monthly_hint) lines.push_back(std::move(*monthly_hint));
  return lines;
}

void ShowHelp(const DisplayWriter& display) {
  // The name as the file is called now, not as it was typed; Windows paths
  // may also end a drive prefix with a colon.
  const bool windows = platform::kPathSeparator == u'\\';
  // Elsewhere a backslash or colon can be part of a file name, so only the slash separates there.
  const std::u16string_view delimiters = windows ? u"\\:" : u"/";
  const std::u16string name = ProgramFileName(platform::ProgramFilePath(), delimiters);
  // A batch file cuts the month out of %date%; a shell script asks date.
  std::optional<std::u16string> hint = windows ? MonthlyLogHint(platform::ShortDatePicture()) : ShellMonthlyLogHint();
  for (const std::u16string& line : HelpLines(name, std::move(hint))) display(line);
}

}  // namespace tidemirror
