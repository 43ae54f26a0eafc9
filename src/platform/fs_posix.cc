// File-system services on Linux.
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/posix_util.h"
#include "platform/text.h"

namespace tidemirror::platform {

const char16_t kPathSeparator = u'/';

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600;

uint64_t ToFileTime(const timespec& ts) {
  const int64_t seconds = ts.tv_sec + kEpochDifference;
  if (seconds < 0) return 0;
  return static_cast<uint64_t>(seconds) * 10000000u + static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

uint32_t AttributesFromMode(mode_t mode) {
  if (S_ISDIR(mode)) return kAttrDirectory;
  if (S_ISLNK(mode)) return kAttrReparsePoint;
  if (S_ISREG(mode)) return kAttrNormal;
  return kAttrDevice;
}

uint32_t AttributesFromType(unsigned char type) {
  switch (type) {
    case DT_DIR: return kAttrDirectory;
    case DT_LNK: return kAttrReparsePoint;
    case DT_REG: return kAttrNormal;
    default: return kAttrDevice;
  }
}

// "dir/" becomes "dir": with a trailing slash the system would follow a
// link at the end of the path even under O_NOFOLLOW.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

// The listing reads the directory with getdents64 into a buffer of its own:
// one system call brings in the entries of a typical directory at once, and
// no stream or lock stands between the program and the entries.
struct DirectoryReader::Impl {
  static constexpr size_t kBufferSize = 64 * 1024;
  int fd = -1;
  std::unique_ptr<char[]> buffer;
  size_t filled = 0;
  size_t offset = 0;
  const char* entry_name = nullptr;
  std::u16string name;
  uint32_t attributes = 0;
  Status status;
  ~Impl() {
    if (fd >= 0) close(fd);
  }
  // The next record, or null at the end or on failure.
  const dirent64* NextRecord() {
    if (offset >= filled) {
      const ssize_t n = RetryOnInterrupt([&] { return getdents64(fd, buffer.get(), kBufferSize); });
      if (n <= 0) {
        if (n < 0) status = Status::Error(errno, "getdents64");
        return nullptr;
      }
      filled = static_cast<size_t>(n);
      offset = 0;
    }
    const auto* record = reinterpret_cast<const dirent64*>(buffer.get() + offset);
    offset += record->d_reclen;
    return record;
  }
};

DirectoryReader::DirectoryReader() : impl_(new Impl) {}
DirectoryReader::~DirectoryReader() = default;

Status DirectoryReader::Open(const std::u16string& dir, bool follow_link) {
  const std::string path = WithoutTrailingSlash(Utf16ToBytes(dir));
  const int fd = RetryOnInterrupt([&] { return open(path.c_str(), kDirFlags | (follow_link ? 0 : O_NOFOLLOW)); });
  if (fd < 0) return impl_->status = Status::Error(errno, "open", dir);
  impl_->fd = fd;
  impl_->buffer.reset(new char[Impl::kBufferSize]);
  return impl_->status = Status();
}

bool DirectoryReader::Next() {
  if (!impl_->status.ok()) return false;  // failed part way: ended
  const dirent64* record = impl_->NextRecord();
  if (record == nullptr) return false;
  const char* name = record->d_name;
  impl_->entry_name = name;
  impl_->name.clear();
  AppendBytesAsUtf16(name, &impl_->name);
  uint32_t attributes = AttributesFromType(record->d_type);
  if (record->d_type == DT_UNKNOWN) {
    struct stat st;
    if (fstatat(impl_->fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      attributes = AttributesFromMode(st.st_mode);
    } else if (errno == ENOENT) {
      attributes = kAttrDevice;  // gone since it was listed: passed over
    } else {
      // Still there but unknown: a listing without it must not be used.
      impl_->status = Status::Error(errno, "fstatat", impl_->name);
      return false;
    }
  }
  if (name[0] == '.') attributes |= kAttrHidden;
  impl_->attributes = attributes;
  return true;
}

const Status& DirectoryReader::status() const { return impl_->status; }
std::u16string_view DirectoryReader::name() const { return impl_->name; }
uint32_t DirectoryReader::attributes() const { return impl_->attributes; }

bool DirectoryReader::GetFileData(FileData* data) {
  struct stat st;
  if (fstatat(impl_->fd, impl_->entry_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A file that is still there but cannot be examined fails the listing;
    // passed over, its copy in the destination would be deleted.
    if (errno != ENOENT) impl_->status = Status::Error(errno, "fstatat", impl_->name);
    return false;
  }
  if (!S_ISREG(st.st_mode)) return false;  // changed its kind since it was listed
  data->size = static_cast<uint64_t>(st.st_size);
  data->last_write = ToFileTime(st.st_mtim);
  return true;
}

Status ResetFileAttributes(const std::u16string& path) {
  if (chmod(Utf16ToBytes(path).c_str(), 0666 & ~ProcessUmask()) != 0) {
    return Status::Error(errno, "chmod", path);
  }
  return Status();
}

Status RemoveFile(const std::u16string& path) {
  const std::string bytes = Utf16ToBytes(path);
  if (IsHeldFile(AT_FDCWD, bytes.c_str())) return Status::Error(EBUSY, "unlink", path);
  if (unlink(bytes.c_str()) != 0) return Status::Error(errno, "unlink", path);
  return Status();
}

Status MakeDirectory(const std::u16string& path) {
  if (mkdir(Utf16ToBytes(path).c_str(), 0777) != 0) return Status::Error(errno, "mkdir", path);
  return Status();
}

namespace {

// One directory being emptied: its descriptor and its name in its parent.
struct TreeFrame {
  DIR* dir;
  std::string name;
};

bool IsDirectoryEntry(DIR* parent, const dirent* e) {
  if (e->d_type != DT_UNKNOWN) return e->d_type == DT_DIR;
  struct stat st;
  return fstatat(dirfd(parent), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

}  // namespace

// Walks the tree with descriptors relative to their parents (openat with
// O_NOFOLLOW), so that a link met inside, or swapped in meanwhile, is removed
// as a link and never followed. The walk keeps its own stack.
bool RemoveTree(const std::u16string& path) {
  const std::string top = WithoutTrailingSlash(Utf16ToBytes(path));
  const int top_fd = RetryOnInterrupt([&] { return open(top.c_str(), kDirFlags | O_NOFOLLOW); });
  if (top_fd < 0) return false;
  std::vector<TreeFrame> stack;
  DIR* top_dir = fdopendir(top_fd);
  if (top_dir == nullptr) {
    close(top_fd);
    return false;
  }
  stack.push_back({top_dir, {}});
  bool ok = true;
  while (!stack.empty()) {
    DIR* dir = stack.back().dir;
    errno = 0;
    const dirent* e = readdir(dir);
    if (e != nullptr) {
      if (IsDotOrDotDot(e->d_name)) continue;
      if (!IsDirectoryEntry(dir, e)) {
        if (IsHeldFile(dirfd(dir), e->d_name) || unlinkat(dirfd(dir), e->d_name, 0) != 0) ok = false;
        continue;
      }
      const int fd = RetryOnInterrupt([&] { return openat(dirfd(dir), e->d_name, kDirFlags | O_NOFOLLOW); });
      DIR* child = fd >= 0 ? fdopendir(fd) : nullptr;
      if (child == nullptr) {
        if (fd >= 0) close(fd);
        ok = false;
        continue;
      }
      stack.push_back({child, e->d_name});
      continue;
    }
    if (errno != 0) ok = false;
    const std::string name = std::move(stack.back().name);
    closedir(dir);
    stack.pop_back();
    if (!stack.empty() && unlinkat(dirfd(stack.back().dir), name.c_str(), AT_REMOVEDIR) != 0) ok = false;
  }
  return rmdir(top.c_str()) == 0 && ok;
}

bool IsRelativePath(const std::u16string& path) {
  // The root "/" arrives here as "" once its trailing slash is removed.
  return !path.empty() && path[0] != u'/';
}

bool IsExistingDirectory(const std::u16string& path) {
  const std::string bytes = path.empty() ? "/" : Utf16ToBytes(path);
  struct stat st;
  if (stat(bytes.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return false;
    default:
      return true;  // exists, but cannot be examined (access denied, say)
  }
}

bool IsSystemFolder(const std::u16string& path) {
  if (path.empty() || path == u"/") return true;
  if (path[0] != u'/' || path.find(u'/', 1) != std::u16string::npos) return false;
  static const std::array<std::u16string_view, 10> kTopDirectories = {
      u"bin", u"boot", u"dev", u"etc", u"proc", u"run", u"sbin", u"sys", u"usr", u"var"};
  const std::u16string_view name = std::u16string_view(path).substr(1);
  if (name.substr(0, 3) == u"lib") return true;  // lib, lib32, lib64, libx32
  for (const auto& top : kTopDirectories) {
    if (name == top) return true;
  }
  return false;
}

bool SameDirectoryText(std::u16string_view a, std::u16string_view b) {
  return a == b;  // POSIX names are case-sensitive
}

}  // namespace tidemirror::platform
