// Directories held open on Windows. Every entry is named by its exact text
// relative to the handle of the directory that listed it, through the native
// file calls (entry_win32.h), so depth is not bounded by the 260 characters
// of a Win32 path. The listing, the copy, the tree delete and the identities
// each have a file of their own beside this one.
#include "platform/win32/directory.h"

#include <memory>
#include <utility>

#include "platform/win32/copy.h"
#include "platform/temporary_name.h"
#include "platform/win32/entry.h"
#include "platform/win32/identity.h"
#include "platform/win32/links.h"
#include "platform/win32/list.h"
#include "platform/win32/tree.h"

namespace tidemirror::platform {
using nt::Succeeded;

Status WinDirectory::Make(FileHandle handle, std::u16string path, std::u16string native_path,
                          std::unique_ptr<Directory>* out) {
  FileId id;
  if (Status status = ReadId(handle.get(), path, &id); !status.ok()) return status;
  *out = std::make_unique<WinDirectory>(std::move(handle), id, std::move(path), std::move(native_path));
  return Status();
}

std::u16string NativeDirectory::PathOf(std::u16string_view name) const { return Join(path, name); }

Status WinDirectory::List(const std::function<void(const ListedEntry&)>& each, const ListOptions&) {
  // This directory may be listed by another thread at the same time.
  FileHandle listing;
  if (Status opened = OpenListing(handle(), native_.path, &listing); !opened.ok()) return opened;
  return ReadEntries(listing.get(), u"", native_.path, [&](std::u16string_view name, const FILE_ID_BOTH_DIR_INFORMATION& info) {
    ListedEntry entry;
    entry.name = name;
    entry.attributes = info.FileAttributes;
    if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) entry.data.size = info.EndOfFile.QuadPart;
    entry.data.last_write = info.LastWriteTime.QuadPart;
    entry.number = static_cast<uint64_t>(info.FileId.QuadPart);
    // For a reparse point the listing gives its tag where the size of
    // extended attributes would be.
    entry.link = IsLinkEntry(info.FileAttributes, info.EaSize);
    each(entry);
  });
}

Status WinDirectory::OpenDirectory(std::u16string_view name, uint64_t number, std::unique_ptr<Directory>* out) {
  std::u16string path = PathOf(name);
  if (!IsSingleName(name)) return Status::Error(ERROR_INVALID_NAME, "NtCreateFile", path);
  FileHandle dir;
  FILE_BASIC_INFORMATION basic;
  if (Status status = OpenEntry(handle(), name, number, kDirectoryAccess, kDirectoryShare, FILE_DIRECTORY_FILE,
                                path, &dir, &basic);
      !status.ok()) {
    return status;
  }
  if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Status::Error(kRefusedLinkError, "NtCreateFile", path);
  }
  return Make(std::move(dir), std::move(path), Join(native_.native_path, name), out);
}

Status WinDirectory::MakeDirectory(std::u16string_view name) {
  if (!IsSingleName(name)) return Status::Error(ERROR_INVALID_NAME, "NtCreateFile", PathOf(name));
  FileHandle dir;
  const NTSTATUS status = OpenAt(handle(), name, FILE_LIST_DIRECTORY, kShareAll, FILE_CREATE,
                                 FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, FILE_ATTRIBUTE_NORMAL, &dir);
  if (!Succeeded(status)) return NtFailure(status, "NtCreateFile", PathOf(name));
  return Status();
}

