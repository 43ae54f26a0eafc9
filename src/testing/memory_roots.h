// The two directories of a run in memory, "/src" and "/dst", as the driver
// opens them.
#ifndef TIDEMIRROR_TESTING_MEMORY_ROOTS_H_
#define TIDEMIRROR_TESTING_MEMORY_ROOTS_H_

#include <memory>

#include "engine/synchronize.h"
#include "testing/memory_directory.h"

namespace tidemirror {

inline RunRoots MemoryRoots(MemoryFileSystem& fs) {
  RunRoots roots;
  std::unique_ptr<platform::Directory> dir;
  roots.source_failed = fs.OpenDirectoryPath(u"/src", &dir);
  roots.source = std::move(dir);
  roots.dest_failed = fs.OpenDirectoryPath(u"/dst", &dir);
  roots.dest = std::move(dir);
  return roots;
}

}  // namespace tidemirror

#endif  // TIDEMIRROR_TESTING_MEMORY_ROOTS_H_
