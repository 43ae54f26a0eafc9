// The file copy on POSIX systems, between two open directories.
#ifndef TIDEMIRROR_PLATFORM_POSIX_COPY_H_
#define TIDEMIRROR_PLATFORM_POSIX_COPY_H_

#include <string>

#include "platform/directory.h"

namespace tidemirror::platform {

// Copies `source_name` in the directory `source_dir` to `target_name` in
// `target_dir`, as Directory::CopyFileFrom describes.
CopyResult CopyFileAt(int source_dir, const std::string& source_name, int target_dir, const std::string& target_name,
                      const CopyOptions& options);

// Whether `name` in `dir` is a temporary file that a copy of the program's
// left (a run killed during the copy): one that bears the program's own
// mark, whatever its name.
bool IsOwnTemporary(int dir, const std::string& name);
// Deletes it, when it is one; fails otherwise and deletes nothing.
Status RemoveOwnTemporary(int dir, const std::string& name);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_POSIX_COPY_H_
