// Directories held open on Linux: every call is relative to the descriptor
// of the directory that listed the entry, and never follows a link.
#include "platform/posix/directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/posix/copy.h"
#include "platform/posix/metadata.h"
#include "platform/posix/tree.h"
#include "platform/temporary_name.h"
#include "platform/text.h"

namespace tidemirror::platform {

PosixDirectory::PosixDirectory(UniqueFd fd, const Examination& self, std::shared_ptr<const Directory> parent,
                               std::string name)
    : fd_(std::move(fd)),
      native_{fd_.get(), self.id(), {self.st.stx_mnt_id, self.has_mount_id()}, std::move(parent), std::move(name)} {}

// The descriptor's own reading position serves the first listing; a later
// one (or one at the same time) reads through a descriptor of its own.
Status PosixDirectory::List(const std::function<void(const ListedEntry&)>& each, const ListOptions& options) {
  UniqueFd own;
  int fd = fd_.get();
  if (listed_.exchange(true)) {
    own.reset(RetryOnInterrupt([&] { return openat(fd_.get(), ".", kDirFlags); }));
    if (!own.valid()) return Status::Error(errno, "openat");
    fd = own.get();
  }
  return ListEntries(fd, native_.place, options.helpers, each);
}

Status PosixDirectory::OpenDirectory(std::u16string_view name, uint64_t number, std::unique_ptr<Directory>* out) {
  const std::string bytes = Utf16ToBytes(name);
  UniqueFd fd;
  Examination e;
  if (Status status = OpenExamined(fd_.get(), bytes.c_str(), kDirFlags | O_NOFOLLOW, &fd, &e); !status.ok()) {
    return status;
  }
  // Another directory put in its place, or a mount made on it, since the
  // listing: not the one to work in.
  if ((number != 0 && e.st.stx_ino != number) || native_.place.Elsewhere(e)) {
    return Status::Found(Finding::kChanged, "openat", std::u16string(name));
  }
  // Held by its subdirectories only where the walk holds it shared anyway.
  *out = std::make_unique<PosixDirectory>(std::move(fd), e, weak_from_this().lock(), bytes);
  return Status();
}

Status PosixDirectory::MakeDirectory(std::u16string_view name) {
  if (mkdirat(fd_.get(), Utf16ToBytes(name).c_str(), 0777) != 0) {
    return Status::Error(errno, "mkdirat", std::u16string(name));
  }
  return Status();
}

// Made with the source's bits and its owner's (less what the umask takes),
// then given those the umask took, where that is any: never more open than
// the source at any moment. Linux has no call that makes a directory and
// opens it: the one opened by the name just made is taken for it only when
// it lies here and is empty, and only as that one from then on.
Status PosixDirectory::MakeDirectoryFor(std::u16string_view name, Directory& source, std::u16string_view source_name,
                                        bool normal, std::optional<uint32_t>* later, uint64_t* number) {
  *number = 0;
  const NativeDirectory* from = source.native();
  const bool with_bits = !normal && from != nullptr;
  struct stat st;
  // A source directory gone meanwhile fails its listing next; its mirror
  // stays its owner's.
  const bool examined =
      from != nullptr && fstatat(from->fd, Utf16ToBytes(source_name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  const mode_t bits = !with_bits ? 0 : examined ? st.st_mode & kDirectoryBits : 0700;
  const std::string bytes = Utf16ToBytes(name);
  if (mkdirat(fd_.get(), bytes.c_str(), with_bits ? (bits | 0700) & 01777 : 0777) != 0) {
    return Status::Error(errno, "mkdirat", std::u16string(name));
  }
  UniqueFd made;
  Examination e;
  if (Status status = OpenExamined(fd_.get(), bytes.c_str(), kDirFlags | O_NOFOLLOW, &made, &e); !status.ok()) {
    return status;
  }
  if (native_.place.Elsewhere(e) || !IsEmptyDirectory(made.get())) {
    return Status::Found(Finding::kChanged, "mkdirat", std::u16string(name));
  }
  *number = e.st.stx_ino;
  // Root's mirror of another user's directory is that user's.
  if (examined && !SetOwner(made.get(), {0, st.st_uid, st.st_gid})) {
    return Status::Error(errno, "fchown", std::u16string(name));
  }
  if (!with_bits) return Status();
  if ((bits & 0700) != 0700) *later = bits;
  if ((e.st.stx_mode & 07777) == (bits | 0700)) return Status();  // made so
  if (!SetBits(made.get(), bits | 0700)) return Status::Error(errno, "fchmod", std::u16string(name));
  return Status();
}

Status PosixDirectory::SetOwnBits(uint32_t bits) {
  if (!SetBits(fd_.get(), bits)) return Status::Error(errno, "fchmod");
  return Status();
}

Status PosixDirectory::RenameEntry(std::u16string_view name, uint64_t number, std::u16string_view new_name) {
  return RenameAt(native_, Utf16ToBytes(name), number, Utf16ToBytes(new_name));
}

Status PosixDirectory::SetAccess(std::u16string_view name, uint64_t number, const Access& access, bool bits,
                                 bool owner, bool* changed) {
  return SetAccessAt(native_, Utf16ToBytes(name), number, access, bits, owner, changed);
}

Status PosixDirectory::ReadLink(std::u16string_view name, uint64_t number, LinkTarget* out) {
  return ReadLinkAt(native_, Utf16ToBytes(name), number, out);
}

Status PosixDirectory::MakeLink(std::u16string_view name, const LinkTarget& target, const Access* owner,
                                uint64_t replaced) {
  return MakeLinkAt(native_, Utf16ToBytes(name), target, owner, replaced);
}

Status PosixDirectory::RemoveFile(std::u16string_view name, uint64_t number) {
  const std::string bytes = Utf16ToBytes(name);
  struct stat st;
  if (number != 0 && fstatat(fd_.get(), bytes.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino != number) {
    return Status::Found(Finding::kChanged, "unlinkat", std::u16string(name));
  }
  // The run's own log file, by identity, whatever name it was given by.
  if (IsHeldFile(fd_.get(), bytes.c_str())) return Status::Found(Finding::kRunOwnFile, "unlinkat", std::u16string(name));
  if (unlinkat(fd_.get(), bytes.c_str(), 0) != 0) return Status::Error(errno, "unlinkat", std::u16string(name));
  return Status();
}

Status PosixDirectory::RemoveTemporaryFile(std::u16string_view name) {
  if (!IsTemporaryName(name)) return Status::Error(EINVAL, "unlinkat", std::u16string(name));
  return RemoveOwnTemporary(fd_.get(), Utf16ToBytes(name));
}

bool PosixDirectory::IsLeftover(std::u16string_view name) {
  return IsTemporaryName(name) && IsOwnTemporary(fd_.get(), Utf16ToBytes(name));
}

// The tree's own walk checks every entry against its listing.
Status PosixDirectory::RemoveTree(std::u16string_view name, uint64_t number, Directory* keep) {
  return RemoveTreeAt(native_, name, number, keep);
}

CopyResult PosixDirectory::CopyFileFrom(Directory& source, std::u16string_view source_name, std::u16string_view name,
                                        const CopyOptions& options) {
  const NativeDirectory* from = source.native();
  if (from == nullptr) return {Status::Error(EXDEV, "openat", std::u16string(source_name)), {}};
  return CopyFileAt(from->fd, Utf16ToBytes(source_name), fd_.get(), Utf16ToBytes(name), options);
}

}  // namespace tidemirror::platform
