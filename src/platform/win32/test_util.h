// Helpers for the Windows tests: a temporary directory that removes itself,
// and small file operations that do not go through the code under test.
#ifndef TIDEMIRROR_PLATFORM_WIN32_TEST_UTIL_H_
#define TIDEMIRROR_PLATFORM_WIN32_TEST_UTIL_H_

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/win32/util.h"

namespace tidemirror::platform::testing {

inline bool PathExists(const std::u16string& path) {
  return GetFileAttributesW(AsWide(path)) != INVALID_FILE_ATTRIBUTES;
}

inline DWORD Attributes(const std::u16string& path) { return GetFileAttributesW(AsWide(path)); }

// Creates (or empties) a file with `bytes`; true on success.
inline bool WriteBytes(const std::u16string& path, std::string_view bytes) {
  const FileHandle file(
      CreateFileW(AsWide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.valid() && WriteAllBytes(file.get(), bytes.data(), bytes.size());
}

inline std::string ReadBytes(const std::u16string& path) {
  const FileHandle file(CreateFileW(AsWide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  std::string bytes;
  if (!file.valid()) return bytes;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  return bytes;
}

inline bool SetLastWrite(const std::u16string& path, uint64_t time) {
  const FileHandle file(CreateFileW(AsWide(path), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(time);
  ft.dwHighDateTime = static_cast<DWORD>(time >> 32);
  return file.valid() && SetFileTime(file.get(), nullptr, nullptr, &ft);
}

// Deletes a tree by hand, clearing attributes on the way; links are removed
// as entries and never entered.
inline void DeleteTreeByHand(const std::u16string& dir) {
  WIN32_FIND_DATAW data;
  const FindHandle search(FindFirstFileW(AsWide(dir + u"\\*"), &data));
  if (search.valid()) {
    do {
      const std::u16string name = FromWide(data.cFileName);
      if (name == u"." || name == u"..") continue;
      const std::u16string path = dir + u"\\" + name;
      SetFileAttributesW(AsWide(path), FILE_ATTRIBUTE_NORMAL);
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if (!RemoveDirectoryW(AsWide(path))) DeleteFileW(AsWide(path));
      } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        DeleteTreeByHand(path);
      } else {
        DeleteFileW(AsWide(path));
      }
    } while (FindNextFileW(search.get(), &data));
  }
  SetFileAttributesW(AsWide(dir), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryW(AsWide(dir));
}

// Under Wine, the directory of what the test set-up made on the host
// (tests/win32/make_host_fixture.sh); empty elsewhere.
inline std::u16string HostFixture() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"TIDEMIRROR_TEST_HOST_FIXTURE", path, MAX_PATH);
  return n > 0 && n < MAX_PATH ? FromWide(path, n) : std::u16string();
}

// A new directory under the system's temporary directory, deleted with
// everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    std::u16string root = FromWide(base, n);
    if (!root.empty() && root.back() == u'\\') root.pop_back();
    for (unsigned i = 0; i < 1000 && path_.empty(); ++i) {
      const std::u16string candidate = root + u"\\tidemirror-test-" +
                                       FromWide(std::to_wstring(GetCurrentProcessId()).c_str()) + u"-" +
                                       FromWide(std::to_wstring(i).c_str());
      if (CreateDirectoryW(AsWide(candidate), nullptr)) path_ = candidate;
    }
  }
  ~TempDir() { DeleteTreeByHand(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory without a trailing backslash.
  const std::u16string& path() const { return path_; }
  std::u16string operator/(std::u16string_view name) const { return path_ + u"\\" + std::u16string(name); }

 private:
  std::u16string path_;
};

}  // namespace tidemirror::platform::testing

#endif  // TIDEMIRROR_PLATFORM_WIN32_TEST_UTIL_H_
