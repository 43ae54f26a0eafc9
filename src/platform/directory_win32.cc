// Directories held open on Windows. Every entry is named by its exact text
// relative to the handle of the directory that listed it, through the native
// file calls: a name with a trailing dot or blank, or one that Win32 would
// take for a device (CON, aux.txt), is then that entry and no other, and
// depth is not bounded by the 260 characters of a Win32 path.
#include "platform/directory.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/nt_win32.h"
#include "platform/win32_util.h"

namespace tidemirror::platform {
namespace {

using nt::Succeeded;

// A directory that is a link, junction or mount point where none may be
// entered: the code the system itself gives for a reparse point it does not
// handle ("The file cannot be accessed by the system").
constexpr DWORD kRefusedLinkError = ERROR_CANT_ACCESS_FILE;

// Directories are held without FILE_SHARE_DELETE: while the run works inside
// one, nobody can rename it or put another in its place.
constexpr ULONG kDirectoryShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kDirectoryAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// The attributes a copy takes over from its source.
constexpr ULONG kCopiedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                                    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// "Normal" stands only alone.
ULONG AttributesToSet(ULONG attributes) { return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes; }

Status NtFailure(NTSTATUS status, const char* op, std::u16string path) {
  return Status::Error(RtlNtStatusToDosError(status), op, std::move(path));
}

Status LastError(const char* op, std::u16string path) { return Status::Error(GetLastError(), op, std::move(path)); }

// Whether `name` names one entry of a directory. A separator would reach
// into another directory and a colon into a stream of another file (on
// NTFS "a:b" is the stream b of the file a), so such a name fails by itself
// instead of acting on another entry.
bool IsSingleName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  if (name.size() > 0x7FFF) return false;  // the length of a counted name is 16 bits of bytes
  for (const char16_t c : name) {
    if (c == u'\\' || c == u'/' || c == u':' || c == u'\0') return false;
  }
  return true;
}

// The counted text of `name`, and the attributes naming it relative to `dir`.
class RelativeName {
 public:
  RelativeName(HANDLE dir, std::u16string_view name) {
    static wchar_t empty[1] = {L'\0'};
    text_.Buffer = name.empty() ? empty : const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(name.data()));
    text_.Length = text_.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    // No OBJ_CASE_INSENSITIVE: where the file system tells case apart, the
    // entry is the one spelt exactly so.
    InitializeObjectAttributes(&attributes_, &text_, 0, dir, nullptr);
  }
  RelativeName(const RelativeName&) = delete;
  RelativeName& operator=(const RelativeName&) = delete;
  POBJECT_ATTRIBUTES get() { return &attributes_; }

 private:
  UNICODE_STRING text_{};
  OBJECT_ATTRIBUTES attributes_{};
};

