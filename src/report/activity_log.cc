#include "report/activity_log.h"

#include "platform/console.h"
#include "platform/status.h"
#include "platform/text.h"
#include "report/copy_progress.h"

namespace tidemirror {
namespace {

constexpr size_t kRecordBuffer = 1024;

// Length of the last UTF-8 character that ends at `end` in `bytes`.
size_t LastCharacterStart(const std::string& bytes, size_t end) {
  size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

std::string MakeLogRecord(std::u16string_view text) {
  std::string record = platform::Utf16ToUtf8(text);
  // Room for at most kRecordBuffer - 1 bytes including a terminating zero.
  if (record.size() == kRecordBuffer - 1) {
    record.resize(LastCharacterStart(record, record.size()));
  } else if (record.size() > kRecordBuffer - 1) {
    record.clear();
  }
  record += "\r\n";
  return record;
}

std::u16string ShownName(std::u16string_view name) {
  std::u16string shown(name);
  for (char16_t& c : shown) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = 0xFFFD;
  }
  return shown;
}

ActivityLog::ActivityLog(const LogSettings& settings, DisplayWriter display, StatusWriter status)
    : settings_(settings), display_(std::move(display)), status_(std::move(status)) {}

platform::CopyProgress ActivityLog::CopyProgressFor(std::u16string_view name) {
  if (!status_ || !settings_.LogToDisplay) return nullptr;
  auto pacer = std::make_shared<ProgressPacer>(ProgressPacer::Clock::now());
  return [this, pacer, shown = ShownName(name)](uint64_t done, uint64_t total) {
    const auto now = ProgressPacer::Clock::now();
    const std::lock_guard lock(*status_mutex_);
    // Copies running side by side do not take turns on the one line: it
    // stays with the first that shows, until that copy is over.
    const std::shared_ptr<ProgressPacer> shown_now = status_owner_.lock();
    if (shown_now && shown_now != pacer) return;
    if (!pacer->Due(now)) return;
    status_owner_ = pacer;
    status_(ProgressText(shown, done, total, pacer->Seconds(now), platform::DisplayColumns()));
  };
}

namespace {

// What a retry line says failed: the words its error line would begin with.
std::u16string_view TriedAction(Event failed) {
  switch (failed) {
    case Event::kCreateDirFailed: return u"Creating directory: ";
    case Event::kDeleteFileFailed: return u"Deleting file: ";
    case Event::kDeleteDirFailed: return u"Deleting directory: ";
    default: return u"Copying file: ";
  }
}

std::u16string Decimal(int32_t n) { return platform::Widen(std::to_string(n)); }

}  // namespace

void ActivityLog::Report(Event event, std::u16string_view name, const platform::Status& status,
                         const RetryNote& retry) {
  const std::u16string shown = ShownName(name);
  const auto failed = [&](std::u16string_view what) {
    LogAction(laError, std::u16string(what) + shown + u"; " + platform::MessageText(status));
  };
  switch (event) {
    case Event::kEnterDir: return LogAction(laEnterDir, shown);
    case Event::kDirDeleted: return LogAction(laDirDeleted, shown);
    case Event::kFileDeleted: return LogAction(laFileDeleted, shown);
    case Event::kDirCreated: return LogAction(laDirCreated, shown);
    case Event::kFileCopied: return LogAction(laFileCopied, shown);
    case Event::kFileOverwritten: return LogAction(laFileOverwritten, shown);
    case Event::kScanSourceFailed: return LogAction(laError, u"Scanning source files: " + platform::MessageText(status));
    case Event::kScanDestFailed:
      return LogAction(laError, u"Scanning destination files: " + platform::MessageText(status));
    case Event::kDuplicateName: return LogAction(laError, u"Duplicate file or directory name: " + shown);
    // A tree left whole or in part shows what it met last that it could
    // not delete (an entry, or the directory itself).
    case Event::kDeleteDirFailed: return failed(u"Deleting directory: ");
    case Event::kDeleteFileFailed: return failed(u"Deleting file: ");
    case Event::kCreateDirFailed: return failed(u"Creating directory: ");
    case Event::kCopyFailed: return failed(u"Copying file: ");
    case Event::kAttributesFailed: return failed(u"Setting attributes on file: ");
    case Event::kFileUpdated: return LogAction(laFileUpdated, shown);
    case Event::kDirUpdated: return LogAction(laDirUpdated, shown);
    case Event::kRenameFailed: return failed(u"Renaming: ");
    case Event::kAccessFailed: return failed(u"Setting permissions: ");
    case Event::kReadLinkFailed: return failed(u"Reading link: ");
    case Event::kMakeLinkFailed: return failed(u"Creating link: ");
    case Event::kChangedFileKept: ++ChangedFilesKept; return;
    case Event::kExtraEntryKept: ++ExtraEntriesKept; return;
    case Event::kAttributeLeftBehind:
      return LogAction(laError, u"Extended attribute left behind: " + shown + u" (" + ShownName(status.path()) +
                                    u"); " + platform::MessageText(status));
    case Event::kRetry:
      return LogAction(laRetry, Decimal(retry.retry) + u" of " + Decimal(retry.of) + u": " +
                                    std::u16string(TriedAction(retry.failed)) + shown + u"; " +
                                    platform::MessageText(status));
  }
}

void ActivityLog::LogAction(TLogAction action, std::u16string_view text) {
  static constexpr std::u16string_view kPrefix[] = {u"",   u"",   u"-[",     u"- ", u"+[",    u"+ ",
                                                    u"  ", u"ERROR: ", u"* ", u"*[",   u"RETRY "};
  switch (action) {
    case laNone:
      return;
    case laEnterDir:
      CurrentDir = text;
      DirHeaderPending = true;
      ++DirsScanned;
      return;
    case laError:
      ++ErrorCount;
      break;
    case laRetry:
      ++Retries;
      break;
    default: {
      Counter* const counters[] = {nullptr,          nullptr,   &DirsDeleted,     &FilesDeleted,
                                   &DirsCreated,     &FilesCopied, &FilesOverwritten, nullptr,
                                   &EntriesUpdated, &EntriesUpdated};
      ++*counters[action];
      break;
    }
  }
  std::u16string line(kPrefix[action]);
  line.append(text);
  if (action == laDirDeleted || action == laDirCreated || action == laDirUpdated) line += u"]";
  const bool for_display = action == laError || settings_.LogToDisplay;
  if (!DirHeaderPending) return LogLine(line, for_display);
  // The header is written once, whatever happens to it on the display;
  // and the line it heads reaches the log file even when the display
  // fails on the header.
  DirHeaderPending = false;
  try {
    LogLine(u"\r\nDirectory: " + CurrentDir, settings_.LogToDisplay);
  } catch (...) {
    LogLine(line, false);  // to the log file alone
    throw;
  }
  LogLine(line, for_display);
}

void ActivityLog::LogLine(std::u16string_view text, bool for_display) {
  try {
    if (for_display) display_(text);
  } catch (...) {
    // The log is the record of what was done: a line the display could
    // not take still goes there before the failure goes on up.
    if (LogFileHandle.is_open()) WriteLogFileLine(text);
    throw;
  }
  if (LogFileHandle.is_open()) WriteLogFileLine(text);
}

void ActivityLog::OpenLogFile() {
  if (settings_.LogFileName.empty()) return;
  const platform::Status status = LogFileHandle.Open(settings_.LogFileName, settings_.LogFileAppend);
  if (!status.ok()) ReportLogFileError(status.system_code());
}

void ActivityLog::CloseLogFile() { LogFileHandle.Close(); }

void ActivityLog::WriteLogFileLine(std::u16string_view text) {
  const platform::Status status = LogFileHandle.Write(MakeLogRecord(text));
  if (!status.ok()) ReportLogFileError(status.system_code());
}

void ActivityLog::ReportLogFileError(uint32_t code) {
  LogFileFailed = true;
  display_(u"\r\nLog file error: " + platform::SystemMessageText(code));
}

}  // namespace tidemirror
