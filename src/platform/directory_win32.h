// The directory object on Windows: a directory held open by its handle.
#ifndef TIDEMIRROR_PLATFORM_DIRECTORY_WIN32_H_
#define TIDEMIRROR_PLATFORM_DIRECTORY_WIN32_H_

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/directory.h"
#include "platform/win32_util.h"

namespace tidemirror::platform {

class WinDirectory final : public Directory {
 public:
  WinDirectory(FileHandle handle, const FileId& id, std::u16string path, std::u16string native_path)
      : handle_(std::move(handle)), id_(id), path_(std::move(path)), native_path_(std::move(native_path)) {}

  const FileId& id() const override { return id_; }
  HANDLE handle() const { return handle_.get(); }
  // The text of the path of the entry `name` here, for messages.
  std::u16string PathOf(std::u16string_view name) const;
  // The directory's path in the "\\?\" form, for the calls that take a
  // path: its command-line directory's full path with the names below
  // joined as they are.
  const std::u16string& native_path() const { return native_path_; }

  Status List(const std::function<void(const ListedEntry&)>& each, const ListOptions& options) override;
  Status OpenDirectory(std::u16string_view name, uint64_t number, std::unique_ptr<Directory>* out) override;
  Status MakeDirectory(std::u16string_view name) override;
  Status RemoveFile(std::u16string_view name, uint64_t number) override;
  Status RemoveTree(std::u16string_view name, uint64_t number, Directory* keep) override;
  CopyResult CopyFileFrom(Directory& source, std::u16string_view source_name, std::u16string_view name,
                          const CopyOptions& options) override;
  Status RemoveTemporaryFile(std::u16string_view name) override;

 private:
  const FileHandle handle_;  // the handle itself never changes: calls from several threads share it
  const FileId id_;
  const std::u16string path_;  // for messages only
  const std::u16string native_path_;
};

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_DIRECTORY_WIN32_H_