// Opens or creates `name` relative to `dir` (an empty name opens `dir`
// itself again), for synchronous use.
NTSTATUS OpenAt(HANDLE dir, std::u16string_view name, ACCESS_MASK access, ULONG share, ULONG disposition,
                ULONG options, ULONG attributes, FileHandle* out) {
  RelativeName object(dir, name);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const NTSTATUS status = NtCreateFile(&handle, access | SYNCHRONIZE, object.get(), &io, nullptr, attributes, share,
                                       disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (Succeeded(status)) out->reset(handle);
  return status;
}

NTSTATUS QueryBasic(HANDLE file, FILE_BASIC_INFORMATION* basic) {
  IO_STATUS_BLOCK io{};
  return NtQueryInformationFile(file, &io, basic, sizeof *basic, FileBasicInformation);
}

NTSTATUS SetBasic(HANDLE file, const FILE_BASIC_INFORMATION& basic) {
  IO_STATUS_BLOCK io{};
  return NtSetInformationFile(file, &io, const_cast<FILE_BASIC_INFORMATION*>(&basic), sizeof basic,
                              FileBasicInformation);
}

// Changes the attributes alone; the times stay (0 leaves a time as it is).
NTSTATUS SetAttributes(HANDLE file, ULONG attributes) {
  FILE_BASIC_INFORMATION basic{};
  basic.FileAttributes = AttributesToSet(attributes);
  return SetBasic(file, basic);
}

NTSTATUS MarkForDeletion(HANDLE file) {
  FILE_DISPOSITION_INFORMATION disposition{};
  disposition.DoDeleteFile = TRUE;
  IO_STATUS_BLOCK io{};
  return NtSetInformationFile(file, &io, &disposition, sizeof disposition, FileDispositionInformation);
}

// The number the listing gives the entry (FileIdBothDirectoryInformation's
// FileId is this same index); 0 when it cannot be had.
uint64_t EntryNumber(HANDLE file) {
  FILE_INTERNAL_INFORMATION internal{};
  IO_STATUS_BLOCK io{};
  if (!Succeeded(NtQueryInformationFile(file, &io, &internal, sizeof internal, FileInternalInformation))) return 0;
  return static_cast<uint64_t>(internal.IndexNumber.QuadPart);
}

// The identity of an open file. The 128-bit file ID where the file system
// gives it (Windows 8 and later), else the 64-bit file index. A file system
// answers the same way for all its files, so two handles of one volume are
// always read alike and their ids compare.
Status ReadId(HANDLE file, const std::u16string& path, FileId* id) {
  nt::FileIdInfo info{};
  if (GetFileInformationByHandleEx(file, nt::kFileIdInfo, &info, sizeof info)) {
    id->volume = info.volume_serial_number;
    std::memcpy(&id->low, info.file_id, sizeof id->low);
    std::memcpy(&id->high, info.file_id + sizeof id->low, sizeof id->high);
    return Status();
  }
  BY_HANDLE_FILE_INFORMATION by_handle;
  if (!GetFileInformationByHandle(file, &by_handle)) return LastError("GetFileInformationByHandle", path);
  id->volume = by_handle.dwVolumeSerialNumber;
  id->high = 0;
  id->low = (static_cast<uint64_t>(by_handle.nFileIndexHigh) << 32) | by_handle.nFileIndexLow;
  return Status();
}

// Whether the entry `name` of `dir`, numbered `number` before its delete,
// is still there after it. A delete happens when the last handle closes and
// may then fail unseen: Wine accepts one for a file the host will not
// unlink (an immutable one) and leaves the file. An entry that can still be
// opened as the same file was not deleted; one whose delete is only pending
// (another handle is still open) cannot be opened.
bool OutlivedDelete(HANDLE dir, std::u16string_view name, uint64_t number) {
  FileHandle again;
  return Succeeded(OpenAt(dir, name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                          FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, 0, &again)) &&
         (number == 0 || EntryNumber(again.get()) == number);
}

// Deletes the open entry `name` of `dir` through its handle, and makes sure
// it went.
Status DeleteOpenEntry(HANDLE dir, std::u16string_view name, FileHandle* entry, const std::u16string& path) {
  const uint64_t number = EntryNumber(entry->get());
  const NTSTATUS status = MarkForDeletion(entry->get());
  entry->reset();
  if (!Succeeded(status)) return NtFailure(status, "NtSetInformationFile", path);
  if (OutlivedDelete(dir, name, number)) return Status::Error(ERROR_ACCESS_DENIED, "NtSetInformationFile", path);
  return Status();
}

// Reads the entries of the directory open as `dir` from its start (those
// that match `pattern`, when it is not empty), calling `each` for every one
// but "." and "..". Only the end of the entries ends the listing well.
template <typename Each>
Status ReadEntries(HANDLE dir, std::u16string_view pattern, const std::u16string& path, Each&& each) {
  UNICODE_STRING mask{};
  mask.Buffer = const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(pattern.data()));
  mask.Length = mask.MaximumLength = static_cast<USHORT>(pattern.size() * sizeof(wchar_t));
  // Many entries per call; the buffer is kept 8-byte aligned for the records.
  std::vector<uint64_t> buffer(64 * 1024 / sizeof(uint64_t));
  const ULONG size = static_cast<ULONG>(buffer.size() * sizeof(uint64_t));
  for (bool first = true;; first = false) {
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = NtQueryDirectoryFile(dir, nullptr, nullptr, nullptr, &io, buffer.data(), size,
                                                 FileIdBothDirectoryInformation, FALSE, pattern.empty() ? nullptr : &mask, first);
    if (status == nt::kStatusNoMoreFiles || (first && status == nt::kStatusNoSuchFile)) return Status();
    if (!Succeeded(status)) return NtFailure(status, "NtQueryDirectoryFile", path);
    if (io.Information == 0) return Status::Error(ERROR_INVALID_DATA, "NtQueryDirectoryFile", path);
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    for (size_t offset = 0;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(bytes + offset);
      const std::u16string_view name(reinterpret_cast<const char16_t*>(info->FileName),
                                     info->FileNameLength / sizeof(wchar_t));
      if (name != u"." && name != u"..") each(name, *info);
      if (info->NextEntryOffset == 0) break;
      offset += info->NextEntryOffset;
    }
  }
}

