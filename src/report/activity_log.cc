#include "report/activity_log.h"

#include "platform/console.h"
#include "platform/status.h"
#include "platform/text.h"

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

ActivityLog::ActivityLog(const LogSettings& settings, DisplayWriter display)
    : settings_(settings), display_(std::move(display)) {}

ActivityLog::ActivityLog(const LogSettings& settings) : ActivityLog(settings, platform::WriteDisplayLine) {}

void ActivityLog::LogAction(TLogAction action, std::u16string_view text) {
  if (DirHeaderPending && action != laEnterDir) {
    LogLine(u"\r\nDirectory: " + CurrentDir, settings_.LogToDisplay);
    DirHeaderPending = false;
  }
  static constexpr std::u16string_view kPrefix[] = {u"", u"", u"-[", u"- ", u"+[", u"+ ", u"  ", u"ERROR: "};
  std::u16string line;
  switch (action) {
    case laNone:
      return;
    case laEnterDir:
      CurrentDir = text;
      DirHeaderPending = true;
      ++DirsScanned;
      return;
    case laError:
      LogLine(std::u16string(kPrefix[action]).append(text), true);
      ++ErrorCount;
      return;
    default:
      break;
  }
  line.append(kPrefix[action]).append(text);
  if (action == laDirDeleted || action == laDirCreated) line += u"]";
  LogLine(line, settings_.LogToDisplay);
  Counter* const counters[] = {nullptr,       nullptr,      &DirsDeleted,     &FilesDeleted,
                               &DirsCreated, &FilesCopied, &FilesOverwritten};
  ++*counters[action];
}

void ActivityLog::LogLine(std::u16string_view text, bool for_display) {
  if (for_display) display_(text);
  if (LogFileHandle.is_open()) WriteLogFileLine(text);
}

void ActivityLog::OpenLogFile() {
  if (settings_.LogFileName.empty()) return;
  const platform::Status status = LogFileHandle.Open(settings_.LogFileName, settings_.LogFileAppend);
  if (!status.ok()) ReportLogFileError(status.code());
}

void ActivityLog::CloseLogFile() { LogFileHandle.Close(); }

void ActivityLog::WriteLogFileLine(std::u16string_view text) {
  const platform::Status status = LogFileHandle.Write(MakeLogRecord(text));
  if (!status.ok()) ReportLogFileError(status.code());
}

void ActivityLog::ReportLogFileError(uint32_t code) {
  display_(u"\r\nLog file error: " + platform::SystemMessageText(code));
}

}  // namespace tidemirror
