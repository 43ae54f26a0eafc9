// Deleting a whole directory tree on Linux, through descriptors.
#ifndef TIDEMIRROR_PLATFORM_POSIX_TREE_H_
#define TIDEMIRROR_PLATFORM_POSIX_TREE_H_

#include <cstdint>
#include <string_view>

#include "platform/directory.h"
#include "platform/posix/directory.h"
#include "platform/status.h"

namespace tidemirror::platform {

// Deletes the subdirectory `name` of `parent`, listed with `number` (0:
// unknown), with everything in it, as Directory::RemoveTree describes.
Status RemoveTreeAt(const NativeDirectory& parent, std::u16string_view name, uint64_t number, const Directory* keep);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_POSIX_TREE_H_
