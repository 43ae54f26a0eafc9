// The tests of the command-line directories on Linux.
#include "platform/fs.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/directory.h"
#include "platform/text.h"

namespace tidemirror::platform {

const char16_t kPathSeparator = u'/';
const bool kCaseInsensitiveNames = false;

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

// Judged by what the path names, whatever its spelling.
bool IsSystemFolder(const std::u16string& path) {
  std::unique_ptr<Directory> dir;
  return OpenDirectoryPath(path, &dir).ok() && IsProtectedDirectory(*dir);
}

bool SameDirectoryText(std::u16string_view a, std::u16string_view b) {
  return a == b;  // POSIX names are case-sensitive
}

}  // namespace tidemirror::platform
