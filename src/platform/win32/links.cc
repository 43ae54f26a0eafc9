/*
 * Reads and makes symbolic links and junctions as themselves, through the reparse data of a handle
 * opened relative to a directory. ReadLinkAt opens the listed entry, fetches its reparse data and
 * turns it into a LinkTarget of text and kind. MakeLinkAt goes the other way: ReparseData lays a
 * LinkTarget out as the record the system stores, which is set on a new entry before that entry
 * takes its final name. Both directions share ReparseHeader, so its layout must fit what the
 * system reads and writes.
 */
#include "platform/win32/links.h"

#include <winioctl.h>

#include <cstring>
#include <vector>

#include "platform/temporary_name.h"
#include "platform/win32/entry.h"
#include "platform/win32/nt_file.h"

namespace tidemirror::platform {

using nt::Succeeded;

namespace {

constexpr ULONG kTagSymlink = 0xA000000C;     // IO_REPARSE_TAG_SYMLINK
constexpr ULONG kTagMountPoint = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT (junctions)
constexpr ULONG kRelative = 0x1;              // SYMLINK_FLAG_RELATIVE
constexpr size_t kMostReparseData = 16 * 1024;  // MAXIMUM_REPARSE_DATA_BUFFER_SIZE

// REPARSE_DATA_BUFFER of the two tags, which the user-mode headers lack:
// the header, then for a symbolic link its flags, then the path buffer
// holding the name the system follows (substitute) and the one shown
// (print).
struct ReparseHeader {
  // The first three fields take 8 bytes and are not counted in data_length. The offsets and
  // lengths after them are in bytes, and the offsets count from the start of the path buffer, not
  // of the record.
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  USHORT substitute_offset, substitute_length, print_offset, print_length;
};

// An absolute target is "\??\C:\dir" to the system; people read "C:\dir".
constexpr std::u16string_view kNtPrefix = u"\\??\\";

std::vector<char> ReparseData(const LinkTarget& target) {
  const std::u16string& substitute = target.text;
  const std::u16string print(substitute.starts_with(kNtPrefix) ? substitute.substr(kNtPrefix.size()) : substitute);
  const bool symlink = target.kind != LinkTarget::kJunction;
  const size_t names = (substitute.size() + print.size() + 2) * sizeof(char16_t);
  const size_t flags = symlink ? sizeof(ULONG) : 0;
  // The zero fill also supplies both terminators, which are never written below.
  std::vector<char> data(sizeof(ReparseHeader) + flags + names, 0);
  auto* header = reinterpret_cast<ReparseHeader*>(data.data());
  header->tag = symlink ? kTagSymlink : kTagMountPoint;
  header->data_length = static_cast<USHORT>(data.size() - 8);
  header->substitute_offset = 0;
  header->substitute_length = static_cast<USHORT>(substitute.size() * sizeof(char16_t));
  header->print_offset = static_cast<USHORT>(header->substitute_length + sizeof(char16_t));
  header->print_length = static_cast<USHORT>(print.size() * sizeof(char16_t));
  char* at = data.data() + sizeof(ReparseHeader);
  if (symlink) {
    const ULONG relative = substitute.starts_with(kNtPrefix) ? 0 : kRelative;
    std::memcpy(at, &relative, sizeof relative);
    at += sizeof relative;
  }
  std::memcpy(at, substitute.data(), header->substitute_length);
  std::memcpy(at + header->print_offset, print.data(), header->print_length);
  return data;
}

}  // namespace

// The attribute has to be tested as well: without it the listing's field holds a size, which could
// happen to equal one of the tags.
bool IsLinkEntry(ULONG attributes, ULONG reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (reparse_tag == kTagSymlink || reparse_tag == kTagMountPoint);
}

Status ReadLinkAt(HANDLE dir, std::u16string_view name, uint64_t number, const std::u16string& path,
                  LinkTarget* out) {
  FileHandle link;
  FILE_BASIC_INFORMATION basic;
  if (Status status = OpenEntry(dir, name, number, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, 0, path, &link,
                                &basic);
      !status.ok()) {
    return status;
  }
  // No reparse point holds more than this, so one call is enough and no retry with a larger buffer
  // is needed.
  std::vector<char> data(kMostReparseData);
  DWORD got = 0;
  if (!DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), static_cast<DWORD>(data.size()),
                       &got, nullptr)) {
    return LastError("FSCTL_GET_REPARSE_POINT", path);
  }
  const auto* header = reinterpret_cast<const ReparseHeader*>(data.data());
  const bool symlink = header->tag == kTagSymlink;
  // Only a symbolic link has the flags word before its names; reading a junction with that shift
  // would lose its first two characters.
  const size_t names_at = sizeof(ReparseHeader) + (symlink ? sizeof(ULONG) : 0);
  // The entry may have become something else since it was listed. Another tag, or a name reaching
  // past the bytes received, is reported as a change instead of being read.
  if ((!symlink && header->tag != kTagMountPoint) ||
      names_at + header->substitute_offset + header->substitute_length > got) {
    return Status::Found(Finding::kChanged, "FSCTL_GET_REPARSE_POINT", path);
  }
  // The length is in bytes and the name is taken without relying on a terminator. The text is set
  // before the volume check below, so `out` counts only when the status is ok.
  out->text.assign(reinterpret_cast<const char16_t*>(data.data() + names_at + header->substitute_offset),
                   header->substitute_length / sizeof(char16_t));
  // A volume mounted on a folder is no link to mirror.
  if (!symlink && out->text.starts_with(u"\\??\\Volume{")) {
    return Status::Error(kRefusedLinkError, "FSCTL_GET_REPARSE_POINT", path);
  }
  // The reparse data does not tell a file link from a directory link; the attributes of the link
  // itself do.
  out->kind = !symlink                                              ? LinkTarget::kJunction
              : (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? LinkTarget::kDirectoryLink
                                                                       : LinkTarget::kFileLink;
  return Status();
}

