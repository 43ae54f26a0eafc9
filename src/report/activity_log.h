// The activity log: every action and failure of a run becomes one counted
// line on the display and, when one is open, in the log file.
#ifndef TIDEMIRROR_REPORT_ACTIVITY_LOG_H_
#define TIDEMIRROR_REPORT_ACTIVITY_LOG_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/directory.h"
#include "platform/log_file.h"
#include "platform/status.h"
#include "report/copy_progress.h"

namespace tidemirror {

enum TLogAction {
  laNone = 0,  // file up to date; never logged
  laEnterDir = 1,
  laDirDeleted = 2,
  laFileDeleted = 3,
  laDirCreated = 4,
  laFileCopied = 5,
  laFileOverwritten = 6,
  laError = 7,
  // An entry made like the source's without a copy: its permission bits,
  // owner or (where names apart by letter case are kept apart) the letter
  // case of its name.
  laFileUpdated = 8,
  laDirUpdated = 9,
  laRetry = 10,  // a failed action to be tried again: "RETRY " + text
};

// What the mirror reports, each with the name it concerns (a bare entry
// name; for kEnterDir the destination directory's path as shown) and, for
// failures, the outcome of the failed call. The log alone words and counts
// them.
enum class Event : uint8_t {
  kEnterDir,
  kDirDeleted,
  kFileDeleted,
  kDirCreated,
  kFileCopied,
  kFileOverwritten,
  kScanSourceFailed,  // no name
  kScanDestFailed,    // no name
  kDuplicateName,
  kDeleteDirFailed,
  kDeleteFileFailed,
  kCreateDirFailed,
  kCopyFailed,
  kAttributesFailed,
  // A copy made without an extended attribute its destination cannot
  // hold; the status names the attribute as its path.
  kAttributeLeftBehind,
  kFileUpdated,  // a file or link given the source's bits, owner or spelling
  kDirUpdated,
  kRenameFailed,
  kAccessFailed,     // setting permission bits or owner
  kReadLinkFailed,   // the source's link
  kMakeLinkFailed,
  // Differences left as they are, counted without a line: a changed file
  // not copied over (/NW), an entry the source lacks not deleted (/ND).
  kChangedFileKept,
  kExtraEntryKept,
  // A copy, creation or deletion that failed for want of the network or
  // the medium, to be tried again (RetryNote).
  kRetry,
};

// Of a kRetry: the failure it would otherwise have been (kCopyFailed,
// kCreateDirFailed, kDeleteFileFailed or kDeleteDirFailed), and which retry
// of how many is to come.
struct RetryNote {
  Event failed = Event::kCopyFailed;
  int32_t retry = 0;
  int32_t of = 0;
};

// The run settings that belong to the log.
struct LogSettings {
  bool LogToDisplay = true;
  std::u16string LogFileName;
  bool LogFileAppend = false;
  bool operator==(const LogSettings&) const = default;
};

// Counters of the machine word width.
using Counter = size_t;

// Writes one display line.
using DisplayWriter = std::function<void(std::u16string_view)>;
// Shows a transient status line on a terminal; empty where there is none.
using StatusWriter = std::function<void(std::u16string_view)>;

// The bytes of one log-file record: the text in UTF-8 within a 1024-byte
// buffer and CR LF. Up to 1022 bytes of UTF-8 are kept whole; exactly 1023
// lose their last character; more leave the record empty.
std::string MakeLogRecord(std::u16string_view text);

// A name as lines show it: control characters (U+0000 to U+001F, U+007F to
// U+009F) become U+FFFD, so that a name can neither break a line nor send
// escapes to a terminal. The file keeps its name.
std::u16string ShownName(std::u16string_view name);

class ActivityLog {
 public:
  ActivityLog(const LogSettings& settings, DisplayWriter display, StatusWriter status = nullptr);

  // What a copy of the file `name` reports its progress to: a transient
  // line on a terminal once the copy has run about a second. Empty where
  // no progress is shown (no terminal, or a quiet display). Safe to call
  // from any thread.
  platform::CopyProgress CopyProgressFor(std::u16string_view name);

  // Words an event as its line and logs it through LogAction; `retry` is
  // read for kRetry alone.
  void Report(Event event, std::u16string_view name, const platform::Status& status = {},
              const RetryNote& retry = {});
  void LogAction(TLogAction action, std::u16string_view text);
  void LogLine(std::u16string_view text, bool for_display);
  // A line about the run itself rather than an action (what a watching run
  // is doing): in the log file, and on the display unless it is quiet.
  void LogNote(std::u16string_view text) { LogLine(text, settings_.LogToDisplay); }

  void OpenLogFile();
  void CloseLogFile();
  void WriteLogFileLine(std::u16string_view text);
  void ReportLogFileError(uint32_t code);

  Counter DirsScanned = 0;
  Counter DirsDeleted = 0;
  Counter FilesDeleted = 0;
  Counter DirsCreated = 0;
  Counter FilesCopied = 0;
  Counter FilesOverwritten = 0;
  Counter ErrorCount = 0;
  Counter EntriesUpdated = 0;
  Counter ChangedFilesKept = 0;
  Counter ExtraEntriesKept = 0;
  Counter Retries = 0;

  std::u16string CurrentDir;
  bool DirHeaderPending = false;
  // The log file asked for could not be opened or written: the record of
  // the run is missing, which the exit status tells.
  bool LogFileFailed = false;

 private:
  const LogSettings& settings_;
  DisplayWriter display_;
  StatusWriter status_;
  std::shared_ptr<std::mutex> status_mutex_ = std::make_shared<std::mutex>();
  std::weak_ptr<ProgressPacer> status_owner_;  // the copy the status line shows
  platform::LogFileHandle LogFileHandle;
};

}  // namespace tidemirror

#endif  // TIDEMIRROR_REPORT_ACTIVITY_LOG_H_
