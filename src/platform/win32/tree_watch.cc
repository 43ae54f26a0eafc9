// ReadDirectoryChangesW on the top directory, recursive and overlapped, so
// that the wait can also wake for a stop. Between two reads the system
// keeps gathering changes for the handle; what does not fit its buffer is
// an overflow (a read of nothing, or ERROR_NOTIFY_ENUM_DIR).
#include "platform/win32/tree_watch.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/interrupt.h"
#include "platform/win32/interrupt.h"
#include "platform/win32/util.h"

namespace tidemirror::platform {
namespace {

constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                           FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                           FILE_NOTIFY_CHANGE_LAST_WRITE;
// Large enough for bursts of thousands of changes on a local disk; a
// network share takes at most 64 KiB.
constexpr DWORD kLargeBuffer = 1 << 20;
constexpr DWORD kNetworkBuffer = 64 << 10;

// Keeps one read outstanding at a time. From Issue until that read completes the system writes to
// overlapped_ and buffer_, so neither may move, be resized or be freed meanwhile.
class ChangeNoticeWatch final : public TreeWatch {
 public:
  ChangeNoticeWatch(FileHandle dir, FileHandle event) : dir_(std::move(dir)), event_(std::move(event)) {
    overlapped_.hEvent = event_.get();
  }
  ~ChangeNoticeWatch() override {
    // The members are freed after this body, so a cancelled read must first be waited for;
    // otherwise the system could still write into freed memory.
    if (pending_ && CancelIoEx(dir_.get(), &overlapped_)) {
      DWORD bytes = 0;
      GetOverlappedResult(dir_.get(), &overlapped_, &bytes, TRUE);
    }
  }

  // Starts the first read; from then on the system gathers changes.
  bool Start() {
    buffer_.resize(kLargeBuffer / sizeof(DWORD));
    if (Issue()) return true;
    // A network share refuses a buffer over 64 KiB with this error; for other errors the caller
    // still finds the cause in GetLastError.
    if (GetLastError() != ERROR_INVALID_PARAMETER) return false;
    buffer_.resize(kNetworkBuffer / sizeof(DWORD));
    return Issue();
  }

  void Wait(std::chrono::milliseconds timeout, WatchChanges* changes) override {
    HANDLE handles[2] = {event_.get(), StopWakeEvent()};
    const DWORD count = handles[1] != nullptr ? 2 : 1;
    // Without a stop event nothing can wake the wait for a stop, so it is cut short: a timeout of
    // 5000 ms returns after about 1000.
    const auto wait = count == 2 ? timeout : std::min(timeout, std::chrono::milliseconds(1000));
    if (!StopRequested()) WaitForMultipleObjects(count, handles, FALSE, static_cast<DWORD>(wait.count()));
    Collect(changes);
  }

  std::u16string_view Mechanism() const override { return u"ReadDirectoryChangesW"; }

 private:
  bool Issue() {
    ResetEvent(event_.get());
    pending_ = ReadDirectoryChangesW(dir_.get(), buffer_.data(), static_cast<DWORD>(buffer_.size() * sizeof(DWORD)),
                                     TRUE, kChanges, nullptr, &overlapped_, nullptr) != FALSE;
    return pending_;
  }

  void Collect(WatchChanges* changes) {
    if (!pending_) return Lose(changes, GetLastError());
    DWORD bytes = 0;
    if (!GetOverlappedResult(dir_.get(), &overlapped_, &bytes, FALSE)) {
      const DWORD error = GetLastError();
      if (error == ERROR_IO_INCOMPLETE) return;  // nothing yet
      pending_ = false;
      if (error == ERROR_NOTIFY_ENUM_DIR) {
        Overflow(changes);
      } else {
        return Lose(changes, error);
      }
    } else if (bytes == 0) {
      Overflow(changes);
    } else {
      Parse(bytes, changes);
    }
    // Only now may the buffer be reused, as Parse has copied the names out of it.
    if (!Issue()) Lose(changes, GetLastError());
  }

  // Turns a record into the directory that holds the entry: "a\b\new.txt" splits into a, b and
  // new.txt and leaves a, b, while "moved" leaves an empty path, the top itself.
  void Parse(DWORD bytes, WatchChanges* changes) {
    const auto* base = reinterpret_cast<const char*>(buffer_.data());
    for (DWORD at = 0; at < bytes;) {
      const auto* notice = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + at);
      // The name has no terminating null, and its length is in bytes: 10 bytes are 5 characters.
      const std::u16string path = FromWide(notice->FileName, notice->FileNameLength / sizeof(WCHAR));
      WatchPath names;
      // With <= even an empty path gives one name, so back() below has something to read.
      for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(u'\\', start);
        if (end == std::u16string::npos) end = path.size();
        names.push_back(path.substr(start, end - start));
        start = end + 1;
      }
      if (IsForcedOverflow(names.back())) {
        Overflow(changes);
      } else {
        names.pop_back();  // the entry changed: its directory is touched
        changes->touched.push_back(std::move(names));
      }
      // Offsets count from the current record, not from the buffer's start; 0 marks the last one.
      if (notice->NextEntryOffset == 0) break;
      at += notice->NextEntryOffset;
    }
  }

  static void Overflow(WatchChanges* changes) {
    if (!changes->overflowed && !changes->lost) changes->why = u"the watch overflowed";
    changes->overflowed = true;
  }

  // A loss replaces the reason of an overflow, never the reverse, and the first loss keeps its
  // text.
  static void Lose(WatchChanges* changes, DWORD error) {
    if (!changes->lost) {
      changes->why = u"the watch of the source directory ended: " + SystemMessageText(error);
    }
    changes->lost = true;
  }

  FileHandle dir_;
  FileHandle event_;
  OVERLAPPED overlapped_{};
  std::vector<DWORD> buffer_;  // DWORD-aligned, as the notices must be
  bool pending_ = false;
};

}  // namespace

Status WatchTreeWithChangeNotices(const NativeDirectory& top, std::unique_ptr<TreeWatch>* out) {
  // CreateFileW opens a directory only with backup semantics. Sharing everything, delete included,
  // keeps this handle from blocking renames by others.
  FileHandle dir(CreateFileW(AsWide(top.native_path), FILE_LIST_DIRECTORY,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
  if (!dir.valid()) return Status::Error(GetLastError(), "CreateFileW", top.path);
  FileHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return Status::Error(GetLastError(), "CreateEventW", top.path);
  auto watch = std::make_unique<ChangeNoticeWatch>(std::move(dir), std::move(event));
  // The watch is handed out only once its first read is running; on failure out stays untouched.
  if (!watch->Start()) return Status::Error(GetLastError(), "ReadDirectoryChangesW", top.path);
  *out = std::move(watch);
  return Status();
}

}  // namespace tidemirror::platform
