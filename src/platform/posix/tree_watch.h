// Watching a tree on Linux: inotify on every directory of it.
#ifndef TIDEMIRROR_PLATFORM_POSIX_TREE_WATCH_H_
#define TIDEMIRROR_PLATFORM_POSIX_TREE_WATCH_H_

#include <memory>

#include "platform/status.h"
#include "platform/tree_watch.h"

namespace tidemirror::platform {

// Watches every directory below the open directory `top_fd` (which is not
// taken over) on its file system: mounts inside are not entered, as the
// mirror does not enter them. Fails with Finding::kWatchLimit when the
// user's limit of watches is met.
Status WatchTreeWithInotify(int top_fd, std::unique_ptr<TreeWatch>* out);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_POSIX_TREE_WATCH_H_
