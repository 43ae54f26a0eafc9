// The file system of Linux: the tests of the command-line directories,
// their opening, overlap and protection.
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/directory.h"
#include "platform/posix/file_system_kind.h"
#include "platform/posix/overlap.h"
#include "platform/posix/traits.h"
#include "platform/posix/tree_watch.h"
#include "platform/text.h"

namespace tidemirror::platform {

const char16_t kPathSeparator = u'/';

namespace {

// The directories no mirror may be made into: the root, and those at the
// top of the root file system that the system needs, each as the path
// resolves now (a link such as /lib -> usr/lib stands for its target).
std::vector<FileId> ProtectedIds() {
  std::vector<std::string> paths = {"/"};
  for (const char* name : {"bin", "boot", "dev", "etc", "home", "media", "mnt", "opt", "proc", "root", "run", "sbin",
                           "srv", "sys", "tmp", "usr", "var"}) {
    paths.push_back(std::string("/") + name);
  }
  if (DIR* root = opendir("/")) {
    while (const dirent* e = readdir(root)) {
      if (std::string_view(e->d_name).starts_with("lib")) paths.push_back(std::string("/") + e->d_name);
    }
    closedir(root);
  }
  std::vector<FileId> ids;
  for (const std::string& path : paths) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      ids.push_back({static_cast<uint64_t>(st.st_dev), 0, st.st_ino});
    }
  }
  return ids;
}

// The descriptors open now, counted in /proc/self/fd (its own among
// them); 0 where it cannot be read.
size_t OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  size_t count = 0;
  while (const dirent* e = readdir(dir)) count += e->d_name[0] != '.';
  closedir(dir);
  return count;
}

// Whether a failure to examine a path says that nothing is there.
bool Missing(int error) { return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP; }

class PosixFileSystem final : public FileSystem {
 public:
  // The root "/" arrives as "" once its trailing slash is removed.
  bool IsRelativePath(const std::u16string& path) const override { return !path.empty() && path[0] != u'/'; }

  bool IsExistingDirectory(const std::u16string& path) override {
    struct stat st;
    if (stat(Bytes(path).c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    return !Missing(errno);  // exists, but cannot be examined (access denied, say)
  }

  bool IsExistingEntry(const std::u16string& path) override {
    struct stat st;
    return stat(Bytes(path).c_str(), &st) == 0 || !Missing(errno);
  }

  // Judged by what the path names, whatever its spelling.
  bool IsSystemFolder(const std::u16string& path) override {
    std::unique_ptr<Directory> dir;
    return OpenDirectoryPath(path, &dir).ok() && IsProtectedDirectory(*dir);
  }

  bool SameDirectoryText(std::u16string_view a, std::u16string_view b) const override {
    return a == b;  // POSIX names are case-sensitive
  }

  Status OpenDirectoryPath(const std::u16string& path, std::unique_ptr<Directory>* out) override {
    UniqueFd fd;
    Examination e;
    if (Status status = OpenExamined(AT_FDCWD, Bytes(path).c_str(), kDirFlags, &fd, &e); !status.ok()) return status;
    *out = std::make_unique<PosixDirectory>(std::move(fd), e);
    return Status();
  }

  Status TreesOverlap(Directory& a, Directory& b, bool* overlap) override {
    *overlap = true;
    if (a.native() == nullptr || b.native() == nullptr) return Status::Error(EXDEV, "TreesOverlap");
    return OverlapAt(*a.native(), *b.native(), overlap);
  }

  bool IsProtectedDirectory(const Directory& dir) override {
    for (const FileId& id : ProtectedIds()) {
      if (id == dir.id()) return true;
    }
    return false;
  }

  bool FindsNamesInAnyCase() const override { return false; }

  DestinationTraits TraitsOf(Directory& dir, bool look_only) override {
    return dir.native() == nullptr ? DestinationTraits{} : TraitsAt(*dir.native(), look_only);
  }
  bool IsRemote(const Directory& dir) override { return dir.native() != nullptr && KindOf(*dir.native()).network; }

  // The soft limit on descriptors less those open already.
  size_t HandleBudget() const override {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    const size_t open = OpenDescriptors();
    return limit.rlim_cur > open ? static_cast<size_t>(limit.rlim_cur) - open : 0;
  }

  Status WatchTree(Directory& top, std::unique_ptr<TreeWatch>* out) override {
    if (top.native() == nullptr) return Status::Error(EXDEV, "WatchTree");
    return WatchTreeWithInotify(top.native()->fd, out);
  }

 private:
  static std::string Bytes(const std::u16string& path) { return path.empty() ? "/" : Utf16ToBytes(path); }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static PosixFileSystem system;
  return system;
}

}  // namespace tidemirror::platform
