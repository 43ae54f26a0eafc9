// The directory object on Windows: a directory held open by its handle.
#ifndef TIDEMIRROR_PLATFORM_WIN32_DIRECTORY_H_
#define TIDEMIRROR_PLATFORM_WIN32_DIRECTORY_H_

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/directory.h"
#include "platform/win32/util.h"

namespace tidemirror::platform {

// What the system's code reads of one of its directories. The handle
// itself never changes: calls from several threads share it.
struct NativeDirectory {
  HANDLE handle = nullptr;
  FileId id;
  std::u16string path;  // for messages only
  // The directory's path in the "\\?\" form, for the calls that take a
  // path: its command-line directory's full path with the names below
  // joined as they are.
  std::u16string native_path;

  // The text of the path of the entry `name` here, for messages.
  std::u16string PathOf(std::u16string_view name) const;
};

class WinDirectory final : public Directory {
 public:
  WinDirectory(FileHandle handle, const FileId& id, std::u16string path, std::u16string native_path)
      : handle_(std::move(handle)), native_{handle_.get(), id, std::move(path), std::move(native_path)} {}

  // Reads the identity of the open directory `handle` and makes the
  // object for it.
  static Status Make(FileHandle handle, std::u16string path, std::u16string native_path,
                     std::unique_ptr<Directory>* out);

  const FileId& id() const override { return native_.id; }
  const NativeDirectory* native() const override { return &native_; }

  Status List(const std::function<void(const ListedEntry&)>& each, const ListOptions& options) override;
  Status OpenDirectory(std::u16string_view name, uint64_t number, std::unique_ptr<Directory>* out) override;
  Status MakeDirectory(std::u16string_view name) override;
  Status RemoveFile(std::u16string_view name, uint64_t number) override;
  Status RemoveTree(std::u16string_view name, uint64_t number, Directory* keep) override;
  CopyResult CopyFileFrom(Directory& source, std::u16string_view source_name, std::u16string_view name,
                          const CopyOptions& options) override;
  Status RemoveTemporaryFile(std::u16string_view name) override;
  bool IsLeftover(std::u16string_view name) override;
  Status ReadLink(std::u16string_view name, uint64_t number, LinkTarget* out) override;
  Status MakeLink(std::u16string_view name, const LinkTarget& target, const Access* owner,
                  uint64_t replaced) override;

 private:
  // Helpers for the members: the handle, and an entry's path for messages.
  HANDLE handle() const { return native_.handle; }
  std::u16string PathOf(std::u16string_view name) const { return native_.PathOf(name); }

  const FileHandle handle_;
  const NativeDirectory native_;
};

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_WIN32_DIRECTORY_H_
