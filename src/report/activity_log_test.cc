/*
 * Pins down the exact bytes of log records, and the display lines, counters and file contents that
 * an ActivityLog produces. The fixture stands in for the display with a vector and owns the
 * settings, which the log holds by reference, so a test sets them before it opens the log file.
 * Where a test reads a log file back, it closes the log first, reads in binary so that CR LF is
 * compared as written, and removes the file at the end.
 */
#include "report/activity_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace tidemirror {
namespace {

TEST(MakeLogRecordTest, KeepsUpTo1022BytesAndDropsTheRestByTheBufferRule) {
  const std::u16string a1022(1022, u'a');
  EXPECT_EQ(MakeLogRecord(a1022), std::string(1022, 'a') + "\r\n");
  // Exactly 1023 bytes: the last character goes, whole.
  EXPECT_EQ(MakeLogRecord(std::u16string(1023, u'a')), std::string(1022, 'a') + "\r\n");
  // The euro sign is three bytes in UTF-8: 1020 + 3 = 1023, so all three go and 1020 remain.
  EXPECT_EQ(MakeLogRecord(std::u16string(1020, u'a') + u"\u20ac"), std::string(1020, 'a') + "\r\n");
  // One surrogate pair becomes four bytes, 1019 + 4 = 1023; the cut steps back over three
  // continuation bytes to the lead byte.
  EXPECT_EQ(MakeLogRecord(std::u16string(1019, u'a') + u"\U0001F600"), std::string(1019, 'a') + "\r\n");
  // Longer: the record is empty.
  EXPECT_EQ(MakeLogRecord(std::u16string(1024, u'a')), "\r\n");
  // Two bytes for the accented letter: 1021 + 2 = 1023, again the case that loses one character.
  EXPECT_EQ(MakeLogRecord(std::u16string(1021, u'a') + u"\u00e9"), std::string(1021, 'a') + "\r\n");
  EXPECT_EQ(MakeLogRecord(std::u16string(1022, u'a') + u"\u00e9"), "\r\n");  // 1024 bytes
  EXPECT_EQ(MakeLogRecord(u""), "\r\n");
  // Line breaks inside a text stay as they are.
  EXPECT_EQ(MakeLogRecord(u"\r\nDirectory: x"), "\r\nDirectory: x\r\n");
}

class ActivityLogTest : public ::testing::Test {
 protected:
  // The log refers to `settings_` and its writer captures the fixture, so neither may outlive the
  // test. Changes to the settings after this call still reach the log.
  ActivityLog MakeLog() {
    return ActivityLog(settings_, [this](std::u16string_view line) { display_.emplace_back(line); });
  }
  LogSettings settings_;
  std::vector<std::u16string> display_;
};

TEST_F(ActivityLogTest, WritesTheDirectoryHeaderOnceBeforeTheFirstLine) {
  ActivityLog log = MakeLog();
  log.LogAction(laEnterDir, u"E:\\Mirror\\");
  log.LogAction(laEnterDir, u"E:\\Mirror\\Empty\\");  // nothing happens here: no trace
  // Entering a directory only replaces the pending header, so of three entered in a row the last
  // alone is shown.
  log.LogAction(laEnterDir, u"E:\\Mirror\\Sub\\");
  log.LogAction(laDirDeleted, u"Old");
  log.LogAction(laFileDeleted, u"stale.txt");
  log.LogAction(laDirCreated, u"New");
  log.LogAction(laFileCopied, u"added.doc");
  log.LogAction(laFileOverwritten, u"changed.xls");
  // Returns before any counter or line is touched.
  log.LogAction(laNone, u"same.txt");
  log.LogAction(laError, u"Deleting directory: Locked");
  const std::vector<std::u16string> expected = {
      u"\r\nDirectory: E:\\Mirror\\Sub\\", u"-[Old]", u"- stale.txt", u"+[New]",
      u"+ added.doc", u"  changed.xls", u"ERROR: Deleting directory: Locked"};
  EXPECT_EQ(display_, expected);
  // Directories count on entry, including the two that left no header.
  EXPECT_EQ(log.DirsScanned, 3u);
  EXPECT_EQ(log.DirsDeleted, 1u);
  EXPECT_EQ(log.FilesDeleted, 1u);
  EXPECT_EQ(log.DirsCreated, 1u);
  EXPECT_EQ(log.FilesCopied, 1u);
  EXPECT_EQ(log.FilesOverwritten, 1u);
  EXPECT_EQ(log.ErrorCount, 1u);
}

TEST_F(ActivityLogTest, QuietDisplayKeepsErrorsAndTheLogFileKeepsEverything) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "tidemirror_activity_log_test.log";
  // Must hold before the actions run: the header and the copy line then skip the display, while an
  // error is shown regardless.
  settings_.LogToDisplay = false;
  settings_.LogFileName = path.u16string();
  {
    ActivityLog log = MakeLog();
    log.OpenLogFile();
    log.LogAction(laEnterDir, u"/m/");
    log.LogAction(laFileCopied, u"a\u00e9.txt");
    log.LogAction(laError, u"Copying file: b; denied");
    // LogLine obeys its own flag and not the quiet setting, so this line is displayed.
    log.LogLine(u"summary", true);
    log.CloseLogFile();
  }
  EXPECT_EQ(display_, (std::vector<std::u16string>{u"ERROR: Copying file: b; denied", u"summary"}));
  std::ifstream in(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "\r\nDirectory: /m/\r\n+ a\xC3\xA9.txt\r\nERROR: Copying file: b; denied\r\nsummary\r\n");
  in.close();
  std::filesystem::remove(path);
}

