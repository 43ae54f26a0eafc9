// The parts of the directory service that are the same on every system.
#include "platform/directory.h"

namespace tidemirror::platform {

Status Directory::CheckTreeToRemove(std::u16string_view name, uint64_t number, Directory* keep) {
  std::unique_ptr<Directory> dir;
  const Status opened = OpenDirectory(name, number, &dir);
  // Tested before `ok()`, since this is the one open failure that must stop the removal.
  if (opened.finding() == Finding::kChanged) return opened;
  // Identity is volume plus file number, so `keep` is recognised under another name too. Only the
  // top is compared here, not the directories inside it.
  if (opened.ok() && keep != nullptr && dir->id() == keep->id()) {
    return Status::Found(Finding::kOtherTree, "open", std::u16string(name));
  }
  return Status();  // and the directory is closed: held open, Windows could not delete it
}

// `later` is left untouched, so the caller must pass it in empty. The number 0 means unknown: an
// OpenDirectory given it skips the identity check.
Status Directory::MakeDirectoryFor(std::u16string_view name, Directory&, std::u16string_view, bool,
                                   std::optional<uint32_t>*, uint64_t* number) {
  *number = 0;
  return MakeDirectory(name);
}

Status Directory::SetOwnBits(uint32_t) { return Status(); }

// An error rather than a silent success, which would let the caller believe the entry now has the
// new name.
Status Directory::RenameEntry(std::u16string_view name, uint64_t, std::u16string_view) {
  return Status::Failure(Code::kInvalid, "rename", std::u16string(name));
}

Status Directory::SetAccess(std::u16string_view, uint64_t, const Access&, bool, bool, bool* changed) {
  *changed = false;
  return Status();
}

// The output is not written, so it holds no target after this call.
Status Directory::ReadLink(std::u16string_view name, uint64_t, LinkTarget*) {
  return Status::Failure(Code::kInvalid, "readlink", std::u16string(name));
}

Status Directory::MakeLink(std::u16string_view name, const LinkTarget&, const Access*, uint64_t) {
  return Status::Failure(Code::kInvalid, "symlink", std::u16string(name));
}

}  // namespace tidemirror::platform
