// File copy on Windows: the system's own copy (CopyFileExW), so that
// alternate data streams, extended attributes, and the sparse and
// compressed state go with the contents, and a copy between two folders of
// one network share is made by the server. It writes a fresh temporary
// name beside the target, and everything around it is done through handles:
// the source held open as the file listed, the temporary file checked by
// handle before it is renamed over the target by handle.
//
// Wine keeps no streams (a stream name becomes a file name with a colon in
// it), so no test under Wine can show them carried. It calls no progress
// routine, and follows the host's symbolic links even where
// COPY_FILE_COPY_SYMLINK asks for the link: there the contents are
// compared through the two handles instead (see ProvenCopy), and the copy
// is written into a private directory (see MakePrivateDirectory).
#include "platform/win32/copy.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/interrupt.h"
#include "platform/temporary_name.h"
#include "platform/win32/entry.h"
#include "platform/win32/identity.h"

namespace tidemirror::platform {
namespace {

using nt::Succeeded;

// The attributes a copy takes over from its source.
constexpr ULONG kCopiedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                                    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A number for a temporary name.
uint64_t TemporaryRandom() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return TemporaryNumber(static_cast<uint64_t>(now.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 40));
}

// What the progress routine learns of the copy under way.
struct CopyWatch {
  uint64_t source_number;          // the file listed and held open
  const CopyProgress* progress;    // may be null
  bool source_seen = false;        // the system's copy reads that very file
  bool source_other = false;       // ... or it does not: the copy is cancelled
  uint64_t temporary_number = 0;   // the file it writes
};

DWORD CALLBACK OnCopyProgress(LARGE_INTEGER total, LARGE_INTEGER done, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                              DWORD, HANDLE source, HANDLE temporary, LPVOID context) {
  auto* watch = static_cast<CopyWatch*>(context);
  if (!watch->source_seen) {
    if (EntryNumber(source) != watch->source_number) {
      watch->source_other = true;
      return PROGRESS_CANCEL;
    }
    watch->source_seen = true;
    watch->temporary_number = EntryNumber(temporary);
  }
  if (watch->progress != nullptr && *watch->progress) {
    (*watch->progress)(static_cast<uint64_t>(done.QuadPart), static_cast<uint64_t>(total.QuadPart));
  }
  // The system's copy calls here between its pieces: a stop asked for meanwhile
  // cancels it, and the system deletes what it had written.
  return StopRequested() ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

// Deletes a copy's own file through its handle. It may have its source's
// read-only state already.
void DeleteThrough(FileHandle* file) {
  SetAttributes(file->get(), FILE_ATTRIBUTE_HIDDEN);
  MarkForDeletion(file->get());
  file->reset();
}

// Whether two open files, both at their start, hold the same bytes.
Status SameContents(HANDLE a, HANDLE b, const std::u16string& path, bool* same) {
  constexpr DWORD kBufferSize = 1 << 20;
  const std::unique_ptr<char[]> one = std::make_unique_for_overwrite<char[]>(kBufferSize);
  const std::unique_ptr<char[]> two = std::make_unique_for_overwrite<char[]>(kBufferSize);
  for (;;) {
    DWORD n = 0, m = 0;
    if (!ReadFile(a, one.get(), kBufferSize, &n, nullptr) || !ReadFile(b, two.get(), kBufferSize, &m, nullptr)) {
      return LastError("ReadFile", path);
    }
    *same = n == m && std::memcmp(one.get(), two.get(), n) == 0;
    if (!*same || n == 0) return Status();
  }
}

// Renames the open file `file` to `name` in `dir`, replacing what is there,
// with `flags` of FileRenameInformationEx, or with the older
// FileRenameInformation when `flags` is 0.
NTSTATUS RenameOver(HANDLE file, HANDLE dir, std::u16string_view name, ULONG flags) {
  return RenameOpenEntry(file, dir, name, true, flags);
}

// Whether a failed rename failed only because the system, or the file
// system, has no rename of that form.
bool NotOffered(NTSTATUS status) {
  return status == nt::kStatusInvalidInfoClass || status == nt::kStatusNotImplemented ||
         status == nt::kStatusNotSupported || status == nt::kStatusInvalidParameter;
}

// One copy: the handles and names it holds from start to end.
class FileCopy {
 public:
  FileCopy(const CopyEnd& source, const CopyEnd& target, const CopyOptions& options)
      : source_(source), target_(target), options_(options) {}

  CopyResult Run() {
    CopyResult result = Steps();
    // Empty by now: the copy was renamed out of it, or deleted.
    if (private_dir_.valid()) {
      MarkForDeletion(private_dir_.get());
      private_dir_.reset();
    }
    return result;
  }

 private:
  CopyResult Steps() {
    if (!IsSingleName(source_.name)) return Failed(Status::Error(ERROR_INVALID_NAME, "NtCreateFile", source_.path));
    if (!IsSingleName(target_.name)) return Failed(Status::Error(ERROR_INVALID_NAME, "NtCreateFile", target_.path));
    if (Status status = OpenSource(); !status.ok()) return Failed(status);
    if (Status status = OpenOlderCopy(); !status.ok()) return Failed(status);
    if (Status status = CopyToTemporary(); !status.ok()) return Failed(status);
    if (Status status = ProvenCopy(); !status.ok()) return Discard(status);
    if (Status status = SetTimeAndAttributes(); !status.ok()) return Discard(status);
    if (Status status = Replace(); !status.ok()) return Discard(status);
    return result_;
  }

  // The source: a regular file by its handle, the one listed. Others may
  // read it meanwhile, but not write, rename or delete it, so the system's
  // copy, which opens it by its path, finds this same file there.
  // Its attributes, size and number come with one query.
  Status OpenSource() {
    EntryFacts facts;
    if (Status status = OpenEntry(source_.dir, source_.name, options_.source_number,
                                  FILE_READ_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                  FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, source_.path, &from_, &facts);
        !status.ok()) {
      return status;
    }
    from_basic_ = facts.basic;
    from_standard_ = facts.standard;
    source_number_ = facts.number;
    if (!IsPlainFile(from_.get(), from_basic_.FileAttributes)) {
      return Status::Error(kRefusedLinkError, "NtCreateFile", source_.path);
    }
    return Status();
  }

  // The older copy, if any: the one listed, and never the source itself
  // (or a hard link of it). Its one handle is the one its read-only state
  // is changed through, if that must be. Where the listing found nothing
  // of the name it is not looked for; and two files whose numbers differ
  // are two, whatever their volumes.
  Status OpenOlderCopy() {
    if (options_.target_absent) return Status();
    EntryFacts facts;
    const Status status = OpenEntry(target_.dir, target_.name, options_.target_number,
                                    FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, 0, target_.path,
                                    &older_, &facts);
    if (!status.ok()) return status.system_code() == ERROR_FILE_NOT_FOUND ? Status() : status;
    if (facts.number == source_number_) {
      FileId source_id, target_id;
      if (Status read = ReadId(from_.get(), source_.path, &source_id); !read.ok()) return read;
      if (Status read = ReadId(older_.get(), target_.path, &target_id); !read.ok()) return read;
      // What Windows itself answers for a copy of a file onto itself.
      if (source_id == target_id) return Status::Error(ERROR_SHARING_VIOLATION, "CopyFileFrom", target_.path);
    }
    older_attributes_ = facts.basic.FileAttributes;
    older_number_ = facts.number;
    return Status();
  }

  // The system's copy, into a name that nothing has: it fails rather than
  // write through anything already there (a link included), and copies a
  // source swapped for a link as the link, which is then refused.
  Status CopyToTemporary() {
    const std::u16string from_path = Join(source_.dir_path, source_.name);
    std::u16string to_dir = target_.dir_path;
    if (RunsUnderWine()) {
      if (Status status = MakePrivateDirectory(); !status.ok()) return status;
      to_dir = Join(to_dir, private_name_);
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
      temporary_name_ = MakeTemporaryName(TemporaryRandom());
      watch_ = CopyWatch{source_number_, options_.progress};
      if (CopyFileExW(AsWide(from_path), AsWide(Join(to_dir, temporary_name_)), OnCopyProgress, &watch_,
                      nullptr, COPY_FILE_FAIL_IF_EXISTS | COPY_FILE_COPY_SYMLINK)) {
        return Status();
      }
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        RemoveFailedCopy();
        if (watch_.source_other) return Status::Found(Finding::kChanged, "CopyFileExW", source_.path);
        if (StopRequested()) return Status::Found(Finding::kInterrupted, "CopyFileExW", source_.path);
        return Status::Error(error, "CopyFileExW", source_.path);
      }
    }
    return Status::Error(ERROR_FILE_EXISTS, "CopyFileExW", target_.path);
  }

  // The temporary file, opened by its name for the rest of the work: a
  // plain file, the one the system's copy wrote, with the source's size,
  // and made from the source held open. The progress routine saw which
  // file was read; where it was not called (Wine), the contents are
  // compared instead.
  Status ProvenCopy() {
    const std::u16string path = TemporaryPath();
    EntryFacts facts;
    if (Status status = OpenEntry(TemporaryDirectory(), temporary_name_, watch_.temporary_number,
                                  FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | DELETE, 0,
                                  FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, path, &temporary_, &facts);
        !status.ok()) {
      return status;
    }
    const FILE_BASIC_INFORMATION& basic = facts.basic;
    const FILE_STANDARD_INFORMATION& standard = facts.standard;
    if (!IsPlainFile(temporary_.get(), basic.FileAttributes) ||
        standard.EndOfFile.QuadPart != from_standard_.EndOfFile.QuadPart) {
      return Status::Found(Finding::kChanged, "CopyFileExW", source_.path);
    }
    // The program's mark until the copy is complete (the attributes are
    // set anew then): a run killed from here on leaves a file the next run
    // can tell is its own.
    (void)SetAttributes(temporary_.get(), basic.FileAttributes | FILE_ATTRIBUTE_TEMPORARY);
    if (watch_.source_seen) return Status();
    // Nor has the progress line heard of the copy.
    if (options_.progress != nullptr && *options_.progress) {
      const auto size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
      (*options_.progress)(size, size);
    }
    bool same = false;
    if (Status status = SameContents(from_.get(), temporary_.get(), path, &same); !status.ok()) return status;
    return same ? Status() : Status::Found(Finding::kChanged, "CopyFileExW", source_.path);
  }

  // The system's copy sets both already; they are set again here so that
  // every system (Wine too) leaves the same, and to reset the attributes.
  Status SetTimeAndAttributes() {
    FILE_BASIC_INFORMATION basic{};
    basic.LastWriteTime = from_basic_.LastWriteTime;
    const ULONG attributes = options_.reset_attributes ? 0 : from_basic_.FileAttributes & kCopiedAttributes;
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    if (NTSTATUS status = SetBasic(temporary_.get(), basic); !Succeeded(status)) {
      if (!options_.reset_attributes) return NtFailure(status, "NtSetInformationFile", target_.path);
      result_.attributes = NtFailure(status, "NtSetInformationFile", target_.path);  // the copy stands all the same
      basic.FileAttributes = 0;
      if (status = SetBasic(temporary_.get(), basic); !Succeeded(status)) {
        return NtFailure(status, "NtSetInformationFile", target_.path);
      }
    }
    return Status();
  }

  // The rename over the older copy, named relative to its directory. Where
  // the system can (Windows 10 1809 and later, on NTFS), it replaces a
  // read-only file, and one still open, by itself: the older copy's one
  // handle stays open and its state is never touched. Elsewhere (older
  // systems, other file systems, Wine), a file open elsewhere is not
  // replaced, and a read-only one not at all: the older copy loses its
  // read-only state through its handle, which is then closed for the
  // rename. The state belongs to the file and not to one of its names, so
  // it is given back, after a failure and after a success alike, to the
  // file found by its number: one that other names still share (a hard
  // link kept by an older backup) keeps it, one that is gone is not found.
  Status Replace() {
    constexpr ULONG kReplace = nt::kRenameReplaceIfExists | nt::kRenamePosixSemantics | nt::kRenameIgnoreReadOnly;
    NTSTATUS status = RenameOver(temporary_.get(), target_.dir, target_.name, kReplace);
    if (!NotOffered(status)) {
      return Succeeded(status) ? Status() : NtFailure(status, "NtSetInformationFile", target_.path);
    }
    const bool read_only = older_.valid() && (older_attributes_ & FILE_ATTRIBUTE_READONLY) != 0;
    const uint64_t older_number = older_.valid() ? older_number_ : 0;
    if (read_only) {
      if (status = SetAttributes(older_.get(), older_attributes_ & ~FILE_ATTRIBUTE_READONLY); !Succeeded(status)) {
        return NtFailure(status, "NtSetInformationFile", target_.path);
      }
    }
    older_.reset();
    status = RenameOver(temporary_.get(), target_.dir, target_.name, 0);
    if (read_only && older_number != 0) {
      const std::u16string_view number(reinterpret_cast<const char16_t*>(&older_number),
                                       sizeof older_number / sizeof(char16_t));
      if (Succeeded(OpenAt(target_.dir, number, FILE_WRITE_ATTRIBUTES, kShareAll, FILE_OPEN,
                           FILE_OPEN_BY_FILE_ID | FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT |
                               FILE_OPEN_FOR_BACKUP_INTENT,
                           0, &older_))) {
        SetAttributes(older_.get(), older_attributes_);
      }
    }
    return Succeeded(status) ? Status() : NtFailure(status, "NtSetInformationFile", target_.path);
  }

  // Windows removes the file of a copy that fails; Wine leaves it, part
  // written, where it takes room that the next copy may need. The name is
  // the copy's own (it made the file there), and its file is deleted
  // through a handle of its directory.
  void RemoveFailedCopy() {
    FileHandle left;
    FILE_BASIC_INFORMATION basic;
    if (!OpenEntry(TemporaryDirectory(), temporary_name_, 0, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll,
                   FILE_NON_DIRECTORY_FILE, TemporaryPath(), &left, &basic)
             .ok() ||
        !IsPlainFile(left.get(), basic.FileAttributes)) {
      return;
    }
    DeleteThrough(&left);
  }

  // Under Wine the system's copy writes into a directory of its own, made
  // just now through the target directory's handle, under a name no one
  // knows. Wine lets the host swap a directory on the path the system's
  // copy opens for a link (Windows cannot: the directories are held open
  // without delete sharing), and the copy would be made there; through a
  // swapped path the private directory is not found, and the copy fails
  // instead of writing outside. The copy is renamed from it into the target
  // directory by handle.
  Status MakePrivateDirectory() {
    NTSTATUS status = nt::kStatusObjectNameCollision;
    for (int attempt = 0; attempt < 16 && status == nt::kStatusObjectNameCollision; ++attempt) {
      private_name_ = MakeTemporaryName(TemporaryRandom());
      status = OpenAt(target_.dir, private_name_, FILE_LIST_DIRECTORY | FILE_TRAVERSE | DELETE, kDirectoryShare,
                      FILE_CREATE, FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, FILE_ATTRIBUTE_HIDDEN,
                      &private_dir_);
    }
    return Succeeded(status) ? Status() : NtFailure(status, "NtCreateFile", target_.path);
  }

  HANDLE TemporaryDirectory() const { return private_dir_.valid() ? private_dir_.get() : target_.dir; }

  std::u16string TemporaryPath() const {
    std::u16string path = target_.path;
    const size_t cut = path.rfind(u'\\');
    path.resize(cut == std::u16string::npos ? 0 : cut + 1);
    return path + temporary_name_;
  }

  CopyResult Failed(Status status) {
    result_.copy = std::move(status);
    result_.attributes = Status();
    return result_;
  }

  // Deletes the temporary file of a copy that failed, through its handle
  // where it has one (the system's copy removes its own when it fails).
  CopyResult Discard(Status status) {
    if (temporary_.valid()) DeleteThrough(&temporary_);
    return Failed(std::move(status));
  }

  const CopyEnd& source_;
  const CopyEnd& target_;
  const CopyOptions& options_;
  CopyResult result_;
  FileHandle from_;
  FILE_BASIC_INFORMATION from_basic_{};
  FILE_STANDARD_INFORMATION from_standard_{};
  uint64_t source_number_ = 0;
  FileHandle older_;
  ULONG older_attributes_ = 0;
  uint64_t older_number_ = 0;
  std::u16string private_name_;
  FileHandle private_dir_;  // Wine's
  std::u16string temporary_name_;
  CopyWatch watch_{};
  FileHandle temporary_;
};

}  // namespace

CopyResult CopyFileAt(const CopyEnd& source, const CopyEnd& target, const CopyOptions& options) {
  return FileCopy(source, target, options).Run();
}

}  // namespace tidemirror::platform
