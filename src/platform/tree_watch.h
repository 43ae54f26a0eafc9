// Watching a source tree for changes, for a run that keeps its mirror in
// step: a service of the file system (FileSystem::WatchTree).
#ifndef TIDEMIRROR_PLATFORM_TREE_WATCH_H_
#define TIDEMIRROR_PLATFORM_TREE_WATCH_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tidemirror::platform {

// A directory below the watched top, as the names that lead to it from
// the top (as the top's listings give them); empty: the top itself.
using WatchPath = std::vector<std::u16string>;

// What a watch has gathered since it was last asked.
struct WatchChanges {
  // The directories in which an entry was made, deleted, renamed, written
  // or changed (both directories of a rename). In no order; may repeat.
  std::vector<WatchPath> touched;
  // The watch lost track (its queue overflowed): what changed is not known,
  // and only a pass over the whole tree can tell. `why` says so.
  bool overflowed = false;
  // The watch has ended for good (the top was deleted, moved or unmounted,
  // or the system took the watch away); `why` says so.
  bool lost = false;
  std::u16string why;

  bool empty() const { return touched.empty() && !overflowed && !lost; }
};

class TreeWatch {
 public:
  virtual ~TreeWatch() = default;

  // Sleeps until a change comes in, a stop is asked for (interrupt.h) or
  // `timeout` has passed, then adds what has come in to `*changes`.
  // Returns at once with what is there when something has come in already.
  virtual void Wait(std::chrono::milliseconds timeout, WatchChanges* changes) = 0;

  // How the watch works, for the log ("inotify", ...).
  virtual std::u16string_view Mechanism() const = 0;
};

// The test hook that forces a watch to overflow: where the environment
// variable TIDEMIRROR_TEST_WATCH_OVERFLOW names an entry, a change to an
// entry of that name is taken for an overflow of the system's queue (the
// change itself is dropped with the rest of that queue). The program reads
// the variable for this alone.
bool IsForcedOverflow(std::u16string_view name);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_TREE_WATCH_H_
