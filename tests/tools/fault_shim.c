/* Fault injection for the end-to-end tests, loaded with LD_PRELOAD.
 *
 * The program under test has no hooks of its own; this library stands
 * between it and the C library and, when a given call meets a given path,
 * fails the call or runs a shell command just before or just after it. That
 * turns races (a file deleted between listing and copy, a directory removed
 * before it is entered, a run killed in the middle of a copy) and rare
 * errors (EIO from readdir) into deterministic events.
 *
 * TIDEMIRROR_FAULTS holds one rule per line, fields separated by tabs:
 *   CALL  WHEN  PATH  ACTION  ARGUMENT
 * CALL is one of open, readdir (readdir or getdents64, whichever the program
 * reads a directory with), fstatat (fstatat or statx), unlink, rmdir, mkdir,
 * rename, read, write, copy_file_range, futimens, fchmod; WHEN is "before" or
 * "after"; PATH is the absolute path the call acts on (for calls on a
 * descriptor, the path the descriptor was opened with; for copy_file_range
 * and rename, either end), and may hold the wildcards of fnmatch (the
 * program's temporary files have names of their own); ACTION is
 * "fail" with an errno number, or "run" with a shell command. A rule fires
 * once, at the first call that matches, or at the Nth when CALL is written
 * as name#N. Each firing appends the rule's number to the file named by
 * TIDEMIRROR_FAULTS_FIRED, so that a test can tell a rule that never met its
 * call (the program changed how it works) from one that did.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kMaxRules = 16, kMaxPath = 8192 };

struct Rule {
  char call[32];
  int skip; /* matching calls to let pass before firing */
  int after;
  char path[kMaxPath];
  int fail_errno; /* 0: run `command` instead */
  char command[1024];
  int fired;
};

static struct Rule rules[kMaxRules];
static int rule_count;
static char fired_file[kMaxPath];
static __thread int busy; /* no rules inside the shim's own calls */
/* The program calls from several threads; the rules fire once each. */
static pthread_mutex_t rules_mutex = PTHREAD_MUTEX_INITIALIZER;

