// The parts of the directory service that are the same on every system.
#include "platform/directory.h"

namespace tidemirror::platform {

Status Directory::CheckTreeToRemove(std::u16string_view name, uint64_t number, Directory* keep) {
  std::unique_ptr<Directory> dir;
  const Status opened = OpenDirectory(name, number, &dir);
  if (opened.finding() == Finding::kChanged) return opened;
  if (opened.ok() && keep != nullptr && dir->id() == keep->id()) {
    return Status::Found(Finding::kOtherTree, "open", std::u16string(name));
  }
  return Status();  // and the directory is closed: held open, Windows could not delete it
}

Status Directory::MakeDirectoryFor(std::u16string_view name, Directory&, std::u16string_view, bool,
                                   std::optional<uint32_t>*, uint64_t* number) {
  *number = 0;
  return MakeDirectory(name);
}

Status Directory::SetOwnBits(uint32_t) { return Status(); }

}  // namespace tidemirror::platform
