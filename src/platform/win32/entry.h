// Opening and deleting the entries of open directories on Windows: the
// entry opened is the one listed, never something a link there leads to,
// which under Wine takes a check of its own.
#ifndef TIDEMIRROR_PLATFORM_WIN32_ENTRY_H_
#define TIDEMIRROR_PLATFORM_WIN32_ENTRY_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "platform/win32/nt_file.h"

namespace tidemirror::platform {

// Opens the entry `name` of `dir` itself: a link or junction there is opened
// as such and never followed. Gives its attributes as the handle has them.
// When `number` is not 0, the entry opened must be the one the listing gave
// that number: another one there now (swapped in, or a link that the
// system followed) fails with Finding::kChanged and is not acted on.
Status OpenEntry(HANDLE dir, std::u16string_view name, uint64_t number, ACCESS_MASK access, ULONG share,
                 ULONG options, const std::u16string& path, FileHandle* out, FILE_BASIC_INFORMATION* basic);

// What one query tells of an open file: its attributes and times, its size,
// and its number (FileAllInformation: on a share, one round trip for all).
struct EntryFacts {
  FILE_BASIC_INFORMATION basic{};
  FILE_STANDARD_INFORMATION standard{};
  uint64_t number = 0;
};

// OpenEntry, with all the facts of the entry opened.
Status OpenEntry(HANDLE dir, std::u16string_view name, uint64_t number, ACCESS_MASK access, ULONG share,
                 ULONG options, const std::u16string& path, FileHandle* out, EntryFacts* facts);

// Whether an open entry is a file of the disk itself: not a directory, a
// link or junction, a device or a pipe.
bool IsPlainFile(HANDLE file, ULONG attributes);

// Whether the entry `name` of `dir`, numbered `number` before its delete,
// is still there after it.
bool OutlivedDelete(HANDLE dir, std::u16string_view name, uint64_t number);

// Deletes the open entry `name` of `dir` through its handle, and makes sure
// it went.
Status DeleteOpenEntry(HANDLE dir, std::u16string_view name, FileHandle* entry, const std::u16string& path);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_WIN32_ENTRY_H_
