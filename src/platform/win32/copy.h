// The file copy on Windows, between two open directories.
#ifndef TIDEMIRROR_PLATFORM_WIN32_COPY_H_
#define TIDEMIRROR_PLATFORM_WIN32_COPY_H_

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/directory.h"

namespace tidemirror::platform {

// One side of a copy: an entry of an open directory, the directory's path
// in the "\\?\" form, and the entry's path for messages.
struct CopyEnd {
  HANDLE dir;
  const std::u16string& dir_path;
  std::u16string_view name;
  std::u16string path;
};

// Copies the file `source` to `target`, as Directory::CopyFileFrom
// describes.
CopyResult CopyFileAt(const CopyEnd& source, const CopyEnd& target, const CopyOptions& options);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_WIN32_COPY_H_
