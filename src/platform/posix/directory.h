// Directories held open on Linux: every call is relative to the descriptor
// of the directory that listed the entry, and never follows a link.
#ifndef TIDEMIRROR_PLATFORM_POSIX_DIRECTORY_H_
#define TIDEMIRROR_PLATFORM_POSIX_DIRECTORY_H_

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/directory.h"
#include "platform/posix/list.h"
#include "platform/posix/util.h"

namespace tidemirror::platform {

// What the system's code reads of one of its directories.
struct NativeDirectory {
  int fd = -1;
  FileId id;
  MountPlace place;  // where the directory lies: entries elsewhere are mounts
  // The directory it was opened in, and its name there; none for the
  // directories named on the command line. A tree delete asks them whether
  // it still stands in its tree.
  std::shared_ptr<const Directory> parent;
  std::string name;
};

class PosixDirectory final : public Directory {
 public:
  // Takes over `fd`, an open directory, which `self` examined; opened as
  // `name` in `parent` (none for a top directory).
  PosixDirectory(UniqueFd fd, const Examination& self, std::shared_ptr<const Directory> parent = nullptr,
                 std::string name = {});

  const FileId& id() const override { return native_.id; }
  const NativeDirectory* native() const override { return &native_; }

  Status List(const std::function<void(const ListedEntry&)>& each, const ListOptions& options) override;
  Status OpenDirectory(std::u16string_view name, uint64_t number, std::unique_ptr<Directory>* out) override;
  Status MakeDirectory(std::u16string_view name) override;
  Status MakeDirectoryFor(std::u16string_view name, Directory& source, std::u16string_view source_name, bool normal,
                          std::optional<uint32_t>* later, uint64_t* number) override;
  Status SetOwnBits(uint32_t bits) override;
  Status RenameEntry(std::u16string_view name, uint64_t number, std::u16string_view new_name) override;
  Status SetAccess(std::u16string_view name, uint64_t number, const Access& access, bool bits, bool owner,
                   bool* changed) override;
  Status ReadLink(std::u16string_view name, uint64_t number, LinkTarget* out) override;
  Status MakeLink(std::u16string_view name, const LinkTarget& target, const Access* owner,
                  uint64_t replaced) override;
  Status RemoveFile(std::u16string_view name, uint64_t number) override;
  Status RemoveTree(std::u16string_view name, uint64_t number, Directory* keep) override;
  CopyResult CopyFileFrom(Directory& source, std::u16string_view source_name, std::u16string_view name,
                          const CopyOptions& options) override;
  Status RemoveTemporaryFile(std::u16string_view name) override;
  bool IsLeftover(std::u16string_view name) override;

 private:
  UniqueFd fd_;
  NativeDirectory native_;
  std::atomic<bool> listed_{false};  // the descriptor has been read
};

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_POSIX_DIRECTORY_H_
