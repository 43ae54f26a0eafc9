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

// Whether the two directories are one, or one lies anywhere below the
// other. A failure to tell is returned.
Status OverlapAt(const NativeDirectory& a, const NativeDirectory& b, bool* overlap);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_POSIX_OVERLAP_H_
