// The tests of the command-line directories on Windows.
#include "platform/fs.h"

#include <windows.h>
#include <shlwapi.h>

#include "platform/identity_win32.h"
#include "platform/win32_util.h"

namespace tidemirror::platform {

const char16_t kPathSeparator = u'\\';
const bool kCaseInsensitiveNames = true;

bool IsRelativePath(const std::u16string& path) { return PathIsRelativeW(AsWide(path)) != FALSE; }

// A directory longer than a Win32 path is examined in the "\\?\" form, which
// has no such limit; its messages still show it as typed.
bool IsExistingDirectory(const std::u16string& typed) {
  const std::u16string path = OpenablePath(typed);
  const DWORD attributes = GetFileAttributesW(AsWide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_NOT_READY:
      case ERROR_BAD_NETPATH:
      case ERROR_BAD_NET_NAME:
      case ERROR_INVALID_NAME:
      case ERROR_BAD_PATHNAME:
        return false;
      default:
        return true;  // there, but not to be examined (access denied, say)
    }
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // A link or junction counts only when its target can be opened.
  const FileHandle target(CreateFileW(AsWide(path), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return target.valid();
}

bool IsSystemFolder(const std::u16string& path) {
  return PathIsSystemFolderW(AsWide(OpenablePath(path)), 0) != FALSE;
}

bool SameDirectoryText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace tidemirror::platform