// The link is made as an empty file or directory of a temporary name, given
// its reparse point through its handle, and renamed in place; one that
// cannot be finished is deleted again through that handle.
Status MakeLinkAt(HANDLE dir, std::u16string_view name, const LinkTarget& target, uint64_t replaced,
                  const std::u16string& path) {
  if (!IsSingleName(name) || target.text.empty()) return Status::Error(ERROR_INVALID_NAME, "NtCreateFile", path);
  // Before anything is made, the entry to be replaced is opened by name and number and must still
  // be a reparse point, so that an ordinary file or directory is not replaced by a link. The
  // handle closes with this block, ahead of the rename.
  if (replaced != 0) {
    FileHandle old;
    FILE_BASIC_INFORMATION basic;
    if (Status status = OpenEntry(dir, name, replaced, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, 0, path, &old,
                                  &basic);
        !status.ok()) {
      return status;
    }
    if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      return Status::Found(Finding::kChanged, "NtCreateFile", path);
    }
  }
  // A junction is made on a directory too; only a file link starts as a file.
  const bool directory = target.kind != LinkTarget::kFileLink;
  const std::u16string temporary = MakeTemporaryName(TemporaryNumber(GetTickCount64() ^ GetCurrentProcessId()));
  FileHandle made;
  // FILE_CREATE fails if the temporary name is taken, so no existing entry is touched. DELETE
  // access serves both the rename and the deletion after a failure.
  NTSTATUS status = OpenAt(dir, temporary, GENERIC_WRITE | DELETE | SYNCHRONIZE, kShareAll, FILE_CREATE,
                           (directory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE) | FILE_OPEN_REPARSE_POINT |
                               FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
                           FILE_ATTRIBUTE_NORMAL, &made);
  if (!Succeeded(status)) return NtFailure(status, "NtCreateFile", path);
  std::vector<char> data = ReparseData(target);
  DWORD unused = 0;
  Status failure;
  if (!DeviceIoControl(made.get(), FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr, 0,
                       &unused, nullptr)) {
    // The rename runs only once the reparse point is set, so the final name never shows an empty
    // file or directory.
    failure = LastError("FSCTL_SET_REPARSE_POINT", path);
  } else if (status = RenameOpenEntry(made.get(), dir, name, replaced != 0, 0); !Succeeded(status)) {
    failure = NtFailure(status, "NtSetInformationFile", path);
  }
  // The entry goes when `made` closes on return. The first failure is already stored, so the
  // result of this call does not hide it.
  if (!failure.ok()) MarkForDeletion(made.get());
  return failure;
}

}  // namespace tidemirror::platform