Status WinDirectory::RemoveFile(std::u16string_view name, uint64_t number) {
  const std::u16string path = PathOf(name);
  if (!IsSingleName(name)) return Status::Error(ERROR_INVALID_NAME, "NtCreateFile", path);
  if (number != 0 && IsHeldFile(id().volume, number)) return Status::Found(Finding::kRunOwnFile, "NtCreateFile", path);
  FileHandle file;
  FILE_BASIC_INFORMATION basic;
  if (Status status = OpenEntry(handle(), name, number, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                kShareAll, 0, path, &file, &basic);
      !status.ok()) {
    return status;
  }
  // A link to a directory is removed as itself; a directory never.
  if ((basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY) {
    return Status::Error(ERROR_ACCESS_DENIED, "NtSetInformationFile", path);
  }
  // Windows refuses to delete a read-only file: the bit goes first,
  // through the handle that was checked to be the listed entry.
  if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    const NTSTATUS status = SetAttributes(file.get(), basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY);
    if (!Succeeded(status)) return NtFailure(status, "NtSetInformationFile", path);
  }
  return DeleteOpenEntry(handle(), name, &file, path);
}

Status WinDirectory::ReadLink(std::u16string_view name, uint64_t number, LinkTarget* out) {
  return ReadLinkAt(handle(), name, number, PathOf(name), out);
}

// Owners are not the mirror's to give on Windows.
Status WinDirectory::MakeLink(std::u16string_view name, const LinkTarget& target, const Access*, uint64_t replaced) {
  return MakeLinkAt(handle(), name, target, replaced, PathOf(name));
}

Status WinDirectory::RemoveTemporaryFile(std::u16string_view name) {
  const std::u16string path = PathOf(name);
  if (!IsTemporaryName(name)) return Status::Error(ERROR_ACCESS_DENIED, "RemoveTemporaryFile", path);
  FileHandle file;
  FILE_BASIC_INFORMATION basic;
  if (Status status = OpenEntry(handle(), name, 0, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                kShareAll, FILE_NON_DIRECTORY_FILE, path, &file, &basic);
      !status.ok()) {
    return status;
  }
  if (!IsPlainFile(file.get(), basic.FileAttributes) || (basic.FileAttributes & FILE_ATTRIBUTE_TEMPORARY) == 0) {
    return Status::Error(ERROR_ACCESS_DENIED, "RemoveTemporaryFile", path);
  }
  // An interrupted copy may have left it read-only, as its source was.
  if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    const NTSTATUS status = SetAttributes(file.get(), basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY);
    if (!Succeeded(status)) return NtFailure(status, "NtSetInformationFile", path);
  }
  return DeleteOpenEntry(handle(), name, &file, path);
}

// The program's mark on its temporary files is the temporary attribute,
// which the listing passes over on every other file.
bool WinDirectory::IsLeftover(std::u16string_view name) {
  if (!IsTemporaryName(name)) return false;
  FileHandle file;
  FILE_BASIC_INFORMATION basic;
  return OpenEntry(handle(), name, 0, FILE_READ_ATTRIBUTES, kShareAll, FILE_NON_DIRECTORY_FILE, PathOf(name), &file,
                   &basic)
             .ok() &&
         IsPlainFile(file.get(), basic.FileAttributes) && (basic.FileAttributes & FILE_ATTRIBUTE_TEMPORARY) != 0;
}

// The tree's own walk checks every entry against its listing; `keep` is
// told by the top's identity, as a link or mount inside is never entered.
Status WinDirectory::RemoveTree(std::u16string_view name, uint64_t number, Directory* keep) {
  if (keep != nullptr) {
    if (Status status = CheckTreeToRemove(name, number, keep); !status.ok()) return status;
  }
  return RemoveTreeAt(handle(), name, number, keep != nullptr ? &keep->id() : nullptr, PathOf(name));
}

CopyResult WinDirectory::CopyFileFrom(Directory& source_dir, std::u16string_view source_name,
                                      std::u16string_view name, const CopyOptions& options) {
  const NativeDirectory* source = source_dir.native();
  if (source == nullptr) {
    CopyResult result;
    result.copy = Status::Error(ERROR_INVALID_PARAMETER, "CopyFileFrom", PathOf(name));
    return result;
  }
  return CopyFileAt({source->handle, source->native_path, source_name, source->PathOf(source_name)},
                    {handle(), native_.native_path, name, PathOf(name)}, options);
}

}  // namespace tidemirror::platform
