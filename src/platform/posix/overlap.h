// Whether two directories of Linux overlap, judged by what they are: by
// the identities above them and by their places on their file systems,
// which see through bind mounts.
#ifndef TIDEMIRROR_PLATFORM_POSIX_OVERLAP_H_
#define TIDEMIRROR_PLATFORM_POSIX_OVERLAP_H_

#include <vector>

#include "platform/directory.h"
#include "platform/posix/directory.h"
#include "platform/status.h"

namespace tidemirror::platform {

// The identities of the directories above the open directory `dir`, from
// its parent up to the root: each "..", read through handles.
Status AncestorIds(const NativeDirectory& dir, std::vector<FileId>* out);

// Where a directory that cannot be placed by the mount table is looked
// for: in both trees, or (where the second cannot lie below the first's
// tree by its own ancestors alone) in the first.
enum class Search { kBoth, kInFirst };

// Whether the two directories are one, or one lies anywhere below the
// other. A failure to tell is returned.
Status OverlapAt(const NativeDirectory& a, const NativeDirectory& b, bool* overlap, Search search = Search::kBoth);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_POSIX_OVERLAP_H_
