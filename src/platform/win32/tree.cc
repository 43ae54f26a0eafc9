// The removal of one tree: the program's own walk on handles, never
// following a link or junction, with the directories still to be emptied on
// an explicit stack so that depth does not use up the program's stack. Each
// directory is read to its end before anything in it is deleted or entered,
// and every entry opened must be the one that reading gave: a directory
// swapped for another, or for a link that the system follows (Wine
// follows the host's), between the reading and the opening is left alone
// and reported as changed.
#include "platform/win32/tree.h"

#include <utility>
#include <vector>

#include "platform/win32/entry.h"
#include "platform/win32/identity.h"
#include "platform/win32/list.h"

namespace tidemirror::platform {
namespace {

using nt::Succeeded;

class TreeRemoval {
 public:
  // Never enters or deletes the directory `keep` (may be null), which
  // then keeps every directory above it.
  explicit TreeRemoval(const FileId* keep) : keep_(keep) {}

  // Takes over an entry opened by OpenEntry: a directory is walked, anything
  // else (a link or junction too) deleted as itself.
  void Take(FileHandle entry, ULONG attributes, std::u16string path) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      const NTSTATUS status = SetAttributes(entry.get(), attributes & ~FILE_ATTRIBUTE_READONLY);
      if (!Succeeded(status)) return Note(NtFailure(status, "NtSetInformationFile", path));
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != FILE_ATTRIBUTE_DIRECTORY) {
      return Dispose(std::move(entry), path);
    }
    FileId id;
    if (Status read = ReadId(entry.get(), path, &id); !read.ok()) return Note(read);
    Frame frame{std::move(entry), std::move(path), id.volume, {}};
    Note(ReadEntries(frame.dir.get(), u"", frame.path,
                     [&](std::u16string_view name, const FILE_ID_BOTH_DIR_INFORMATION& info) {
                       const bool directory = (info.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY |
                                                                      FILE_ATTRIBUTE_REPARSE_POINT)) ==
                                              FILE_ATTRIBUTE_DIRECTORY;
                       frame.pending.push_back(
                           {std::u16string(name), static_cast<uint64_t>(info.FileId.QuadPart), directory});
                     }));
    stack_.push_back(std::move(frame));
  }

  // Works until the tree is gone or nothing more can go. Returns the first
  // failure met.
  Status Run() {
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.pending.empty()) {
        FileHandle dir = std::move(frame.dir);
        const std::u16string path = std::move(frame.path);
        stack_.pop_back();
        Dispose(std::move(dir), path);
        continue;
      }
      const Pending next = std::move(frame.pending.back());
      const std::u16string& name = next.name;
      const bool directory = next.directory;
      frame.pending.pop_back();
      std::u16string path = Join(frame.path, name);
      if (directory && IsKept(frame.volume, next.number)) {
        kept_ = true;
        continue;
      }
      // A directory is held without FILE_SHARE_DELETE while the walk is
      // inside it.
      const ACCESS_MASK access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES |
                                 (directory ? FILE_LIST_DIRECTORY | FILE_TRAVERSE : 0);
      FileHandle entry;
      FILE_BASIC_INFORMATION basic;
      const Status status = OpenEntry(frame.dir.get(), name, next.number, access, directory ? kDirectoryShare : kShareAll, 0,
                                      path, &entry, &basic);
      // `frame` may move once Take pushes another.
      if (status.ok()) {
        Take(std::move(entry), basic.FileAttributes, std::move(path));
      } else {
        Note(status);
      }
    }
    if (kept_) return Status::Found(Finding::kOtherTree, "NtCreateFile");
    return failure_;
  }

 private:
  struct Pending {
    std::u16string name;
    uint64_t number;  // as listed
    bool directory;   // listed as one
  };
  struct Frame {
    FileHandle dir;
    std::u16string path;
    uint64_t volume;
    std::vector<Pending> pending;
  };

  bool IsKept(uint64_t volume, uint64_t number) const {
    return keep_ != nullptr && keep_->volume == volume && keep_->high == 0 && keep_->low == number;
  }

  void Note(const Status& status) {
    if (failure_.ok() && !status.ok()) failure_ = status;
  }

  // A directory's delete fails while anything is left in it.
  void Dispose(FileHandle entry, const std::u16string& path) {
    const NTSTATUS status = MarkForDeletion(entry.get());
    if (!Succeeded(status)) Note(NtFailure(status, "NtSetInformationFile", path));
  }

  const FileId* keep_;
  bool kept_ = false;
  std::vector<Frame> stack_;
  Status failure_;
};

}  // namespace

Status RemoveTreeAt(HANDLE dir, std::u16string_view name, uint64_t number, const FileId* keep,
                    const std::u16string& path) {
  if (!IsSingleName(name)) return Status::Error(ERROR_INVALID_NAME, "NtCreateFile", path);
  FileHandle top;
  FILE_BASIC_INFORMATION basic;
  if (Status status = OpenEntry(dir, name, number,
                                DELETE | FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES |
                                    FILE_WRITE_ATTRIBUTES,
                                kDirectoryShare, 0, path, &top, &basic);
      !status.ok()) {
    return status;
  }
  if ((basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
    return Status::Error(ERROR_DIRECTORY, "NtCreateFile", path);
  }
  const uint64_t opened = EntryNumber(top.get());
  TreeRemoval removal(keep);
  removal.Take(std::move(top), basic.FileAttributes, path);
  if (Status status = removal.Run(); !status.ok()) return status;
  // As with a single file, a delete reported done may have left the tree.
  if (OutlivedDelete(dir, name, opened)) return Status::Error(ERROR_DIR_NOT_EMPTY, "NtSetInformationFile", path);
  return Status();
}

}  // namespace tidemirror::platform
