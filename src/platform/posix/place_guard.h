// Whether the directories a tree delete works in still stand where it
// found them, every level up to the destination's top.
//
// Linux cannot pin a directory in its place: anyone who may write its
// parent can rename it, or exchange it with another, while descriptors of
// it stay open. A delete that went on through its descriptors after such a
// move would empty a directory that is no longer in the destination. So
// every level of the chain is watched for moves (inotify), and the delete
// asks before each deletion whether any level has moved since it was
// found: a question that costs one non-blocking read, however deep the
// tree. Where no watch can be had (no inotify, no /proc, the watch limit
// reached), each level's parent is asked by name instead, once each time
// the delete begins or resumes work in a directory.
#ifndef TIDEMIRROR_PLATFORM_POSIX_PLACE_GUARD_H_
#define TIDEMIRROR_PLATFORM_POSIX_PLACE_GUARD_H_

#include <cstddef>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/posix/util.h"

namespace tidemirror::platform {

struct NativeDirectory;

class PlaceGuard {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  PlaceGuard();
  PlaceGuard(const PlaceGuard&) = delete;
  PlaceGuard& operator=(const PlaceGuard&) = delete;
  ~PlaceGuard();

  // Watches `dir` and the directories above it, up to the top directory of
  // its tree (which has no parent); each becomes a level, the highest
  // first. False when one of them no longer stands where it was opened.
  bool WatchAbove(const NativeDirectory& dir);
  // One more level: the directory open as `fd`, with identity `id`, which
  // the walk found as `name` in the directory open as `parent_fd` (the
  // deepest level, or `dir` of WatchAbove). False when it has already
  // left that place.
  bool Enter(int parent_fd, std::string name, int fd, const FileId& id);
  // Lets go of the deepest level.
  void Leave();
  size_t levels() const { return levels_.size(); }

  // The highest level that has moved (or, without watches, no longer
  // stands where it was found) since it was entered; kNone when none has.
  // A level that moved stays moved, even when it is put back: what stood
  // elsewhere for a moment may have been exchanged for anything.
  size_t FirstMoved();

 private:
  struct Level {
    int parent_fd;
    std::string name;
    FileId id;
    int watch = -1;
  };

  bool Watch(Level& level, int fd);
  bool StandsWhereFound(const Level& level) const;
  void ReadEvents();
  void Moved(size_t level);

  UniqueFd events_;  // the inotify instance; invalid: ask by name
  std::vector<Level> levels_;
  size_t moved_ = kNone;
  // Without watches: a level entered or left since the chain was last
  // asked by name.
  bool unconfirmed_ = true;
};

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_POSIX_PLACE_GUARD_H_
