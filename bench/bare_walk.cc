// The least work a mirror check needs: list every directory of the given
// trees and read each entry's type, size and last-write time, nothing else.
// Prints the totals so that the work cannot be left out.
//
//   bare_walk DIR...
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

struct Totals {
  uint64_t entries = 0;
  uint64_t bytes = 0;
  uint64_t time_sum = 0;
};

void Walk(int dir_fd, Totals* totals) {
  DIR* dir = fdopendir(dir_fd);
  if (dir == nullptr) {
    close(dir_fd);
    return;
  }
  while (const dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    struct stat st;
    if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ++totals->entries;
    totals->bytes += static_cast<uint64_t>(st.st_size);
    totals->time_sum += static_cast<uint64_t>(st.st_mtim.tv_sec);
    if (S_ISDIR(st.st_mode)) {
      const int child = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) Walk(child, totals);
    }
  }
  closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
  Totals totals;
  for (int i = 1; i < argc; ++i) {
    const int fd = open(argv[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "bare_walk: %s: %s\n", argv[i], std::strerror(errno));
      return 1;
    }
    Walk(fd, &totals);
  }
  std::printf("%llu entries, %llu bytes, time sum %llu\n", static_cast<unsigned long long>(totals.entries),
              static_cast<unsigned long long>(totals.bytes), static_cast<unsigned long long>(totals.time_sum));
  return 0;
}
