// Directory reconciliation: makes a destination tree match a source tree.
#ifndef TIDEMIRROR_ENGINE_SYNCHRONIZE_H_
#define TIDEMIRROR_ENGINE_SYNCHRONIZE_H_

#include <memory>
#include <string>

#include "platform/directory.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tidemirror {

class ActivityLog;
struct Settings;

// The two directories of a run as the driver opened them. One that could
// not be opened carries its failure instead, which the run reports as the
// failure to list it.
struct RunRoots {
  std::shared_ptr<platform::Directory> source, dest;
  platform::Status source_failed, dest_failed;
};

// Mirrors the tree of `roots.source` onto `roots.dest`, two directories of
// `fs`: deletes what the source lacks, creates directories, copies new and
// changed files, then descends depth first into every source subdirectory
// in name order. `dest_shown` is the destination's path as the directory
// headers show it, ending with the separator. Every outcome goes to `log`.
void SynchronizeDirectory(platform::FileSystem& fs, const RunRoots& roots, const std::u16string& dest_shown,
                          const Settings& settings, ActivityLog& log);

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_SYNCHRONIZE_H_