bool RunsUnderWine() {
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

// A handle of its own on the open directory `dir` to read a listing
// through: a listing's position belongs to the handle it is read through.
// The directory's own handle (held without FILE_SHARE_DELETE, or with
// DELETE access in a tree's removal) still keeps others from deleting it.
Status OpenListing(HANDLE dir, const std::u16string& path, FileHandle* listing) {
  const NTSTATUS status = OpenAt(dir, u"", FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN,
                                 FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, 0,
                                 listing);
  return Succeeded(status) ? Status() : NtFailure(status, "NtCreateFile", path);
}

// Whether the directory `dir` lists `name` as a link or junction. Read from
// the listing with the name as its pattern.
Status ListedAsLink(HANDLE dir, std::u16string_view name, const std::u16string& path, bool* link) {
  FileHandle listing;
  if (Status opened = OpenListing(dir, path, &listing); !opened.ok()) return opened;
  bool found = false;
  // A pattern may match more than the name itself (case, wildcard
  // characters a Unix name may hold): only the exact name counts.
  Status read = ReadEntries(listing.get(), name, path,
                            [&](std::u16string_view listed, const FILE_ID_BOTH_DIR_INFORMATION& info) {
                              if (listed != name) return;
                              found = true;
                              *link = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
                            });
  if (!read.ok()) return read;
  return found ? Status() : Status::Error(ERROR_FILE_NOT_FOUND, "NtQueryDirectoryFile", path);
}

// Opens the entry `name` of `dir` itself: a link or junction there is opened
// as such and never followed. Gives its attributes as the handle has them.
Status OpenEntry(HANDLE dir, std::u16string_view name, ACCESS_MASK access, ULONG share, ULONG options,
                 const std::u16string& path, FileHandle* out, FILE_BASIC_INFORMATION* basic) {
  NTSTATUS status = OpenAt(dir, name, access, share, FILE_OPEN,
                           options | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, 0, out);
  if (!Succeeded(status)) return NtFailure(status, "NtCreateFile", path);
  status = QueryBasic(out->get(), basic);
  if (!Succeeded(status)) {
    out->reset();
    return NtFailure(status, "NtQueryInformationFile", path);
  }
  // Wine opens what a Unix symbolic link points to even when asked for the
  // link itself; the handle then shows no reparse point, and a delete
  // through it would remove the target. The directory's listing still shows
  // the link: a handle that disagrees with it is not the entry named, and
  // nothing is done through it.
  if (RunsUnderWine() && (basic->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    bool link = false;
    Status listed = ListedAsLink(dir, name, path, &link);
    if (listed.ok() && link) listed = Status::Error(kRefusedLinkError, "NtCreateFile", path);
    if (!listed.ok()) {
      out->reset();
      return listed;
    }
  }
  return Status();
}

// Whether an open entry is a file of the disk itself: not a directory, a
// link or junction, a device or a pipe.
bool IsPlainFile(HANDLE file, ULONG attributes) {
  constexpr ULONG kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  return (attributes & kNotPlain) == 0 && GetFileType(file) == FILE_TYPE_DISK;
}

// The text of a path for messages: `dir`, a backslash, `name`.
std::u16string Join(const std::u16string& dir, std::u16string_view name) {
  std::u16string path = dir;
  if (!path.empty() && path.back() != u'\\') path.push_back(u'\\');
  return path.append(name);
}

// A number for a temporary name.
uint64_t TemporaryRandom() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return TemporaryNumber(static_cast<uint64_t>(now.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 40));
}

class WinDirectory final : public Directory {
 public:
  WinDirectory(FileHandle handle, const FileId& id, std::u16string path)
      : handle_(std::move(handle)), id_(id), path_(std::move(path)) {}

  const FileId& id() const override { return id_; }
  HANDLE handle() const { return handle_.get(); }
  std::u16string PathOf(std::u16string_view name) const { return Join(path_, name); }

  Status List(const std::function<void(const ListedEntry&)>& each, const ListOptions& options) override;
  Status OpenDirectory(std::u16string_view name, uint64_t number, std::unique_ptr<Directory>* out) override;
  Status MakeDirectory(std::u16string_view name) override;
  Status RemoveFile(std::u16string_view name) override;
  Status RemoveTree(std::u16string_view name) override;
  CopyResult CopyFileFrom(Directory& source, std::u16string_view source_name, std::u16string_view name,
                          const CopyOptions& options) override;
  Status RemoveTemporaryFile(std::u16string_view name) override;

 private:
  Status CopyContents(HANDLE from, HANDLE to, uint64_t total, const std::u16string& source_path,
                      const std::u16string& path, const CopyOptions& options);

  const FileHandle handle_;  // the handle itself never changes: calls from several threads share it
  const FileId id_;
  const std::u16string path_;  // for messages only
};

Status MakeDirectoryObject(FileHandle handle, std::u16string path, std::unique_ptr<Directory>* out) {
  FileId id;
  if (Status status = ReadId(handle.get(), path, &id); !status.ok()) return status;
  *out = std::make_unique<WinDirectory>(std::move(handle), id, std::move(path));
  return Status();
}

Status WinDirectory::List(const std::function<void(const ListedEntry&)>& each, const ListOptions&) {
  // This directory may be listed by another thread at the same time.
  FileHandle listing;
  if (Status opened = OpenListing(handle_.get(), path_, &listing); !opened.ok()) return opened;
  return ReadEntries(listing.get(), u"", path_, [&](std::u16string_view name, const FILE_ID_BOTH_DIR_INFORMATION& info) {
    ListedEntry entry;
    entry.name = name;
    entry.attributes = info.FileAttributes;
    if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) entry.data.size = info.EndOfFile.QuadPart;
    entry.data.last_write = info.LastWriteTime.QuadPart;
    entry.number = static_cast<uint64_t>(info.FileId.QuadPart);
    each(entry);
  });
}

