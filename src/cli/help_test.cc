/*
 * Pins the help screen's wording character by character, so a change to a line, its spacing or its
 * order has to be made here too. Date pictures go through MonthlyLogHint by table and paths
 * through ProgramFileName, and the last test feeds a hint into HelpLines and compares the whole
 * list. ShowHelp is not called, so the results do not depend on the running program's path or the
 * user's locale.
 */
#include "cli/help.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace tidemirror {
namespace {

// A row stores just the tail of the hint, so the table shows the offsets and lengths by which the
// batch variable %date% is cut.
struct HintCase {
  std::u16string picture;
  std::u16string hint_end;  // what follows "/LA:"; empty: no hint
};

// The numbers after ~ are a zero-based start and a length. In dd/MM/yyyy the month begins at 3 and
// the year at 6, which gives ~3,2 and ~6,4. Separators and blanks count as characters: in "yyyy/
// MM/ dd/" the blank after the first slash moves the month from 5 to 6.
TEST(MonthlyLogHintTest, Pictures) {
  const HintCase cases[] = {
      {u"dd/MM/yyyy", u"%date:~6,4%-%date:~3,2%.log"},
      {u"yy/MM/dd", u"%date:~0,2%-%date:~3,2%.log"},
      {u"yyyy/MM/dd", u"%date:~0,4%-%date:~5,2%.log"},
      {u"MM/dd/yy", u"%date:~6,2%-%date:~0,2%.log"},
      {u"yyyy/ MM/ dd/", u"%date:~0,4%-%date:~6,2%.log"},
      {u"dd/MM/yy/yyyy", u"%date:~9,4%-%date:~3,2%.log"},  // "yyyy" wins over an earlier "yy"
      {u"dd/MMM/yy", u""},
      {u"MMMM yyyy", u""},
      {u"M/d/yyyy", u""},  // no two-digit month
      {u"yyyy", u""},
      {u"dd/MM", u""},  // no year
      {u"dd/MM/y", u""},
      {u"", u""},
  };
  for (const HintCase& c : cases) {
    const std::optional<std::u16string> hint = MonthlyLogHint(c.picture);
    // The leading blanks put the hint in the column where the descriptions of /LO and /LA begin.
    const std::u16string expected =
        c.hint_end.empty() ? u"" : u"              To have fx a monthly file: /LA:" + c.hint_end;
    // A missing hint compares as empty text, the form a row without a hint_end expects.
    EXPECT_EQ(platform::Utf16ToUtf8(hint.value_or(u"")), platform::Utf16ToUtf8(expected))
        << "picture " << platform::Utf16ToUtf8(c.picture);
  }
}

// The delimiters are a set of single characters, and the last one found of either kind decides:
// C:Backup.EXE has no backslash, so the colon splits it. With / alone, the colons in
// /opt/a:b/mirror:2 are ordinary characters. A path without a delimiter comes back whole.
TEST(ProgramFileNameTest, PartAfterTheLastDelimiter) {
  EXPECT_EQ(ProgramFileName(u"C:\\Tools\\Backup.exe", u"\\:"), u"Backup.exe");
  EXPECT_EQ(ProgramFileName(u"C:Backup.EXE", u"\\:"), u"Backup.EXE");
  EXPECT_EQ(ProgramFileName(u"\\\\server\\share\\tm.exe", u"\\:"), u"tm.exe");
  EXPECT_EQ(ProgramFileName(u"/usr/local/bin/tidemirror", u"/"), u"tidemirror");
  EXPECT_EQ(ProgramFileName(u"/opt/a:b/mirror:2", u"/"), u"mirror:2");
  EXPECT_EQ(ProgramFileName(u"tidemirror", u"/"), u"tidemirror");
}

TEST(HelpLinesTest, ExactText) {
  const std::vector<std::u16string> expected = {
      u"",
      u"--- Basic usage ---",
      u"",
      u"mirror.exe Source Destination [Options]",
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
      u"              To have fx a monthly file: /LA:%date:~6,4%-%date:~3,2%.log",
  };
  // The hint comes from MonthlyLogHint itself, which ties the two functions together: dd/MM/yyyy
  // yields the last entry, while M/d/yy lacks a two-digit month and leaves the list one entry
  // shorter.
  EXPECT_EQ(HelpLines(u"mirror.exe", MonthlyLogHint(u"dd/MM/yyyy")), expected);
  // Without a hint the screen ends with the last switch.
  EXPECT_EQ(HelpLines(u"mirror.exe", MonthlyLogHint(u"M/d/yy")),
            std::vector<std::u16string>(expected.begin(), expected.end() - 1));
  // The shell's form names the month by date(1), in the same column.
  EXPECT_EQ(HelpLines(u"tidemirror", ShellMonthlyLogHint()).back(),
            u"              To have fx a monthly file: /LA:mirror-$(date +%Y-%m).log");
}

}  // namespace
}  // namespace tidemirror
