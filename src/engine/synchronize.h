// Directory reconciliation: makes a destination tree match a source tree.
#ifndef TIDEMIRROR_ENGINE_SYNCHRONIZE_H_
#define TIDEMIRROR_ENGINE_SYNCHRONIZE_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// The part of the trees a pass of a watching run reconciles: the directory
// pairs changes touched, and the way to them from the top. A pair on the
// way is entered, not reconciled; a directory a pass creates is filled
// whole.
struct PassScope {
  bool touched = false;
  std::map<std::u16string, PassScope, std::less<>> below;

  // Marks the directory at `path` (names from the top, as the source's
  // listing gives them) touched; the empty path is the top.
  void Touch(const std::vector<std::u16string>& path);
};

// What became of a pass.
struct PassOutcome {
  // A stop was asked for: the pass ended before it was done.
  bool interrupted = false;
  // A destination directory on the way to a touched pair could not be
  // opened: what lies below it is still to be reconciled.
  bool incomplete = false;
};

// Mirrors the tree of `roots.source` onto `roots.dest`, two directories of
// `fs`: deletes what the source lacks, creates directories, copies new and
// changed files, then descends depth first into every source subdirectory
// in name order. `dest_shown` is the destination's path as the directory
// headers show it, ending with the separator. Every outcome goes to `log`.
// With a `scope`, only the pairs it marks touched are reconciled (and the
// directories they create, whole).
PassOutcome SynchronizeDirectory(platform::FileSystem& fs, const RunRoots& roots, const std::u16string& dest_shown,
                                 const Settings& settings, ActivityLog& log, const PassScope* scope = nullptr);

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_SYNCHRONIZE_H_
