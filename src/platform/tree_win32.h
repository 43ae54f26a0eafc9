// Deleting a whole directory tree on Windows, through handles.
#ifndef TIDEMIRROR_PLATFORM_TREE_WIN32_H_
#define TIDEMIRROR_PLATFORM_TREE_WIN32_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace tidemirror::platform {

// Deletes the subdirectory `name` of `dir` (`path` for messages), listed
// with `number` (0: unknown), with everything in it, as
// Directory::RemoveTree describes.
Status RemoveTreeAt(HANDLE dir, std::u16string_view name, uint64_t number, const std::u16string& path);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_TREE_WIN32_H_
