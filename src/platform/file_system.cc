// The parts of the file-system service that are the same on every system.
#include "platform/file_system.h"

#include <cstdint>

#include "platform/temporary_name.h"

namespace tidemirror::platform {

bool FileSystem::IsTemporaryName(std::u16string_view name) const { return platform::IsTemporaryName(name); }

bool FileSystem::IsRemote(const Directory&) { return false; }

size_t FileSystem::HandleBudget() const { return SIZE_MAX; }

Status FileSystem::WatchTree(Directory&, std::unique_ptr<TreeWatch>*) {
  return Status::Failure(Code::kInvalid, "WatchTree");
}

}  // namespace tidemirror::platform
