// File copy on Windows: contents, attributes and last-write time, into a
// temporary file that replaces the target only once it is complete.
#include "platform/copy_win32.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/entry_win32.h"
#include "platform/identity_win32.h"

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

// The directory part of a path for messages.
std::u16string DirectoryPart(const std::u16string& path) {
  const size_t cut = path.rfind(u'\\');
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

Status CopyContents(HANDLE from, HANDLE to, uint64_t total, const std::u16string& source_path,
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

}  // namespace

CopyResult CopyFileAt(const CopyEnd& source, const CopyEnd& target, const CopyOptions& options) {
  CopyResult result;
  const std::u16string_view source_name = source.name;
  const std::u16string& source_path = source.path;
  const std::u16string_view name = target.name;
  const std::u16string& path = target.path;
  const HANDLE dir = target.dir;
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
  result.copy = OpenEntry(source.dir, source_name, options.source_number, FILE_READ_DATA | FILE_READ_ATTRIBUTES,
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
        OpenEntry(dir, name, options.target_number, FILE_READ_ATTRIBUTES, kShareAll, 0, path, &target, &target_basic);
    if (!status.ok() && status.code() != ERROR_FILE_NOT_FOUND) {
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
    status = OpenAt(dir, temporary_name, FILE_GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE, 0, FILE_CREATE,
                    FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY | FILE_OPEN_FOR_BACKUP_INTENT,
                    FILE_ATTRIBUTE_HIDDEN, &temporary);
  }
  if (!Succeeded(status)) {
    result.copy = NtFailure(status, "NtCreateFile", Join(DirectoryPart(path), temporary_name));
    return result;
  }
  const auto fail = [&](Status failure) {
    DiscardTemporary(&temporary);
    result.copy = std::move(failure);
    return result;
  };

  if (Status copied = CopyContents(from.get(), temporary.get(), static_cast<uint64_t>(standard.EndOfFile.QuadPart),
                                   source_path, Join(DirectoryPart(path), temporary_name), options);
      !copied.ok()) {
    return fail(copied);
  }
  // The source's time once the contents are complete, so that a copy cut
  // short never passes for up to date; no write follows that could move it.
  FILE_BASIC_INFORMATION times{};
  times.LastWriteTime = from_basic.LastWriteTime;
  if (status = SetBasic(temporary.get(), times); !Succeeded(status)) {
    return fail(NtFailure(status, "NtSetInformationFile", Join(DirectoryPart(path), temporary_name)));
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
    Status opened = OpenEntry(dir, name, options.target_number, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, 0, path,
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
  rename->RootDirectory = dir;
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
    if (Succeeded(OpenAt(dir, number, FILE_WRITE_ATTRIBUTES, kShareAll, FILE_OPEN,
                         FILE_OPEN_BY_FILE_ID | FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT |
                             FILE_OPEN_FOR_BACKUP_INTENT,
                         0, &older))) {
      SetAttributes(older.get(), target_attributes);
    }
  }
  return result;
}

}  // namespace tidemirror::platform
