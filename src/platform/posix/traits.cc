// What a destination directory on Linux keeps, by its file system's type
// and, where the type does not tell, by a probe once per file system.
#include "platform/posix/traits.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/posix/mounts.h"
#include "platform/temporary_name.h"
#include "platform/text.h"

namespace tidemirror::platform {
namespace {

// statfs types (linux/magic.h).
constexpr unsigned long kExt4 = 0xEF53, kXfs = 0x58465342, kBtrfs = 0x9123683E, kTmpfs = 0x01021994,
                        kF2fs = 0xF2F52010, kBcachefs = 0xCA451A4E, kReiserfs = 0x52654973, kNilfs = 0x3434,
                        kOverlay = 0x794C7630, kRamfs = 0x858458F6, kSquashfs = 0x73717368, kJfs = 0x3153464A,
                        kMsdos = 0x4D44, kExfat = 0x2011BAB0, kNtfs = 0x5346544E, kNtfs3 = 0x7366746E,
                        kFuse = 0x65735546;

// A file system's traits as found, and those learned since.
struct Known {
  TypeTraits type;
  std::optional<bool> names_apart;  // the probe's answer; none while it cannot tell
  bool bits_held = true, owners_held = true;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<uint64_t, Known> by_device;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// The name with its ASCII letters in the other case; empty when it has
// none. Every file system that ignores letter case ignores it for these.
std::string OtherCase(std::string_view name) {
  std::string other(name);
  bool changed = false;
  for (char& c : other) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
      changed = true;
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
      changed = true;
    }
  }
  return changed ? other : std::string();
}

// Looks `name`, known to be there, up in the other case in `fd`. `listed`
// holds the names of the directory read so far, all of them if `whole`.
// A file system in user space may give one file another number for each
// spelling it was looked up by, so the numbers do not tell; what is listed
// does.
ProbeAnswer LookUpOtherCase(int fd, const std::string& name, const std::unordered_set<std::string>& listed,
                            bool whole) {
  const std::string other = OtherCase(name);
  if (other.empty()) return ProbeAnswer::kUnknown;
  if (listed.contains(other)) return ProbeAnswer::kApart;  // both are there
  struct stat a, b;
  if (fstatat(fd, other.c_str(), &b, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? ProbeAnswer::kApart : ProbeAnswer::kUnknown;
  }
  if (whole) return ProbeAnswer::kOneName;
  // The other spelling may be among the names not read: only an entry
  // alike in kind, size and time counts as the same one.
  if (fstatat(fd, name.c_str(), &a, AT_SYMLINK_NOFOLLOW) != 0) return ProbeAnswer::kUnknown;
  const bool alike = (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_size == b.st_size &&
                     a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
  return alike ? ProbeAnswer::kOneName : ProbeAnswer::kApart;
}

// The names of the directory itself, read through a descriptor of its own
// (the directory's may be in use), up to a few thousand.
ProbeAnswer ProbeListedNames(int dir_fd) {
  constexpr size_t kMostNames = 4096;
  UniqueFd fd(RetryOnInterrupt([&] { return openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd.valid()) return ProbeAnswer::kUnknown;
  std::unordered_set<std::string> listed;
  alignas(dirent64) char buffer[8192];
  bool whole = false;
  while (listed.size() < kMostNames) {
    const ssize_t n = RetryOnInterrupt([&] { return getdents64(fd.get(), buffer, sizeof buffer); });
    if (n < 0) return ProbeAnswer::kUnknown;
    if (n == 0) {
      whole = true;
      break;
    }
    for (ssize_t offset = 0; offset < n;) {
      const auto* record = reinterpret_cast<const dirent64*>(buffer + offset);
      offset += record->d_reclen;
      if (!IsDotOrDotDot(record->d_name)) listed.emplace(record->d_name);
    }
  }
  for (const std::string& name : listed) {
    if (const ProbeAnswer answer = LookUpOtherCase(dir_fd, name, listed, whole); answer != ProbeAnswer::kUnknown) {
      return answer;
    }
  }
  return ProbeAnswer::kUnknown;
}

// The directory's own name in its parent, where both lie on one file
// system.
ProbeAnswer ProbeOwnName(const NativeDirectory& dir) {
  const NativeDirectory* parent = dir.parent ? dir.parent->native() : nullptr;
  if (parent == nullptr || parent->id.volume != dir.id.volume || dir.name.empty()) return ProbeAnswer::kUnknown;
  return LookUpOtherCase(parent->fd, dir.name, {dir.name}, false);
}

// A file made for the purpose, of a temporary name (which has letters),
// and deleted at once.
ProbeAnswer ProbeWithFile(int dir_fd) {
  const std::string name = Utf16ToBytes(MakeTemporaryName(static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15u));
  UniqueFd fd(RetryOnInterrupt(
      [&] { return openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); }));
  if (!fd.valid()) return ProbeAnswer::kUnknown;
  fd.reset();
  const ProbeAnswer answer = LookUpOtherCase(dir_fd, name, {name}, true);
  unlinkat(dir_fd, name.c_str(), 0);
  return answer;
}

bool IsCasefolded(int fd) {
  unsigned int flags = 0;  // the ioctl's value is an int, whatever its name says
  return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
}

Known FindKnown(const NativeDirectory& dir) {
  struct statfs fs;
  const unsigned long magic = fstatfs(dir.fd, &fs) == 0 ? static_cast<unsigned long>(fs.f_type) : 0;
  Known known;
  known.type = TraitsOfType(magic, magic == kFuse ? FileSystemTypeOf(dir.fd) : std::string());
  if (!known.type.probe) known.names_apart = known.type.names_apart;
  return known;
}

}  // namespace

TypeTraits TraitsOfType(unsigned long magic, std::string_view type) {
  TypeTraits t;
  switch (magic) {
    case kExt4:
    case kF2fs:
    case kTmpfs:
    case kBcachefs:
      t.casefold = true;
      [[fallthrough]];
    case kXfs:
    case kBtrfs:
    case kReiserfs:
    case kNilfs:
    case kOverlay:
    case kRamfs:
    case kSquashfs:
    case kJfs:
      t.names_apart = t.bits = true;
      return t;
    case kMsdos:
    case kExfat:
      return t;
    case kNtfs:
    case kNtfs3:
      t.probe = true;
      return t;
    case kFuse:
      // NTFS, exFAT and FAT in user space hold no bits; those on a block
      // device are of these.
      t.probe = type != "fuse.sshfs";
      t.names_apart = !t.probe;
      t.bits = type != "fuseblk" && type != "fuse" && type != "fuse.fusefat" && !type.starts_with("fuse.exfat") &&
               !type.starts_with("fuse.ntfs");
      return t;
    default:
      // Network and other file systems: what the far side keeps.
      t.probe = true;
      t.bits = true;
      return t;
  }
}

ProbeAnswer ProbeNamesApart(const NativeDirectory& dir, bool look_only) {
  ProbeAnswer answer = ProbeListedNames(dir.fd);
  if (answer == ProbeAnswer::kUnknown) answer = ProbeOwnName(dir);
  if (answer == ProbeAnswer::kUnknown && !look_only) answer = ProbeWithFile(dir.fd);
  return answer;
}

// Kept for the life of the process: a watching run that outlives a
// mount would keep its first answer for a device number given out anew.
DestinationTraits TraitsAt(const NativeDirectory& dir, bool look_only) {
  Registry& registry = TheRegistry();
  std::optional<Known> known;
  {
    std::lock_guard lock(registry.mutex);
    if (const auto it = registry.by_device.find(dir.id.volume); it != registry.by_device.end()) known = it->second;
  }
  if (!known) {
    const Known fresh = FindKnown(dir);
    std::lock_guard lock(registry.mutex);
    known = registry.by_device.try_emplace(dir.id.volume, fresh).first->second;
  }
  if (!known->names_apart) {  // for the probe to tell, and not told yet
    if (const ProbeAnswer answer = ProbeNamesApart(dir, look_only); answer != ProbeAnswer::kUnknown) {
      known->names_apart = answer == ProbeAnswer::kApart;
      std::lock_guard lock(registry.mutex);
      registry.by_device[dir.id.volume].names_apart = known->names_apart;
    }
  }
  DestinationTraits traits;
  // Where it cannot be told, the names are one: a second spelling is then
  // reported, never copied over the first.
  traits.names_apart = known->names_apart.value_or(false) && !(known->type.casefold && IsCasefolded(dir.fd));
  traits.bits = known->type.bits && known->bits_held;
  traits.owners = traits.bits && known->owners_held && MayChangeOwners();
  return traits;
}

bool MayChangeOwners() {
  static const bool may = [] {
    if (geteuid() == 0) return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    return syscall(SYS_capget, &header, data) == 0 && (data[0].effective & (1u << CAP_CHOWN)) != 0;
  }();
  return may;
}

void NoteBitsNotHeld(uint64_t device) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  if (const auto it = registry.by_device.find(device); it != registry.by_device.end()) it->second.bits_held = false;
}

void NoteOwnersNotHeld(uint64_t device) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  if (const auto it = registry.by_device.find(device); it != registry.by_device.end()) it->second.owners_held = false;
}

}  // namespace tidemirror::platform
