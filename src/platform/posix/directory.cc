// Directories held open on Linux: every call is relative to the descriptor
// of the directory that listed the entry, and never follows a link.
#include "platform/posix/directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/posix/copy.h"
#include "platform/posix/tree.h"
#include "platform/temporary_name.h"
#include "platform/text.h"

namespace tidemirror::platform {

PosixDirectory::PosixDirectory(UniqueFd fd, const Examination& self)
    : fd_(std::move(fd)), native_{fd_.get(), self.id(), {self.st.stx_mnt_id, self.has_mount_id()}} {}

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
  *out = std::make_unique<PosixDirectory>(std::move(fd), e);
  return Status();
}

Status PosixDirectory::MakeDirectory(std::u16string_view name) {
  if (mkdirat(fd_.get(), Utf16ToBytes(name).c_str(), 0777) != 0) {
    return Status::Error(errno, "mkdirat", std::u16string(name));
  }
  return Status();
}

// Made for its owner alone, then given the source's bits and its owner's:
// never more open than the source at any moment.
Status PosixDirectory::MakeDirectoryFor(std::u16string_view name, Directory& source, std::u16string_view source_name,
                                        bool normal, std::optional<uint32_t>* later) {
  const NativeDirectory* from = source.native();
  if (normal || from == nullptr) return MakeDirectory(name);
  struct stat st;
  // A source directory gone meanwhile fails its listing next; its mirror
  // stays its owner's.
  const mode_t bits = fstatat(from->fd, Utf16ToBytes(source_name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                          ? st.st_mode & 0777
                          : 0700;
  const std::string bytes = Utf16ToBytes(name);
  if (mkdirat(fd_.get(), bytes.c_str(), 0700) != 0) return Status::Error(errno, "mkdirat", std::u16string(name));
  if ((bits & 0700) != 0700) *later = bits;
  UniqueFd made(RetryOnInterrupt([&] { return openat(fd_.get(), bytes.c_str(), kDirFlags | O_NOFOLLOW); }));
  if (!made.valid() || !SetBits(made.get(), bits | 0700)) return Status::Error(errno, "fchmod", std::u16string(name));
  return Status();
}

Status PosixDirectory::SetDirectoryBits(std::u16string_view name, uint32_t bits) {
  UniqueFd dir(RetryOnInterrupt([&] { return openat(fd_.get(), Utf16ToBytes(name).c_str(), kDirFlags | O_NOFOLLOW); }));
  if (!dir.valid() || !SetBits(dir.get(), bits)) return Status::Error(errno, "fchmod", std::u16string(name));
  return Status();
}

Status PosixDirectory::RemoveFile(std::u16string_view name, uint64_t number) {
  const std::string bytes = Utf16ToBytes(name);
  struct stat st;
  if (number != 0 && fstatat(fd_.get(), bytes.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino != number) {
    return Status::Found(Finding::kChanged, "unlinkat", std::u16string(name));
  }
  if (IsHeldFile(fd_.get(), bytes.c_str())) return Status::Error(EBUSY, "unlinkat", std::u16string(name));
  if (unlinkat(fd_.get(), bytes.c_str(), 0) != 0) return Status::Error(errno, "unlinkat", std::u16string(name));
  return Status();
}

Status PosixDirectory::RemoveTemporaryFile(std::u16string_view name) {
  const std::string bytes = Utf16ToBytes(name);
  struct stat st;
  if (!IsTemporaryName(name) || fstatat(fd_.get(), bytes.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    return Status::Error(EINVAL, "unlinkat", std::u16string(name));
  }
  if (unlinkat(fd_.get(), bytes.c_str(), 0) != 0) return Status::Error(errno, "unlinkat", std::u16string(name));
  return Status();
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
