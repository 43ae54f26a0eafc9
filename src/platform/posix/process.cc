#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/posix/util.h"
#include "platform/process.h"
#include "platform/text.h"

namespace tidemirror::platform {

void InitializeProcess() {
  // A display that has gone away must show as a failed write, not kill us.
  signal(SIGPIPE, SIG_IGN);
  // So must a file beyond the size limit of the process: one failed copy.
  signal(SIGXFSZ, SIG_IGN);
  // Keep descriptors 0 to 2 taken, so that no file the program opens can
  // become its standard output. A closed standard output stays unwritable.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int opened = open("/dev/null", O_RDONLY);
      if (opened >= 0 && opened != fd) close(opened);
    }
  }
  // Deep trees are deleted with one descriptor per level.
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  ProcessUmask();
  // The name lists of a large directory are tens of MiB, built and freed
  // again for every directory. Keeping freed memory in the heap for the
  // next list, instead of handing it back to the system and taking it anew,
  // spares a page fault for every 4 KiB of it.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

std::vector<std::u16string> ProgramArguments(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != 0) args.push_back(BytesToUtf16(argv[i]));  // as on Windows: never empty
  }
  return args;
}

std::u16string ProgramFilePath() {
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return u"tidemirror";
  path.resize(static_cast<size_t>(n));
  return BytesToUtf16(path);
}

void KeepSystemAwake() {}  // no such request here

std::chrono::nanoseconds ThreadCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::chrono::nanoseconds ThreadCpuTimeGrain() {
  timespec grain{0, 1};
  clock_getres(CLOCK_THREAD_CPUTIME_ID, &grain);
  return std::chrono::seconds(grain.tv_sec) + std::chrono::nanoseconds(grain.tv_nsec);
}

}  // namespace tidemirror::platform
