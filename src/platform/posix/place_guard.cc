#include "platform/posix/place_guard.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/posix/directory.h"

namespace tidemirror::platform {
namespace {

// A move of the directory itself (a rename, or an exchange), its removal,
// or its file system going away.
constexpr uint32_t kMoves = IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT | IN_ONLYDIR;

}  // namespace

PlaceGuard::PlaceGuard() : events_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

PlaceGuard::~PlaceGuard() = default;  // closing the instance drops its watches

bool PlaceGuard::WatchAbove(const NativeDirectory& dir) {
  std::vector<const NativeDirectory*> chain;
  for (const NativeDirectory* at = &dir; at->parent != nullptr; at = at->parent->native()) {
    if (at->parent->native() == nullptr) break;
    chain.push_back(at);
  }
  std::reverse(chain.begin(), chain.end());
  for (const NativeDirectory* at : chain) {
    if (!Enter(at->parent->native()->fd, at->name, at->fd, at->id)) return false;
  }
  return true;
}

// The watch is set before the place is asked: a move before it shows in
// the answer, a move after it in the events.
bool PlaceGuard::Enter(int parent_fd, std::string name, int fd, const FileId& id) {
  levels_.push_back({parent_fd, std::move(name), id});
  unconfirmed_ = true;
  if (!Watch(levels_.back(), fd) && events_.valid()) {
    ReadEvents();  // what the watches saw so far still counts
    events_.reset();  // without watches from now on: ask by name
  }
  if (!StandsWhereFound(levels_.back())) Moved(levels_.size() - 1);
  return moved_ == kNone;
}

void PlaceGuard::Leave() {
  if (levels_.back().watch >= 0) inotify_rm_watch(events_.get(), levels_.back().watch);
  levels_.pop_back();
  unconfirmed_ = true;
  if (moved_ != kNone && moved_ >= levels_.size()) moved_ = kNone;
}

size_t PlaceGuard::FirstMoved() {
  if (events_.valid()) {
    ReadEvents();
  } else if (unconfirmed_) {
    unconfirmed_ = false;
    for (size_t i = 0; i < levels_.size() && i < moved_; ++i) {
      if (!StandsWhereFound(levels_[i])) Moved(i);
    }
  }
  return moved_;
}

// Through the descriptor's name in /proc: inotify watches names only.
bool PlaceGuard::Watch(Level& level, int fd) {
  if (!events_.valid()) return false;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  level.watch = inotify_add_watch(events_.get(), path.c_str(), kMoves);
  return level.watch >= 0;
}

bool PlaceGuard::StandsWhereFound(const Level& level) const {
  struct stat st;
  return fstatat(level.parent_fd, level.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         FileId{static_cast<uint64_t>(st.st_dev), 0, st.st_ino} == level.id;
}

// The watches removed by Leave report themselves as ignored; every other
// event is a move. A queue that overflowed may have lost one.
void PlaceGuard::ReadEvents() {
  alignas(inotify_event) char buffer[4096];
  while (true) {
    const ssize_t n = RetryOnInterrupt([&] { return read(events_.get(), buffer, sizeof buffer); });
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) Moved(0);
      if ((event->mask & IN_IGNORED) != 0 || (event->mask & kMoves) == 0) continue;
      for (size_t i = 0; i < levels_.size(); ++i) {
        if (levels_[i].watch == event->wd) Moved(i);
      }
    }
  }
}

void PlaceGuard::Moved(size_t level) { moved_ = std::min(moved_, level); }

}  // namespace tidemirror::platform
