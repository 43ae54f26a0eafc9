// inotify watches one directory per watch, so every directory of the tree
// gets one, and a directory made or moved into the tree gets its own (and
// its subdirectories theirs) as soon as its event is read, before any pass
// lists it: whatever is made in it after that is seen, and what was made
// before is in it when the pass fills it whole.
#include "platform/posix/tree_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/interrupt.h"
#include "platform/posix/interrupt.h"
#include "platform/posix/util.h"
#include "platform/text.h"

namespace tidemirror::platform {
namespace {

// What changes an entry as the mirror sees it. A file is taken as changed
// once its writer closes it (or changes its time or bits), not at every
// write: a file written for minutes is copied once, whole.
constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                              IN_DELETE_SELF | IN_MOVE_SELF;
constexpr int kDetached = -2;  // a directory moved out of the tree
constexpr int kNoParent = -1;  // the top

// A descriptor of its own for the directory `fd`: never a duplicate, whose
// reading would move the position the mirror lists the directory from.
UniqueFd Reopen(int fd) {
  return UniqueFd(RetryOnInterrupt([&] { return openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
}

class InotifyWatch final : public TreeWatch {
 public:
  InotifyWatch(UniqueFd inotify, UniqueFd top) : inotify_(std::move(inotify)), top_(std::move(top)) {}

  Status Start() {
    struct stat st;
    if (fstat(top_.get(), &st) != 0) return Status::Error(errno, "fstat");
    device_ = st.st_dev;
    return AddTree(kNoParent, {}, Reopen(top_.get()));
  }

  void Wait(std::chrono::milliseconds timeout, WatchChanges* changes) override {
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {StopWakeFd(), POLLIN, 0}};
    const int count = fds[1].fd >= 0 ? 2 : 1;
    // Without the wake-up descriptor a stop is looked for every second.
    const auto wait = count == 2 ? timeout : std::min(timeout, std::chrono::milliseconds(1000));
    if (!StopRequested()) RetryOnInterrupt([&] { return poll(fds, count, static_cast<int>(wait.count())); });
    ReadEvents(changes);
  }

  std::u16string_view Mechanism() const override { return u"inotify"; }

 private:
  struct Node {
    int parent;
    std::string name;
  };
  // A directory being walked to watch what is below it.
  struct Level {
    UniqueFd fd;
    int wd = -1;
    std::vector<std::string> subdirs;
    size_t next = 0;
  };

  // Watches the directory `dir` (named `name` in the directory of watch
  // `parent`) and every directory below it on the same file system.
  Status AddTree(int parent, const std::string& name, UniqueFd dir) {
    std::vector<Level> stack;
    Level top;
    if (Status status = Watch(parent, name, std::move(dir), &top); !status.ok()) return status;
    stack.push_back(std::move(top));
    while (!stack.empty()) {
      Level& level = stack.back();
      if (level.next == level.subdirs.size()) {
        stack.pop_back();
        continue;
      }
      const std::string sub = level.subdirs[level.next++];
      UniqueFd fd(RetryOnInterrupt(
          [&] { return openat(level.fd.get(), sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
      if (!fd.valid()) continue;  // gone meanwhile, or not to be entered
      Level next;
      const int wd = level.wd;
      if (Status status = Watch(wd, sub, std::move(fd), &next); !status.ok()) {
        if (status.finding() == Finding::kWatchLimit) return status;
        continue;
      }
      stack.push_back(std::move(next));
    }
    return Status();
  }

  // Watches one directory and reads the names of its subdirectories.
  Status Watch(int parent, const std::string& name, UniqueFd fd, Level* level) {
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0) return Status::Error(errno, "openat");
    if (st.st_dev != device_) return Status::Error(EXDEV, "openat");  // a mount: not the mirror's
    const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
    const int wd = inotify_add_watch(inotify_.get(), path.c_str(), kChanges | IN_ONLYDIR);
    if (wd < 0) {
      if (errno == ENOSPC) return Status::Found(Finding::kWatchLimit, "inotify_add_watch");
      return Status::Error(errno, "inotify_add_watch");
    }
    Place(wd, parent, name);
    level->wd = wd;
    level->subdirs = Subdirectories(fd.get());
    level->fd = std::move(fd);
    level->next = 0;
    return Status();
  }

  static std::vector<std::string> Subdirectories(int fd) {
    std::vector<std::string> names;
    UniqueFd own = Reopen(fd);
    DIR* dir = own.valid() ? fdopendir(own.get()) : nullptr;
    if (dir == nullptr) return names;
    own.release();  // the stream's now
    while (const dirent* e = readdir(dir)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (e->d_type == DT_DIR) {
        names.emplace_back(name);
      } else if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) names.emplace_back(name);
      }
    }
    closedir(dir);
    return names;
  }

  // Records where the directory of watch `wd` is now; a watch the kernel
  // hands out again for a directory moved within the tree moves with it.
  void Place(int wd, int parent, const std::string& name) {
    if (const auto it = nodes_.find(wd); it != nodes_.end()) by_name_.erase({it->second.parent, it->second.name});
    nodes_[wd] = Node{parent, name};
    by_name_[{parent, name}] = wd;
  }

  void Forget(int wd) {
    const auto it = nodes_.find(wd);
    if (it == nodes_.end()) return;
    const auto named = by_name_.find({it->second.parent, it->second.name});
    if (named != by_name_.end() && named->second == wd) by_name_.erase(named);
    nodes_.erase(it);
  }

  // The names from the top to the directory of watch `wd`; false for one
  // moved out of the tree.
  bool PathOf(int wd, WatchPath* path) const {
    path->clear();
    for (int at = wd; at != kNoParent;) {
      const auto it = nodes_.find(at);
      if (it == nodes_.end() || it->second.parent == kDetached) return false;
      if (it->second.parent != kNoParent) path->push_back(BytesToUtf16(it->second.name));
      at = it->second.parent;
    }
    std::reverse(path->begin(), path->end());
    return true;
  }

  // Opens the directory of watch `wd` from the top, name by name, never
  // following a link.
  UniqueFd OpenWatched(int wd) const {
    std::vector<const std::string*> names;
    for (int at = wd; at != kNoParent;) {
      const auto it = nodes_.find(at);
      if (it == nodes_.end() || it->second.parent == kDetached) return UniqueFd();
      if (it->second.parent != kNoParent) names.push_back(&it->second.name);
      at = it->second.parent;
    }
    UniqueFd fd = Reopen(top_.get());
    for (auto name = names.rbegin(); name != names.rend() && fd.valid(); ++name) {
      fd = UniqueFd(RetryOnInterrupt(
          [&] { return openat(fd.get(), (*name)->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    }
    return fd;
  }

  void ReadEvents(WatchChanges* changes) {
    alignas(inotify_event) char buffer[64 * 1024];
    std::vector<int> moved_out;
    for (;;) {
      const ssize_t n = read(inotify_.get(), buffer, sizeof buffer);
      if (n <= 0) break;  // EAGAIN: nothing more for now
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        Take(*event, changes, &moved_out);
      }
    }
    // A directory moved out and not in again within the same read has left
    // the tree: its watches go.
    for (const int wd : moved_out) {
      const auto it = nodes_.find(wd);
      if (it != nodes_.end() && it->second.parent == kDetached) Unwatch(wd);
    }
    if (changes->overflowed) Rewatch(changes);
  }

  void Take(const inotify_event& event, WatchChanges* changes, std::vector<int>* moved_out) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) return Overflow(changes);
    if ((event.mask & IN_IGNORED) != 0) {
      if (event.wd == top_wd()) Lose(changes, u"the watch of the source directory was taken away");
      return Forget(event.wd);
    }
    if ((event.mask & IN_UNMOUNT) != 0) return Lose(changes, u"the source's file system was unmounted");
    if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
      if (event.wd == top_wd()) Lose(changes, u"the source directory was deleted or moved");
      return;  // the event in its parent tells the rest
    }
    const std::string name = event.len > 0 ? std::string(event.name) : std::string();
    if (IsForcedOverflow(BytesToUtf16(name))) return Overflow(changes);
    WatchPath path;
    if (!PathOf(event.wd, &path)) return;
    changes->touched.push_back(path);
    if ((event.mask & IN_ISDIR) == 0 || name.empty()) return;
    if ((event.mask & IN_MOVED_FROM) != 0) {
      if (const auto it = by_name_.find({event.wd, name}); it != by_name_.end()) {
        const int wd = it->second;
        by_name_.erase(it);
        nodes_[wd].parent = kDetached;
        moved_out->push_back(wd);
      }
    } else if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
      UniqueFd parent = OpenWatched(event.wd);
      if (!parent.valid()) return;
      UniqueFd dir(RetryOnInterrupt(
          [&] { return openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
      if (!dir.valid()) return;
      if (Status status = AddTree(event.wd, name, std::move(dir)); status.finding() == Finding::kWatchLimit) {
        Lose(changes, u"the system's limit of inotify watches (fs.inotify.max_user_watches) is reached");
      }
    }
  }

  void Overflow(WatchChanges* changes) {
    if (!changes->overflowed && !changes->lost) changes->why = u"the watch overflowed";
    changes->overflowed = true;
  }

  void Lose(WatchChanges* changes, std::u16string why) {
    if (!changes->lost) changes->why = std::move(why);
    changes->lost = true;
  }

  // After an overflow, directories made meanwhile may have no watch yet.
  void Rewatch(WatchChanges* changes) {
    if (changes->lost) return;
    const Status status = AddTree(kNoParent, {}, Reopen(top_.get()));
    if (status.finding() == Finding::kWatchLimit) {
      Lose(changes, u"the system's limit of inotify watches (fs.inotify.max_user_watches) is reached");
    }
  }

  void Unwatch(int wd) {
    std::vector<int> below;
    for (const auto& [at, node] : nodes_) {
      for (int up = node.parent; up >= 0;) {
        if (up == wd) {
          below.push_back(at);
          break;
        }
        const auto it = nodes_.find(up);
        up = it == nodes_.end() ? kNoParent : it->second.parent;
      }
    }
    below.push_back(wd);
    for (const int gone : below) {
      inotify_rm_watch(inotify_.get(), gone);
      Forget(gone);
    }
  }

  int top_wd() const {
    const auto it = by_name_.find({kNoParent, std::string()});
    return it == by_name_.end() ? -1 : it->second;
  }

  UniqueFd inotify_;
  UniqueFd top_;
  dev_t device_ = 0;
  std::unordered_map<int, Node> nodes_;
  std::map<std::pair<int, std::string>, int> by_name_;
};

}  // namespace

Status WatchTreeWithInotify(int top_fd, std::unique_ptr<TreeWatch>* out) {
  UniqueFd inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify.valid()) {
    if (errno == EMFILE) return Status::Found(Finding::kWatchLimit, "inotify_init1");
    return Status::Error(errno, "inotify_init1");
  }
  UniqueFd top = Reopen(top_fd);
  if (!top.valid()) return Status::Error(errno, "openat");
  auto watch = std::make_unique<InotifyWatch>(std::move(inotify), std::move(top));
  if (Status status = watch->Start(); !status.ok()) return status;
  *out = std::move(watch);
  return Status();
}

}  // namespace tidemirror::platform
