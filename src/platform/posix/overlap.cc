#include "platform/posix/overlap.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "platform/posix/mounts.h"
#include "platform/posix/util.h"

namespace tidemirror::platform {
namespace {

// One of the two among the other's ancestors, or the same directory.
Status OverlapByAncestors(const NativeDirectory& a, const NativeDirectory& b, bool* overlap) {
  *overlap = true;
  if (a.id == b.id) return Status();
  std::vector<FileId> above;
  for (auto [lower, upper] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    if (Status status = AncestorIds(*lower, &above); !status.ok()) return status;
    if (std::find(above.begin(), above.end(), upper->id) != above.end()) return Status();
  }
  *overlap = false;
  return Status();
}

}  // namespace

// Each ".." is opened for its identity only (O_PATH needs no right to read
// the directory), up to the root, whose ".." is itself.
Status AncestorIds(const NativeDirectory& dir, std::vector<FileId>* out) {
  out->clear();
  UniqueFd current(RetryOnInterrupt([&] { return fcntl(dir.fd, F_DUPFD_CLOEXEC, 0); }));
  FileId current_id = dir.id;
  while (true) {
    if (!current.valid()) return Status::Error(errno, "openat");
    UniqueFd parent(RetryOnInterrupt([&] { return openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    struct stat st;
    if (!parent.valid() || fstat(parent.get(), &st) != 0) return Status::Error(errno, "openat");
    const FileId parent_id{static_cast<uint64_t>(st.st_dev), 0, st.st_ino};
    if (parent_id == current_id) return Status();
    out->push_back(parent_id);
    current = std::move(parent);
    current_id = parent_id;
  }
}

// By identity first: one of them among the other's ancestors. Then by place,
// which sees through bind mounts. A process in a chroot whose root lies
// inside a mount sees no line for that mount and cannot place anything;
// there the identities decide alone, rather than every run being refused.
Status OverlapAt(const NativeDirectory& a, const NativeDirectory& b, bool* overlap) {
  if (Status status = OverlapByAncestors(a, b, overlap); !status.ok() || *overlap) return status;
  FsPlace place_a, place_b;
  if (!PlaceOf(a.fd, &place_a).ok() || !PlaceOf(b.fd, &place_b).ok()) return Status();
  *overlap = AtOrBelow(place_a, place_b) || AtOrBelow(place_b, place_a);
  return Status();
}

}  // namespace tidemirror::platform