static void LoadRules(void) __attribute__((constructor));
static void LoadRules(void) {
  const char* text = getenv("TIDEMIRROR_FAULTS");
  const char* fired = getenv("TIDEMIRROR_FAULTS_FIRED");
  if (fired != NULL) snprintf(fired_file, sizeof fired_file, "%s", fired);
  while (text != NULL && *text != 0 && rule_count < kMaxRules) {
    const char* end = strchr(text, '\n');
    size_t len = end != NULL ? (size_t)(end - text) : strlen(text);
    char line[kMaxPath + 1200];
    if (len >= sizeof line) len = sizeof line - 1;
    memcpy(line, text, len);
    line[len] = 0;
    char* save = NULL;
    char* call = strtok_r(line, "\t", &save);
    char* when = strtok_r(NULL, "\t", &save);
    char* path = strtok_r(NULL, "\t", &save);
    char* action = strtok_r(NULL, "\t", &save);
    char* argument = strtok_r(NULL, "", &save);
    if (call != NULL && when != NULL && path != NULL && action != NULL && argument != NULL) {
      struct Rule* r = &rules[rule_count++];
      char* count = strchr(call, '#');
      if (count != NULL) {
        *count = 0;
        r->skip = atoi(count + 1) - 1;
      }
      snprintf(r->call, sizeof r->call, "%s", call);
      r->after = strcmp(when, "after") == 0;
      snprintf(r->path, sizeof r->path, "%s", path);
      if (strcmp(action, "fail") == 0) {
        r->fail_errno = atoi(argument);
      } else {
        snprintf(r->command, sizeof r->command, "%s", argument);
      }
    }
    text = end != NULL ? end + 1 : NULL;
  }
  /* The commands the rules run are not to be shimmed themselves. */
  unsetenv("LD_PRELOAD");
  unsetenv("TIDEMIRROR_FAULTS");
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static void NoteFired(int index) {
  if (fired_file[0] == 0) return;
  int fd = REAL(open)(fired_file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char text[16];
  int n = snprintf(text, sizeof text, "%d\n", index);
  if (REAL(write)(fd, text, (size_t)n) < 0) { /* the test will see the rule as not fired */ }
  REAL(close)(fd);
}

static void StripSlashes(char* path) {
  size_t n = strlen(path);
  while (n > 1 && path[n - 1] == '/') path[--n] = 0;
}

static void FdPath(int fd, char* out) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = REAL(readlink)(link, out, kMaxPath - 1);
  out[n > 0 ? n : 0] = 0;
}

/* The path a call on (dirfd, name) acts on. */
static void AtPath(int dirfd, const char* name, char* out) {
  if (name[0] == '/' || dirfd == AT_FDCWD) {
    snprintf(out, kMaxPath, "%s", name);
  } else {
    char dir[kMaxPath];
    FdPath(dirfd, dir);
    snprintf(out, kMaxPath, "%.4000s/%.4000s", dir, name);
  }
  StripSlashes(out);
}

/* Applies the first unfired rule for (call, when) whose path is one of the
 * given ones. Returns the errno to fail with, or 0. */
static int Apply(const char* call, int after, const char* path, const char* other) {
  if (busy || rule_count == 0) return 0;
  pthread_mutex_lock(&rules_mutex);
  for (int i = 0; i < rule_count; ++i) {
    struct Rule* r = &rules[i];
    if (r->fired || r->after != after || strcmp(r->call, call) != 0) continue;
    if (fnmatch(r->path, path, 0) != 0 && (other == NULL || fnmatch(r->path, other, 0) != 0)) continue;
    if (r->skip > 0) {
      --r->skip;
      continue;
    }
    r->fired = 1;
    busy = 1;
    NoteFired(i);
    int result = r->fail_errno;
    if (result == 0 && system(r->command) != 0) fprintf(stderr, "fault shim: command failed: %s\n", r->command);
    busy = 0;
    pthread_mutex_unlock(&rules_mutex);
    return after ? 0 : result;
  }
  pthread_mutex_unlock(&rules_mutex);
  return 0;
}

static int ApplyFd(const char* call, int after, int fd) {
  if (busy || rule_count == 0) return 0;
  char path[kMaxPath];
  FdPath(fd, path);
  return Apply(call, after, path, NULL);
}

#define FAIL_IF(e, value)   \
  do {                      \
    const int failure = (e); \
    if (failure != 0) {     \
      errno = failure;      \
      return (value);       \
    }                       \
  } while (0)

static int OpenAt(int dirfd, const char* name, int flags, mode_t mode, int use_at) {
  char path[kMaxPath];
  AtPath(dirfd, name, path);
  FAIL_IF(Apply("open", 0, path, NULL), -1);
  int fd = use_at ? REAL(openat)(dirfd, name, flags, mode) : REAL(open)(name, flags, mode);
  int saved = errno;
  Apply("open", 1, path, NULL);
  errno = saved;
  return fd;
}

static mode_t ModeArgument(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char* name, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArgument(flags, ap);
  va_end(ap);
  return OpenAt(AT_FDCWD, name, flags, mode, 0);
}

int open64(const char* name, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArgument(flags, ap);
  va_end(ap);
  return OpenAt(AT_FDCWD, name, flags, mode, 0);
}

int openat(int dirfd, const char* name, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArgument(flags, ap);
  va_end(ap);
  return OpenAt(dirfd, name, flags, mode, 1);
}

int openat64(int dirfd, const char* name, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArgument(flags, ap);
  va_end(ap);
  return OpenAt(dirfd, name, flags, mode, 1);
}

struct dirent* readdir(DIR* dir) {
  FAIL_IF(ApplyFd("readdir", 0, dirfd(dir)), NULL);
  struct dirent* e = REAL(readdir)(dir);
  int saved = errno;
  ApplyFd("readdir", 1, dirfd(dir));
  errno = saved;
  return e;
}

struct dirent64* readdir64(DIR* dir) {
  FAIL_IF(ApplyFd("readdir", 0, dirfd(dir)), NULL);
  struct dirent64* e = REAL(readdir64)(dir);
  int saved = errno;
  ApplyFd("readdir", 1, dirfd(dir));
  errno = saved;
  return e;
}

/* Listings read by the system call itself come under "readdir" too. */
ssize_t getdents64(int fd, void* buffer, size_t size) {
  FAIL_IF(ApplyFd("readdir", 0, fd), -1);
  ssize_t n = REAL(getdents64)(fd, buffer, size);
  int saved = errno;
  ApplyFd("readdir", 1, fd);
  errno = saved;
  return n;
}

/* A call on one path: before rule, the call, after rule. */
#define PATH_CALL(call_name, path, invoke) \
  do {                                     \
    FAIL_IF(Apply(call_name, 0, path, NULL), -1); \
    int result = (invoke);                 \
    int saved = errno;                     \
    Apply(call_name, 1, path, NULL);       \
    errno = saved;                         \
    return result;                         \
  } while (0)

int fstatat(int dirfd, const char* name, struct stat* st, int flags) {
  char path[kMaxPath];
  if (busy || rule_count == 0) return REAL(fstatat)(dirfd, name, st, flags);
  AtPath(dirfd, name, path);
  PATH_CALL("fstatat", path, REAL(fstatat)(dirfd, name, st, flags));
}

int fstatat64(int dirfd, const char* name, struct stat64* st, int flags) {
  char path[kMaxPath];
  if (busy || rule_count == 0) return REAL(fstatat64)(dirfd, name, st, flags);
  AtPath(dirfd, name, path);
  PATH_CALL("fstatat", path, REAL(fstatat64)(dirfd, name, st, flags));
}

int unlink(const char* name) {
  char path[kMaxPath];
  AtPath(AT_FDCWD, name, path);
  PATH_CALL("unlink", path, REAL(unlink)(name));
}

int rmdir(const char* name) {
  char path[kMaxPath];
  AtPath(AT_FDCWD, name, path);
  PATH_CALL("rmdir", path, REAL(rmdir)(name));
}

int unlinkat(int dirfd, const char* name, int flags) {
  char path[kMaxPath];
  AtPath(dirfd, name, path);
  PATH_CALL((flags & AT_REMOVEDIR) != 0 ? "rmdir" : "unlink", path, REAL(unlinkat)(dirfd, name, flags));
}

int mkdir(const char* name, mode_t mode) {
  char path[kMaxPath];
  AtPath(AT_FDCWD, name, path);
  PATH_CALL("mkdir", path, REAL(mkdir)(name, mode));
}

int mkdirat(int dirfd, const char* name, mode_t mode) {
  char path[kMaxPath];
  AtPath(dirfd, name, path);
  PATH_CALL("mkdir", path, REAL(mkdirat)(dirfd, name, mode));
}

int statx(int dirfd, const char* name, int flags, unsigned mask, struct statx* st) {
  char path[kMaxPath];
  if (busy || rule_count == 0) return REAL(statx)(dirfd, name, flags, mask, st);
  AtPath(dirfd, name, path);
  PATH_CALL("fstatat", path, REAL(statx)(dirfd, name, flags, mask, st));
}

/* A rename matches by either of its paths. */
int renameat(int old_dirfd, const char* old_name, int new_dirfd, const char* new_name) {
  char old_path[kMaxPath], new_path[kMaxPath];
  if (busy || rule_count == 0) return REAL(renameat)(old_dirfd, old_name, new_dirfd, new_name);
  AtPath(old_dirfd, old_name, old_path);
  AtPath(new_dirfd, new_name, new_path);
  FAIL_IF(Apply("rename", 0, new_path, old_path), -1);
  int result = REAL(renameat)(old_dirfd, old_name, new_dirfd, new_name);
  int saved = errno;
  Apply("rename", 1, new_path, old_path);
  errno = saved;
  return result;
}

/* A call on one descriptor. */
#define FD_CALL(call_name, fd, type, invoke) \
  do {                                       \
    FAIL_IF(ApplyFd(call_name, 0, fd), -1);  \
    type result = (invoke);                  \
    int saved = errno;                       \
    ApplyFd(call_name, 1, fd);               \
    errno = saved;                           \
    return result;                           \
  } while (0)

ssize_t read(int fd, void* buffer, size_t size) { FD_CALL("read", fd, ssize_t, REAL(read)(fd, buffer, size)); }

ssize_t write(int fd, const void* buffer, size_t size) {
  FD_CALL("write", fd, ssize_t, REAL(write)(fd, buffer, size));
}

int futimens(int fd, const struct timespec times[2]) { FD_CALL("futimens", fd, int, REAL(futimens)(fd, times)); }

int fchmod(int fd, mode_t mode) { FD_CALL("fchmod", fd, int, REAL(fchmod)(fd, mode)); }

ssize_t copy_file_range(int in, off64_t* in_offset, int out, off64_t* out_offset, size_t size, unsigned flags) {
  if (busy || rule_count == 0) return REAL(copy_file_range)(in, in_offset, out, out_offset, size, flags);
  char in_path[kMaxPath], out_path[kMaxPath];
  FdPath(in, in_path);
  FdPath(out, out_path);
  FAIL_IF(Apply("copy_file_range", 0, out_path, in_path), -1);
  ssize_t result = REAL(copy_file_range)(in, in_offset, out, out_offset, size, flags);
  int saved = errno;
  Apply("copy_file_range", 1, out_path, in_path);
  errno = saved;
  return result;
}