Status WinDirectory::OpenDirectory(std::u16string_view name, uint64_t number, std::unique_ptr<Directory>* out) {
  std::u16string path = PathOf(name);
  if (!IsSingleName(name)) return Status::Error(ERROR_INVALID_NAME, "NtCreateFile", path);
  FileHandle dir;
  FILE_BASIC_INFORMATION basic;
  if (Status status = OpenEntry(handle_.get(), name, kDirectoryAccess, kDirectoryShare, FILE_DIRECTORY_FILE, path,
                                &dir, &basic);
      !status.ok()) {
    return status;
  }
  if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Status::Error(kRefusedLinkError, "NtCreateFile", path);
  }
  if (number != 0 && EntryNumber(dir.get()) != number) return Status::Found(Finding::kChanged, "NtCreateFile", path);
  return MakeDirectoryObject(std::move(dir), std::move(path), out);
}

Status WinDirectory::MakeDirectory(std::u16string_view name) {
  if (!IsSingleName(name)) return Status::Error(ERROR_INVALID_NAME, "NtCreateFile", PathOf(name));
  FileHandle dir;
  const NTSTATUS status = OpenAt(handle_.get(), name, FILE_LIST_DIRECTORY, kShareAll, FILE_CREATE,
                                 FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, FILE_ATTRIBUTE_NORMAL, &dir);
  if (!Succeeded(status)) return NtFailure(status, "NtCreateFile", PathOf(name));
  return Status();
}

Status WinDirectory::RemoveFile(std::u16string_view name) {
  const std::u16string path = PathOf(name);
  if (!IsSingleName(name)) return Status::Error(ERROR_INVALID_NAME, "NtCreateFile", path);
  FileHandle file;
  FILE_BASIC_INFORMATION basic;
  if (Status status = OpenEntry(handle_.get(), name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, 0, path, &file, &basic);
      !status.ok()) {
    return status;
  }
  // A link to a directory is removed as itself; a directory never.
  if ((basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY) {
    return Status::Error(ERROR_ACCESS_DENIED, "NtSetInformationFile", path);
  }
  return DeleteOpenEntry(handle_.get(), name, &file, path);
}

Status WinDirectory::RemoveTemporaryFile(std::u16string_view name) {
  const std::u16string path = PathOf(name);
  if (!IsTemporaryName(name)) return Status::Error(ERROR_ACCESS_DENIED, "RemoveTemporaryFile", path);
  FileHandle file;
  FILE_BASIC_INFORMATION basic;
  if (Status status = OpenEntry(handle_.get(), name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll,
                                FILE_NON_DIRECTORY_FILE, path, &file, &basic);
      !status.ok()) {
    return status;
  }
  if (!IsPlainFile(file.get(), basic.FileAttributes)) {
    return Status::Error(ERROR_ACCESS_DENIED, "RemoveTemporaryFile", path);
  }
  // An interrupted copy may have left it read-only, as its source was.
  if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    const NTSTATUS status = SetAttributes(file.get(), basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY);
    if (!Succeeded(status)) return NtFailure(status, "NtSetInformationFile", path);
  }
  return DeleteOpenEntry(handle_.get(), name, &file, path);
}

