/*
 * Checks the driver's pure text functions by their return values, and the command-line parser by
 * its verdict and the exact lines it displays. The parser runs against a small directory tree in
 * memory, so its path checks touch no real disk. The fixture's helper starts each parse with fresh
 * settings, roots and display lines, then keeps the results for the test to read. The order of the
 * parser's checks matters to the cases: help and the argument count come first, then the source,
 * the destination, the pair together, and last the options.
 */
#include "main/driver.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <vector>

#include "cli/run_settings.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "testing/memory_directory.h"

namespace tidemirror {
namespace {

// Counters left at zero give no line. The scanned count stands outside that rule, so 3 scanned
// directories with no other counter set still end in the match line.
TEST(SummaryLinesTest, ShowsNonZeroCountersInOrderOrThatAllMatches) {
  LogSettings settings;
  ActivityLog log(settings, [](std::u16string_view) {});
  log.DirsScanned = 3;
  EXPECT_EQ(SummaryLines(log), (std::vector<std::u16string>{u"\r\nDirectories scanned: 3", u"Source and destination match"}));
  log.ErrorCount = 2;
  EXPECT_EQ(SummaryLines(log), (std::vector<std::u16string>{u"\r\nDirectories scanned: 3", u"Errors:              2"}));
  // The error count was set first, yet its line comes last: the order is the summary's own table,
  // not that of the assignments. The seven-digit value shows that numbers are written without
  // digit grouping.
  log.DirsDeleted = 1, log.DirsCreated = 4, log.FilesDeleted = 5, log.FilesOverwritten = 6, log.FilesCopied = 1234567;
  EXPECT_EQ(SummaryLines(log), (std::vector<std::u16string>{
                                   u"\r\nDirectories scanned: 3",
                                   u"Directories deleted: 1",
                                   u"Directories created: 4",
                                   u"Files deleted:       5",
                                   u"Files overwritten:   6",
                                   u"New files copied:    1234567",
                                   u"Errors:              2",
                               }));
}

// What /NW and /ND leave as it differs is counted, and the trees do not
// match: a run that did nothing else says so, and no "match".
TEST(SummaryLinesTest, DifferencesLeftAreCountedAndNoMatch) {
  LogSettings settings;
  ActivityLog log(settings, [](std::u16string_view) {});
  log.DirsScanned = 1;
  log.ChangedFilesKept = 2;
  EXPECT_EQ(SummaryLines(log), (std::vector<std::u16string>{u"\r\nDirectories scanned: 1", u"Changed files kept:  2"}));
  // The lines for kept differences fall between the copies and the errors.
  log.ExtraEntriesKept = 3, log.ErrorCount = 1, log.FilesCopied = 4;
  EXPECT_EQ(SummaryLines(log), (std::vector<std::u16string>{u"\r\nDirectories scanned: 1", u"New files copied:    4",
                                                            u"Changed files kept:  2", u"Extra entries kept:  3",
                                                            u"Errors:              1"}));
}

// The command line's tests of the two directories, on a file system in
// memory: "/src", "/dst", "/src/inner" and the protected "/sys".
class ParseCommandLineTest : public ::testing::Test {
 protected:
  ParseCommandLineTest() { fs_.Protect("sys"); }
  std::u16string Dir(const char* name) { return u"/" + platform::Widen(name); }

  // Parses afresh, so that one test can run many command lines. Display lines are appended, so
  // without the reset a case would also see the messages of the case before it.
  CommandLine Parse(const std::vector<std::u16string>& args) {
    display_.clear();
    settings_ = RunSettings();
    roots_ = RunRoots();
    return ParseCommandLine(fs_, args, settings_, [this](std::u16string_view l) { display_.emplace_back(l); },
                            &roots_);
  }

