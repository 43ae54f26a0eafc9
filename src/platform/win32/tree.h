// Deleting a whole directory tree on Windows, through handles.
#ifndef TIDEMIRROR_PLATFORM_WIN32_TREE_H_
#define TIDEMIRROR_PLATFORM_WIN32_TREE_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/directory.h"
#include "platform/status.h"

namespace tidemirror::platform {

// Deletes the subdirectory `name` of `dir` (`path` for messages), listed
// with `number` (0: unknown), with everything in it, as
// Directory::RemoveTree describes; `keep` is the identity of the directory
// to keep (may be null).
Status RemoveTreeAt(HANDLE dir, std::u16string_view name, uint64_t number, const FileId* keep,
                    const std::u16string& path);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_WIN32_TREE_H_
