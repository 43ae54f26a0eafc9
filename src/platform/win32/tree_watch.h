// Watching a tree on Windows: the system's change notices on the top
// directory, for the whole tree below it.
#ifndef TIDEMIRROR_PLATFORM_WIN32_TREE_WATCH_H_
#define TIDEMIRROR_PLATFORM_WIN32_TREE_WATCH_H_

#include <memory>

#include "platform/status.h"
#include "platform/tree_watch.h"
#include "platform/win32/directory.h"

namespace tidemirror::platform {

Status WatchTreeWithChangeNotices(const NativeDirectory& top, std::unique_ptr<TreeWatch>* out);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_WIN32_TREE_WATCH_H_