  // Must stay above the file system, which is built from it: members are initialised in the order
  // they are declared.
  MemoryTree tree_{"src/inner/ dst/ sys/ file.txt=f"};
  MemoryFileSystem fs_{tree_};
  RunSettings settings_;
  RunRoots roots_;
  std::vector<std::u16string> display_;
};

// An accepted command line writes nothing to the display. The separator is cut before the path is
// checked and stored, so the settings hold the path without it.
TEST_F(ParseCommandLineTest, AcceptsTwoDirectoriesAndRemovesOneTrailingSeparator) {
  const std::u16string sep(1, platform::kPathSeparator);
  ASSERT_EQ(Parse({Dir("src") + sep, Dir("dst")}), CommandLine::kRun);
  EXPECT_EQ(settings_.SourceDir, Dir("src"));
  EXPECT_EQ(settings_.DestDir, Dir("dst"));
  EXPECT_TRUE(display_.empty());
}

// A refused directory is followed by the one reason it was refused for.
TEST_F(ParseCommandLineTest, RefusesWithOneMessage) {
  const std::u16string missing = Dir("missing");
  const std::u16string relative = u"The path is not absolute", absent = u"The path does not exist",
                       not_dir = u"The path is not a directory", system = u"The directory is a protected system folder";
  // Each case passes the checks that come before the one it aims at. "/ND" in first place is taken
  // as an absolute path and looked up, not as a switch. A path below a file does not exist, while
  // the file itself is no directory. Nesting is refused in both directions, and "/XY" is reached
  // because both directories are accepted first.
  const struct {
    std::vector<std::u16string> args;
    std::vector<std::u16string> message;
  } cases[] = {
      {{u"Data", Dir("dst")}, {u"\r\nInvalid source directory: Data", relative}},
      {{u"/ND", Dir("dst")}, {u"\r\nInvalid source directory: /ND", absent}},
      {{missing, Dir("dst")}, {u"\r\nInvalid source directory: " + missing, absent}},
      {{Dir("file.txt"), Dir("dst")}, {u"\r\nInvalid source directory: " + Dir("file.txt"), not_dir}},
      {{Dir("src"), u"dst"}, {u"\r\nInvalid destination directory: dst", relative}},
      {{Dir("src"), missing}, {u"\r\nInvalid destination directory: " + missing, absent}},
      {{Dir("src"), Dir("file.txt/deeper")}, {u"\r\nInvalid destination directory: " + Dir("file.txt/deeper"), absent}},
      {{Dir("src"), Dir("file.txt")}, {u"\r\nInvalid destination directory: " + Dir("file.txt"), not_dir}},
      {{Dir("src"), Dir("sys")}, {u"\r\nInvalid destination directory: " + Dir("sys"), system}},
      {{Dir("src"), Dir("src")}, {u"\r\nInvalid combination of source and destination directories"}},
      {{Dir("src"), Dir("src/inner")}, {u"\r\nInvalid combination of source and destination directories"}},
      {{Dir("src/inner"), Dir("src")}, {u"\r\nInvalid combination of source and destination directories"}},
      {{Dir("src"), Dir("dst"), u"/XY"}, {u"\r\nUnknown option: /XY"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.args), CommandLine::kRefused);
    // Compares the whole display, so a second message or a stray help line fails the case too.
    EXPECT_EQ(display_, c.message);
  }
}

// The switch is looked for in every position before a path is checked: "Data" would otherwise be
// refused as relative. An empty command line counts as a request for help.
TEST_F(ParseCommandLineTest, HelpWinsOverEverythingElse) {
  for (const auto& args : std::vector<std::vector<std::u16string>>{
           {}, {u"/?"}, {u"/?", Dir("dst")}, {Dir("src"), u"/?"}, {u"Data", u"x", u"/?"}}) {
    EXPECT_EQ(Parse(args), CommandLine::kHelp);
    ASSERT_FALSE(display_.empty());
    for (const std::u16string& line : display_) EXPECT_EQ(line.find(u"Invalid"), std::u16string::npos);
  }
}

// A source alone is what a script with an empty variable for the
// destination runs: the help shows what is missing, and the command line
// counts as refused, so the script sees a failure.
TEST_F(ParseCommandLineTest, SourceAloneShowsHelpButIsRefused) {
  // The argument count is tested before the path, so the relative "Data" gets the help as well,
  // not a refusal that names it.
  for (const auto& args : std::vector<std::vector<std::u16string>>{{Dir("src")}, {u"Data"}}) {
    EXPECT_EQ(Parse(args), CommandLine::kRefused);
    ASSERT_FALSE(display_.empty());
    EXPECT_NE(std::find(display_.begin(), display_.end(), u"--- Basic usage ---"), display_.end());
  }
}

// The English long date names the weekday already: it is not said twice.
TEST(StartLineTest, NamesTheWeekdayOnce) {
  EXPECT_EQ(StartLineText(u"Tuesday", u"Tuesday, December 15, 2026", u"9:05:00 AM"),
            u"---------- Start: Tuesday, December 15, 2026, 9:05:00 AM ----------");
  // "Dienstag" does not occur in the long date, so it is put in front with a comma.
  EXPECT_EQ(StartLineText(u"Dienstag", u"15. Dezember 2026", u"09:05:00"),
            u"---------- Start: Dienstag, 15. Dezember 2026, 09:05:00 ----------");
}

TEST(UnhandledReportTest, NamesClassModuleAddressAndMessage) {
  // A short address shows the padding: zeros fill it to two digits per pointer byte, 16 digits
  // where pointers have 8 bytes.
  const void* address = reinterpret_cast<const void*>(uintptr_t{0x4A1B2});
  const std::string digits = sizeof(void*) == 8 ? "000000000004A1B2" : "0004A1B2";
  EXPECT_EQ(UnhandledReport("IoError", u"tidemirror.exe", address, "I/O error 28"),
            "Exception IoError in module tidemirror.exe at " + digits + ".\nI/O error 28.");
  // A null address drops the " at " part altogether instead of printing zeros.
  EXPECT_EQ(UnhandledReport("bad_alloc", u"tidemirror", nullptr, "std::bad_alloc"),
            "Exception bad_alloc in module tidemirror.\nstd::bad_alloc.");
  // A failed write of the display names its cause beside its number.
  const std::string report = UnhandledReport(platform::IoError(28, nullptr), nullptr, u"No space left on device");
  // Only the end is compared, since the module name before it is taken from the path of the
  // running program.
  EXPECT_TRUE(report.ends_with(".\nI/O error 28 (No space left on device).")) << report;
}

}  // namespace
}  // namespace tidemirror