// The removal of one tree: the program's own walk on handles, never
// following a link or junction, with the directories still to be emptied on
// an explicit stack so that depth does not use up the program's stack. Each
// directory is read to its end before anything in it is deleted or entered.
class TreeRemoval {
 public:
  // Takes over an entry opened by OpenEntry: a directory is walked, anything
  // else (a link or junction too) deleted as itself.
  void Take(FileHandle entry, ULONG attributes, std::u16string path) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      const NTSTATUS status = SetAttributes(entry.get(), attributes & ~FILE_ATTRIBUTE_READONLY);
      if (!Succeeded(status)) return Note(NtFailure(status, "NtSetInformationFile", path));
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != FILE_ATTRIBUTE_DIRECTORY) {
      return Dispose(std::move(entry), path);
    }
    Frame frame{std::move(entry), std::move(path), {}};
    Note(ReadEntries(frame.dir.get(), u"", frame.path,
                     [&](std::u16string_view name, const FILE_ID_BOTH_DIR_INFORMATION& info) {
                       const bool directory = (info.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY |
                                                                      FILE_ATTRIBUTE_REPARSE_POINT)) ==
                                              FILE_ATTRIBUTE_DIRECTORY;
                       frame.pending.push_back({std::u16string(name), directory});
                     }));
    stack_.push_back(std::move(frame));
  }

  // Works until the tree is gone or nothing more can go. Returns the first
  // failure met.
  Status Run() {
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.pending.empty()) {
        FileHandle dir = std::move(frame.dir);
        const std::u16string path = std::move(frame.path);
        stack_.pop_back();
        Dispose(std::move(dir), path);
        continue;
      }
      const auto [name, directory] = std::move(frame.pending.back());
      frame.pending.pop_back();
      std::u16string path = Join(frame.path, name);
      // A directory is held without FILE_SHARE_DELETE while the walk is
      // inside it.
      const ACCESS_MASK access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES |
                                 (directory ? FILE_LIST_DIRECTORY | FILE_TRAVERSE : 0);
      FileHandle entry;
      FILE_BASIC_INFORMATION basic;
      const Status status =
          OpenEntry(frame.dir.get(), name, access, directory ? kDirectoryShare : kShareAll, 0, path, &entry, &basic);
      // `frame` may move once Take pushes another.
      if (status.ok()) {
        Take(std::move(entry), basic.FileAttributes, std::move(path));
      } else {
        Note(status);
      }
    }
    return failure_;
  }

 private:
  struct Frame {
    FileHandle dir;
    std::u16string path;
    std::vector<std::pair<std::u16string, bool>> pending;  // names, and whether listed as a directory
  };

  void Note(const Status& status) {
    if (failure_.ok() && !status.ok()) failure_ = status;
  }

  // A directory's delete fails while anything is left in it.
  void Dispose(FileHandle entry, const std::u16string& path) {
    const NTSTATUS status = MarkForDeletion(entry.get());
    if (!Succeeded(status)) Note(NtFailure(status, "NtSetInformationFile", path));
  }

  std::vector<Frame> stack_;
  Status failure_;
};

Status WinDirectory::RemoveTree(std::u16string_view name) {
  const std::u16string path = PathOf(name);
  if (!IsSingleName(name)) return Status::Error(ERROR_INVALID_NAME, "NtCreateFile", path);
  FileHandle top;
  FILE_BASIC_INFORMATION basic;
  if (Status status = OpenEntry(handle_.get(), name,
                                DELETE | FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES |
                                    FILE_WRITE_ATTRIBUTES,
                                kDirectoryShare, 0, path, &top, &basic);
      !status.ok()) {
    return status;
  }
  if ((basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
    return Status::Error(ERROR_DIRECTORY, "NtCreateFile", path);
  }
  const uint64_t number = EntryNumber(top.get());
  TreeRemoval removal;
  removal.Take(std::move(top), basic.FileAttributes, path);
  if (Status status = removal.Run(); !status.ok()) return status;
  // As with a single file, a delete reported done may have left the tree.
  if (OutlivedDelete(handle_.get(), name, number)) {
    return Status::Error(ERROR_DIR_NOT_EMPTY, "NtSetInformationFile", path);
  }
  return Status();
}

Status WinDirectory::CopyContents(HANDLE from, HANDLE to, uint64_t total, const std::u16string& source_path,
                                  const std::u16string& path, const CopyOptions& options) {
  constexpr DWORD kBufferSize = 1 << 20;
  const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
  uint64_t done = 0;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(from, buffer.get(), kBufferSize, &n, nullptr)) return LastError("ReadFile", source_path);
    if (n == 0) return Status();
    if (!WriteAllBytes(to, buffer.get(), n)) return LastError("WriteFile", path);
    done += n;
    if (options.progress != nullptr && *options.progress) (*options.progress)(done, total > done ? total : done);
  }
}

