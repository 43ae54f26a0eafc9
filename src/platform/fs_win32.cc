// File-system services on Windows.
#include "platform/fs.h"

#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cwchar>
#include <vector>

#include "platform/win32_util.h"

namespace tidemirror::platform {

const char16_t kPathSeparator = u'\\';

namespace {

// A directory that is a link or junction where none may be followed: the
// code the system itself gives for a reparse point it does not handle
// ("The file cannot be accessed by the system").
constexpr DWORD kRefusedLinkError = ERROR_CANT_ACCESS_FILE;

// "C:\Data\" becomes "C:\Data": the attributes of the directory itself, not
// of its contents. A drive root keeps its backslash ("C:" alone would name
// the drive's current directory).
std::u16string WithoutTrailingBackslash(const std::u16string& dir) {
  if (dir.size() < 2 || dir.back() != u'\\' || dir[dir.size() - 2] == u':') return dir;
  return dir.substr(0, dir.size() - 1);
}

bool IsReparsePoint(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(AsWide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

Status LastError(const char* op, const std::u16string& path) { return Status::Error(GetLastError(), op, path); }

bool StillThere(const std::u16string& path) { return GetFileAttributesW(AsWide(path)) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

struct DirectoryReader::Impl {
  FindHandle search;
  WIN32_FIND_DATAW data{};
  bool first_pending = false;  // the entry FindFirstFileExW returned is not yet handed out
  std::u16string dir;
  Status status;
};

DirectoryReader::DirectoryReader() : impl_(new Impl) {}
DirectoryReader::~DirectoryReader() = default;

Status DirectoryReader::Open(const std::u16string& dir, bool follow_link) {
  impl_->search.reset();
  impl_->first_pending = false;
  impl_->dir = dir;
  if (!follow_link && IsReparsePoint(WithoutTrailingBackslash(dir))) {
    return impl_->status = Status::Error(kRefusedLinkError, "GetFileAttributesW", dir);
  }
  const std::u16string pattern = dir + u"*";
  impl_->search.reset(FindFirstFileExW(AsWide(pattern), FindExInfoBasic, &impl_->data, FindExSearchNameMatch,
                                       nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!impl_->search.valid()) return impl_->status = LastError("FindFirstFileExW", dir);
  impl_->first_pending = true;
  return impl_->status = Status();
}

bool DirectoryReader::Next() {
  if (impl_->first_pending) {
    impl_->first_pending = false;
    return true;
  }
  if (!impl_->search.valid()) return false;
  if (FindNextFileW(impl_->search.get(), &impl_->data)) return true;
  const DWORD error = GetLastError();
  // Only the end of the entries ends a listing well; anything else leaves
  // it incomplete, and the caller must not act on it.
  if (error != ERROR_NO_MORE_FILES) impl_->status = Status::Error(error, "FindNextFileW", impl_->dir);
  impl_->search.reset();
  return false;
}

const Status& DirectoryReader::status() const { return impl_->status; }

std::u16string_view DirectoryReader::name() const {
  const wchar_t* name = impl_->data.cFileName;
  return std::u16string_view(reinterpret_cast<const char16_t*>(name), wcsnlen(name, MAX_PATH));
}

uint32_t DirectoryReader::attributes() const { return impl_->data.dwFileAttributes; }

bool DirectoryReader::GetFileData(FileData* data) {
  data->size = (static_cast<uint64_t>(impl_->data.nFileSizeHigh) << 32) | impl_->data.nFileSizeLow;
  data->last_write = FileTimeValue(impl_->data.ftLastWriteTime);
  return true;
}

namespace {

// Two days in 100-ns units: farther apart than any time difference the
// mirror takes as equal (at most 65535 seconds).
constexpr uint64_t kUnfinishedShift = uint64_t{2} * 24 * 3600 * 10000000;

FILETIME ToFileTime(uint64_t value) {
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// Whether a file is there, and its size and last-write time.
struct FileState {
  bool exists = false;
  uint64_t size = 0;
  uint64_t last_write = 0;
  bool operator==(const FileState&) const = default;
};

FileState StateOf(const std::u16string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(AsWide(path), GetFileExInfoStandard, &data)) return FileState();
  return {true, (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
          FileTimeValue(data.ftLastWriteTime)};
}

// A target that shares its contents with other names through hard links (an
// older generation of the backup, or even a source file) is deleted first:
// the copy then becomes a file of its own instead of being written into
// contents the other names share.
Status DetachHardLinkedTarget(const std::u16string& path) {
  FileHandle file(CreateFileW(AsWide(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.valid() || !GetFileInformationByHandle(file.get(), &info) || info.nNumberOfLinks <= 1) {
    return Status();  // none there, or not to be examined: the copy tells
  }
  file.reset();
  if (!DeleteFileW(AsWide(path))) return LastError("DeleteFileW", path);
  return Status();
}

struct CopyProgress {
  FILETIME unfinished;  // the last-write time of a copy under way
  bool marked = false;
};

// CopyFileExW calls this with the target open, before it copies the
// contents. The target gets a last-write time far from the source's, so
// that a copy cut short (the process killed; Windows may give the target
// its full size first) never passes for up to date. The copy sets the
// source's time once it is complete.
DWORD CALLBACK MarkUnfinished(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD reason, HANDLE,
                              HANDLE target, LPVOID data) {
  auto* progress = static_cast<CopyProgress*>(data);
  if (reason == CALLBACK_STREAM_SWITCH && !progress->marked) {
    progress->marked = SetFileTime(target, nullptr, nullptr, &progress->unfinished) != FALSE;
  }
  return PROGRESS_CONTINUE;
}

// Gives a complete copy the source's last-write time where the copy left
// the mark of an unfinished one (a copy that set the times before the
// contents).
Status SetFinishedTime(const std::u16string& path, uint64_t last_write) {
  const FileHandle file(CreateFileW(AsWide(path), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    0, nullptr));
  const FILETIME time = ToFileTime(last_write);
  if (!file.valid() || !SetFileTime(file.get(), nullptr, nullptr, &time)) return LastError("SetFileTime", path);
  return Status();
}

// After a failed copy: a target the copy has changed is taken away, as a
// copy that breaks off must neither stay as if up to date nor hold the room
// that others need (Windows removes it itself, Wine leaves it). A target
// the copy did not touch (it refused to) stays.
void RemoveUnfinished(const std::u16string& path, const FileState& before) {
  const FileState after = StateOf(path);
  if (!after.exists || after == before) return;
  SetFileAttributesW(AsWide(path), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(AsWide(path));
}

}  // namespace

Status CopyFileOver(const std::u16string& from, const std::u16string& to) {
  const FileState original = StateOf(from);
  if (Status status = DetachHardLinkedTarget(to); !status.ok()) return status;
  const FileState before = StateOf(to);
  CopyProgress progress;
  const uint64_t time = original.last_write;
  progress.unfinished = ToFileTime(time >= kUnfinishedShift ? time - kUnfinishedShift : time + kUnfinishedShift);
  if (!CopyFileExW(AsWide(from), AsWide(to), MarkUnfinished, &progress, nullptr, 0)) {
    const Status failure = LastError("CopyFileExW", to);
    RemoveUnfinished(to, before);
    return failure;
  }
  if (progress.marked && StateOf(to).last_write == FileTimeValue(progress.unfinished)) {
    if (Status status = SetFinishedTime(to, time); !status.ok()) return status;
  }
  // Windows gives the copy the source's attributes also when it replaces a
  // file; Wine only when the file is new. Read-only is the one the mirror
  // can meet (hidden and system files are never copied).
  const DWORD source = GetFileAttributesW(AsWide(from));
  const DWORD copy = GetFileAttributesW(AsWide(to));
  if (source == INVALID_FILE_ATTRIBUTES || copy == INVALID_FILE_ATTRIBUTES) return Status();
  if (((source ^ copy) & FILE_ATTRIBUTE_READONLY) == 0) return Status();
  // "Normal" stands only alone.
  const DWORD wanted =
      (copy & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL)) | (source & FILE_ATTRIBUTE_READONLY);
  if (!SetFileAttributesW(AsWide(to), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted)) {
    return LastError("SetFileAttributesW", to);
  }
  return Status();
}

Status ResetFileAttributes(const std::u16string& path) {
  if (!SetFileAttributesW(AsWide(path), FILE_ATTRIBUTE_NORMAL)) return LastError("SetFileAttributesW", path);
  return Status();
}

Status RemoveFile(const std::u16string& path) {
  if (!DeleteFileW(AsWide(path))) return LastError("DeleteFileW", path);
  // The delete happens when the file is closed, and may then fail unseen:
  // Wine accepts it for a file the host will not unlink (an immutable one)
  // and leaves the file. A file that can still be looked up was not deleted;
  // one whose delete is only pending cannot be looked up.
  if (StillThere(path)) return Status::Error(ERROR_ACCESS_DENIED, "DeleteFileW", path);
  return Status();
}

Status MakeDirectory(const std::u16string& path) {
  if (!CreateDirectoryW(AsWide(path), nullptr)) return LastError("CreateDirectoryW", path);
  return Status();
}

namespace {

// Removes a link or junction itself, through a handle opened on the link
// and not on its target. Where the system hands out the target all the
// same (Wine does so for Unix symbolic links) the handle shows no reparse
// point, and nothing is removed.
bool RemoveLink(const std::u16string& path) {
  const FileHandle link(CreateFileW(AsWide(path), DELETE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!link.valid()) return false;
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(link.get(), FileAttributeTagInfo, &info, sizeof info) ||
      (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return false;
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(link.get(), FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// Removes every link and junction inside the directory `top`, so that a
// delete of the tree cannot walk through one into a directory outside it.
// False when one of them cannot be removed or a directory cannot be read:
// then the tree must not be handed to a delete that might follow it.
bool RemoveLinksWithin(const std::u16string& top) {
  std::vector<std::u16string> pending = {top};
  while (!pending.empty()) {
    const std::u16string dir = std::move(pending.back()) + u"\\";
    pending.pop_back();
    DirectoryReader reader;
    if (!reader.Open(dir, false).ok()) return false;
    while (reader.Next()) {
      const std::u16string_view name = reader.name();
      if (name == u"." || name == u"..") continue;
      const uint32_t attributes = reader.attributes();
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if (!RemoveLink(dir + std::u16string(name))) return false;
      } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        pending.push_back(dir + std::u16string(name));
      }
    }
    if (!reader.status().ok()) return false;
  }
  return true;
}

// One shell delete of the whole tree.
bool ShellDelete(const std::u16string& path) {
  // The shell takes a list of paths, each ending in a NUL, the list in a
  // second one.
  std::wstring from = ToWide(path);
  from.push_back(L'\0');
  SHFILEOPSTRUCTW operation{};
  operation.hwnd = nullptr;
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  operation.pTo = nullptr;
  // Silent, no questions, no error dialog; without FOF_ALLOWUNDO nothing
  // goes to the recycle bin.
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  return SHFileOperationW(&operation) == 0 && !operation.fAnyOperationsAborted;
}

}  // namespace

// The shell's delete removes everything, whatever the attributes, but it
// may descend into a link or junction it meets and empty its target. The
// links inside are therefore removed first, by themselves.
bool RemoveTree(const std::u16string& path) {
  if (IsReparsePoint(path)) return RemoveLink(path);
  // As with a single file, a delete reported done may have left the tree.
  return RemoveLinksWithin(path) && ShellDelete(path) && !StillThere(path);
}

bool IsRelativePath(const std::u16string& path) { return PathIsRelativeW(AsWide(path)) != FALSE; }

bool IsExistingDirectory(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(AsWide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_NOT_READY:
      case ERROR_BAD_NETPATH:
      case ERROR_BAD_NET_NAME:
      case ERROR_INVALID_NAME:
      case ERROR_BAD_PATHNAME:
        return false;
      default:
        return true;  // there, but not to be examined (access denied, say)
    }
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // A link or junction counts only when its target can be opened.
  const FileHandle target(CreateFileW(AsWide(path), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return target.valid();
}

bool IsSystemFolder(const std::u16string& path) { return PathIsSystemFolderW(AsWide(path), 0) != FALSE; }

bool SameDirectoryText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace tidemirror::platform
