/*
 * Reads two process-wide settings and writes whole buffers to a descriptor; the functions share no
 * state.
 */
#include "platform/posix_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace tidemirror::platform {

mode_t ProcessUmask() {
  static const mode_t mask = [] {
    // umask() tells the mask only by replacing it, so the old one is put back at once; the static
    // limits this to the first call.
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After a short write the loop goes on behind the bytes taken: 3 of 10 written leaves 7.
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string IcuLocaleId(const char* category_variable) {
  std::string value;
  for (const char* name : {"LC_ALL", category_variable, "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != 0) {
      value = v;
      break;
    }
  }
  // "de_DE.UTF-8" becomes "de_DE"; ".UTF-8" becomes empty and so takes the default below.
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return "en_US_POSIX";
  return value;
}

}  // namespace tidemirror::platform