TEST_F(ActivityLogTest, ADisplayThatFailsLeavesEveryLineInTheLogFileOnce) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "tidemirror_display_fails_test.log";
  settings_.LogFileName = path.u16string();
  // The display takes two lines, then fails on every line after them.
  ActivityLog log(settings_, [this](std::u16string_view line) {
    // Throwing before the line is stored keeps the size at two, so later calls fail as well.
    if (display_.size() == 2) throw std::runtime_error("display gone");
    display_.emplace_back(line);
  });
  log.OpenLogFile();
  log.LogAction(laEnterDir, u"/a/");
  log.LogAction(laFileCopied, u"first");  // header and line: the two the display takes
  log.LogAction(laEnterDir, u"/b/");
  // Fails on its directory's header: the line itself was carried out and
  // belongs in the log all the same.
  EXPECT_THROW(log.LogAction(laFileCopied, u"second"), std::runtime_error);
  // The header stopped being pending before its failed write, so this action tries its own line
  // alone and /b/ is not headed twice in the file.
  EXPECT_THROW(log.LogAction(laFileDeleted, u"third"), std::runtime_error);
  log.CloseLogFile();
  // Counters go up before the line is written, so a display failure does not lose the count.
  EXPECT_EQ(log.FilesCopied, 2u);
  EXPECT_EQ(log.FilesDeleted, 1u);
  std::ifstream in(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "\r\nDirectory: /a/\r\n+ first\r\n\r\nDirectory: /b/\r\n+ second\r\n- third\r\n");
  in.close();
  std::filesystem::remove(path);
}

TEST_F(ActivityLogTest, AppendKeepsTheOldContentAndOverwriteEmptiesIt) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "tidemirror_append_test.log";
  std::ofstream(path, std::ios::binary) << "old\r\n";
  settings_.LogFileName = path.u16string();
  // The order of the two runs matters: appending needs the "old" line written above, and the
  // second run must find content to empty.
  const auto run = [&](bool append) {
    settings_.LogFileAppend = append;
    ActivityLog log = MakeLog();
    log.OpenLogFile();
    // With false the line goes to the file alone, which the empty display at the end relies on.
    log.LogLine(u"new", false);
    log.CloseLogFile();
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(run(true), "old\r\nnew\r\n");
  EXPECT_EQ(run(false), "new\r\n");
  std::filesystem::remove(path);
  EXPECT_TRUE(display_.empty());  // the start line and the like never reach the display
}

TEST_F(ActivityLogTest, AnUnopenableLogFileIsReportedOnTheDisplayAndNotCounted) {
  // A directory cannot be opened as the log file.
  settings_.LogFileName = std::filesystem::temp_directory_path().u16string();
  settings_.LogToDisplay = false;
  ActivityLog log = MakeLog();
  // The failure goes straight to the display writer, past both the quiet setting and LogAction, so
  // it is shown but adds nothing to ErrorCount.
  log.OpenLogFile();
  log.LogAction(laEnterDir, u"x");
  log.LogAction(laFileCopied, u"f");
  // One line in all: the copy is quiet, and with no open file it causes no second report. A fatal
  // check, because the next lines index the first element.
  ASSERT_EQ(display_.size(), 1u);
  // Searching backwards from position 0 can match only at the start, making this a prefix test.
  EXPECT_EQ(display_[0].rfind(u"\r\nLog file error: ", 0), 0u);
  EXPECT_GT(display_[0].size(), std::u16string(u"\r\nLog file error: ").size());  // with the system's text
  EXPECT_EQ(log.ErrorCount, 0u);
}

}  // namespace
}  // namespace tidemirror