// Deletes the temporary file of a copy that failed, through its handle.
void DiscardTemporary(FileHandle* temporary) {
  // The copy may have given it its source's read-only state already.
  SetAttributes(temporary->get(), FILE_ATTRIBUTE_HIDDEN);
  MarkForDeletion(temporary->get());
  temporary->reset();
}

CopyResult WinDirectory::CopyFileFrom(Directory& source_dir, std::u16string_view source_name,
                                      std::u16string_view name, const CopyOptions& options) {
  CopyResult result;
  const std::u16string path = PathOf(name);
  auto* source = dynamic_cast<WinDirectory*>(&source_dir);
  if (source == nullptr) {
    result.copy = Status::Error(ERROR_INVALID_PARAMETER, "CopyFileFrom", path);
    return result;
  }
  const std::u16string source_path = source->PathOf(source_name);
  if (!IsSingleName(source_name)) {
    result.copy = Status::Error(ERROR_INVALID_NAME, "NtCreateFile", source_path);
    return result;
  }
  if (!IsSingleName(name)) {
    result.copy = Status::Error(ERROR_INVALID_NAME, "NtCreateFile", path);
    return result;
  }

  // The source: a regular file by the handle it is read through. Others may
  // read it meanwhile, but not write it.
  FileHandle from;
  FILE_BASIC_INFORMATION from_basic;
  result.copy = OpenEntry(source->handle(), source_name, FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY,
                          source_path, &from, &from_basic);
  if (!result.copy.ok()) return result;
  if (!IsPlainFile(from.get(), from_basic.FileAttributes)) {
    result.copy = Status::Error(kRefusedLinkError, "NtCreateFile", source_path);
    return result;
  }
  // The size, for the progress line alone: asked only where one is shown.
  FILE_STANDARD_INFORMATION standard{};
  IO_STATUS_BLOCK io{};
  if (options.progress != nullptr && *options.progress) {
    if (const NTSTATUS status = NtQueryInformationFile(from.get(), &io, &standard, sizeof standard,
                                                       FileStandardInformation);
        !Succeeded(status)) {
      result.copy = NtFailure(status, "NtQueryInformationFile", source_path);
      return result;
    }
  }

  // The older copy, if any: never the source itself (or a hard link of it).
  bool target_exists = false;
  ULONG target_attributes = 0;
  uint64_t target_number = 0;
  {
    FileHandle target;
    FILE_BASIC_INFORMATION target_basic;
    const Status status =
        OpenEntry(handle_.get(), name, FILE_READ_ATTRIBUTES, kShareAll, 0, path, &target, &target_basic);
    if (!status.ok() && status.system_code() != ERROR_FILE_NOT_FOUND) {
      result.copy = status;
      return result;
    }
    if (status.ok()) {
      FileId source_id, target_id;
      if (result.copy = ReadId(from.get(), source_path, &source_id); !result.copy.ok()) return result;
      if (result.copy = ReadId(target.get(), path, &target_id); !result.copy.ok()) return result;
      if (source_id == target_id) {
        // What Windows itself answers for a copy of a file onto itself.
        result.copy = Status::Error(ERROR_SHARING_VIOLATION, "CopyFileFrom", path);
        return result;
      }
      target_exists = true;
      target_attributes = target_basic.FileAttributes;
      target_number = EntryNumber(target.get());
    }
  }

  // The copy is made in a hidden temporary file beside the target, which no
  // one else may open while it is incomplete.
  FileHandle temporary;
  std::u16string temporary_name;
  NTSTATUS status = nt::kStatusObjectNameCollision;
  for (int attempt = 0; attempt < 16 && status == nt::kStatusObjectNameCollision; ++attempt) {
    temporary_name = MakeTemporaryName(TemporaryRandom());
    status = OpenAt(handle_.get(), temporary_name, FILE_GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE, 0, FILE_CREATE,
                    FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY | FILE_OPEN_FOR_BACKUP_INTENT,
                    FILE_ATTRIBUTE_HIDDEN, &temporary);
  }
  if (!Succeeded(status)) {
    result.copy = NtFailure(status, "NtCreateFile", PathOf(temporary_name));
    return result;
  }
  const auto fail = [&](Status failure) {
    DiscardTemporary(&temporary);
    result.copy = std::move(failure);
    return result;
  };

  if (Status copied = CopyContents(from.get(), temporary.get(), static_cast<uint64_t>(standard.EndOfFile.QuadPart),
                                   source_path, PathOf(temporary_name), options);
      !copied.ok()) {
    return fail(copied);
  }
  // The source's time once the contents are complete, so that a copy cut
  // short never passes for up to date; no write follows that could move it.
  FILE_BASIC_INFORMATION times{};
  times.LastWriteTime = from_basic.LastWriteTime;
  if (status = SetBasic(temporary.get(), times); !Succeeded(status)) {
    return fail(NtFailure(status, "NtSetInformationFile", PathOf(temporary_name)));
  }
  const ULONG attributes = options.reset_attributes ? 0 : from_basic.FileAttributes & kCopiedAttributes;
  if (status = SetAttributes(temporary.get(), attributes); !Succeeded(status)) {
    Status failure = NtFailure(status, "NtSetInformationFile", path);
    if (!options.reset_attributes) return fail(failure);
    result.attributes = failure;  // the copy stands all the same
  }

  // Windows will not replace a read-only file: the older copy loses its
  // read-only state for the rename, and gets it back if the rename fails.
  const auto set_target_attributes = [&](ULONG wanted) {
    FileHandle target;
    FILE_BASIC_INFORMATION basic;
    Status opened = OpenEntry(handle_.get(), name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, 0, path,
                              &target, &basic);
    if (!opened.ok()) return opened;
    const NTSTATUS set = SetAttributes(target.get(), wanted);
    return Succeeded(set) ? Status() : NtFailure(set, "NtSetInformationFile", path);
  };
  const bool cleared = target_exists && (target_attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (cleared) {
    if (Status status = set_target_attributes(target_attributes & ~FILE_ATTRIBUTE_READONLY); !status.ok()) {
      return fail(status);
    }
  }

  // The rename names the target relative to this directory's handle.
  const size_t name_bytes = name.size() * sizeof(wchar_t);
  std::vector<uint64_t> rename_buffer((sizeof(FILE_RENAME_INFORMATION) + name_bytes) / sizeof(uint64_t) + 1);
  auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(rename_buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = handle_.get();
  rename->FileNameLength = static_cast<ULONG>(name_bytes);
  std::memcpy(rename->FileName, name.data(), name_bytes);
  status = NtSetInformationFile(temporary.get(), &io, rename, static_cast<ULONG>(rename_buffer.size() * sizeof(uint64_t)),
                                FileRenameInformation);
  if (!Succeeded(status)) {
    if (cleared) set_target_attributes(target_attributes);
    return fail(NtFailure(status, "NtSetInformationFile", path));
  }
  // The read-only state belongs to the file, not to one of its names: an
  // older copy that other names still share (a hard link kept by an older
  // backup) gets it back, found by its number. One without other names is
  // gone now, and is not found. (The count of names is not asked: Wine
  // gives 0.)
  if (cleared && target_number != 0) {
    const std::u16string_view number(reinterpret_cast<const char16_t*>(&target_number),
                                     sizeof target_number / sizeof(char16_t));
    FileHandle older;
    if (Succeeded(OpenAt(handle_.get(), number, FILE_WRITE_ATTRIBUTES, kShareAll, FILE_OPEN,
                         FILE_OPEN_BY_FILE_ID | FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT |
                             FILE_OPEN_FOR_BACKUP_INTENT,
                         0, &older))) {
      SetAttributes(older.get(), target_attributes);
    }
  }
  return result;
}

// The root of a final path: "\\?\C:\", "\\?\UNC\server\share\" or
// "\\?\Volume{...}\"; its length, or 0 when the path has none of these forms.
size_t RootLength(const std::u16string& path) {
  constexpr std::u16string_view kPrefix = u"\\\\?\\";
  if (!std::u16string_view(path).starts_with(kPrefix)) return 0;
  size_t components = 1;
  size_t at = kPrefix.size();
  if (std::u16string_view(path).substr(at).starts_with(u"UNC\\")) {
    at += 4;
    components = 2;
  }
  for (; components > 0; --components) {
    const size_t end = path.find(u'\\', at);
    if (end == std::u16string::npos) return 0;
    at = end + 1;
  }
  return at;
}

Status FinalPath(HANDLE handle, const std::u16string& path, std::u16string* out) {
  for (const DWORD form : {VOLUME_NAME_DOS, VOLUME_NAME_GUID}) {
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), form);
    if (n >= buffer.size()) {
      buffer.resize(n + 1);
      n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), form);
    }
    if (n > 0 && n < buffer.size()) {
      *out = FromWide(buffer.data(), n);
      return Status();
    }
  }
  return LastError("GetFinalPathNameByHandleW", path);
}

