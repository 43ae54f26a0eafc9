// What the file-system services share, and the tests applied to the two
// directories named on the command line. The work on the trees themselves
// goes through directory.h.
#ifndef TIDEMIRROR_PLATFORM_FS_H_
#define TIDEMIRROR_PLATFORM_FS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace tidemirror::platform {

// The separator between directory names ('\' on Windows, '/' elsewhere).
// Directory paths handed around end with it.
extern const char16_t kPathSeparator;

// Whether the system finds an entry by any letter case of its name
// (Windows). Elsewhere only the exact spelling names an entry.
extern const bool kCaseInsensitiveNames;

// Attribute bits in the Windows encoding. Other systems synthesise the bits
// the mirror needs from what their listing reports.
enum FileAttribute : uint32_t {
  kAttrReadOnly = 0x1,
  kAttrHidden = 0x2,
  kAttrSystem = 0x4,
  kAttrDirectory = 0x10,
  kAttrDevice = 0x40,
  kAttrNormal = 0x80,
  kAttrTemporary = 0x100,
  kAttrSparseFile = 0x200,
  kAttrReparsePoint = 0x400,
  kAttrOffline = 0x1000,
};

// Size and last-write time of a file. The time counts 100-ns intervals since
// 1601-01-01 UTC on every system.
struct FileData {
  uint64_t size = 0;
  uint64_t last_write = 0;
};

// Tests on the directories named on the command line (paths without their
// trailing separator).
bool IsRelativePath(const std::u16string& path);
bool IsExistingDirectory(const std::u16string& path);
bool IsSystemFolder(const std::u16string& path);
// Whether two such paths name the same directory by their text.
bool SameDirectoryText(std::u16string_view a, std::u16string_view b);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_FS_H_