// The identity of the directory a path names, links followed.
Status IdOfPath(const std::u16string& path, FileId* id) {
  const FileHandle dir(CreateFileW(AsWide(path), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!dir.valid()) return LastError("CreateFileW", path);
  return ReadId(dir.get(), path, id);
}

// A command-line path as CreateFileW takes it at any length: made full, and
// beyond the 260 characters of a Win32 path given the "\\?\" form, which
// the system passes on unparsed.
std::u16string OpenablePath(const std::u16string& path) {
  const DWORD n = GetFullPathNameW(AsWide(path), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::vector<wchar_t> buffer(n);
  const DWORD got = GetFullPathNameW(AsWide(path), n, buffer.data(), nullptr);
  if (got == 0 || got >= n) return path;
  std::u16string full = FromWide(buffer.data(), got);
  if (full.size() < MAX_PATH || full.starts_with(u"\\\\?\\") || full.starts_with(u"\\\\.\\")) return full;
  if (full.starts_with(u"\\\\")) return u"\\\\?\\UNC\\" + full.substr(2);
  return u"\\\\?\\" + full;
}

}  // namespace

Status OpenDirectoryPath(const std::u16string& path, std::unique_ptr<Directory>* out) {
  FileHandle dir(CreateFileW(AsWide(OpenablePath(path)), kDirectoryAccess, kDirectoryShare, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!dir.valid()) return LastError("CreateFileW", path);
  FILE_BASIC_INFORMATION basic;
  if (const NTSTATUS status = QueryBasic(dir.get(), &basic); !Succeeded(status)) {
    return NtFailure(status, "NtQueryInformationFile", path);
  }
  if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Status::Error(ERROR_DIRECTORY, "CreateFileW", path);
  return MakeDirectoryObject(std::move(dir), path, out);
}

Status AncestorIds(Directory& dir, std::vector<FileId>* out) {
  out->clear();
  auto* win_dir = dynamic_cast<WinDirectory*>(&dir);
  if (win_dir == nullptr) return Status::Error(ERROR_INVALID_PARAMETER, "AncestorIds");
  std::u16string path;
  if (Status status = FinalPath(win_dir->handle(), win_dir->PathOf(u""), &path); !status.ok()) return status;
  const size_t root = RootLength(path);
  if (root == 0) return Status::Error(ERROR_BAD_PATHNAME, "GetFinalPathNameByHandleW", path);
  while (path.size() > root) {
    if (path.back() == u'\\') path.pop_back();
    const size_t cut = path.rfind(u'\\');
    path.resize(cut + 1 <= root ? root : cut);
    FileId id;
    if (Status status = IdOfPath(path, &id); !status.ok()) return status;
    out->push_back(id);
  }
  return Status();
}

Status TreesOverlap(Directory& a, Directory& b, bool* overlap) { return OverlapByAncestors(a, b, overlap); }

bool IsProtectedDirectory(const Directory& dir) {
#if !defined(_WIN64)
  // A 32-bit program on 64-bit Windows would open SysWOW64 for System32.
  PVOID redirection = nullptr;
  const bool redirection_off = Wow64DisableWow64FsRedirection(&redirection) != FALSE;
#endif
  const KNOWNFOLDERID* const folders[] = {
      &FOLDERID_Windows,          &FOLDERID_System,     &FOLDERID_SystemX86,   &FOLDERID_ProgramFiles,
      &FOLDERID_ProgramFilesX86, &FOLDERID_ProgramFilesX64, &FOLDERID_ProgramData, &FOLDERID_UserProfiles,
  };
  std::vector<std::u16string> paths;
  for (const KNOWNFOLDERID* folder : folders) {
    PWSTR text = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(*folder, 0, nullptr, &text)) && text != nullptr) {
      paths.push_back(FromWide(text));
      if (folder == &FOLDERID_Windows) {
        // The system drive's root, as the volume that holds Windows.
        wchar_t root[MAX_PATH + 1];
        if (GetVolumePathNameW(text, root, MAX_PATH + 1)) paths.push_back(FromWide(root));
      }
    }
    CoTaskMemFree(text);
  }
  bool found = false;
  for (const std::u16string& path : paths) {
    FileId id;
    if (IdOfPath(path, &id).ok() && id == dir.id()) {
      found = true;
      break;
    }
  }
#if !defined(_WIN64)
  if (redirection_off) Wow64RevertWow64FsRedirection(redirection);
#endif
  return found;
}

}  // namespace tidemirror::platform
