// A file system that is only looked at: the service of a dry run.
#ifndef TIDEMIRROR_PLATFORM_DRY_RUN_H_
#define TIDEMIRROR_PLATFORM_DRY_RUN_H_

#include <memory>
#include <string>

#include "platform/file_system.h"

namespace tidemirror::platform {

// Wraps `real` so that every change reports success and changes nothing:
// the tests of the command line, listings and openings go to the real
// file system; a directory the run "creates" opens as an empty one. The
// run then shows what it would do where nothing fails.
class DryRunFileSystem final : public FileSystem {
 public:
  explicit DryRunFileSystem(FileSystem& real) : real_(real) {}

  bool IsRelativePath(const std::u16string& path) const override { return real_.IsRelativePath(path); }
  bool IsExistingDirectory(const std::u16string& path) override { return real_.IsExistingDirectory(path); }
  bool IsExistingEntry(const std::u16string& path) override { return real_.IsExistingEntry(path); }
  bool IsSystemFolder(const std::u16string& path) override { return real_.IsSystemFolder(path); }
  bool SameDirectoryText(std::u16string_view a, std::u16string_view b) const override {
    return real_.SameDirectoryText(a, b);
  }
  Status OpenDirectoryPath(const std::u16string& path, std::unique_ptr<Directory>* out) override;
  Status TreesOverlap(Directory& a, Directory& b, bool* overlap) override { return real_.TreesOverlap(a, b, overlap); }
  bool IsProtectedDirectory(const Directory& dir) override { return real_.IsProtectedDirectory(dir); }
  bool FindsNamesInAnyCase() const override { return real_.FindsNamesInAnyCase(); }
  // Told without writing: a probe that would make a file looks only.
  DestinationTraits TraitsOf(Directory& dir, bool) override { return real_.TraitsOf(dir, true); }
  bool IsTemporaryName(std::u16string_view name) const override { return real_.IsTemporaryName(name); }
  bool IsRemote(const Directory& dir) override { return real_.IsRemote(dir); }
  size_t HandleBudget() const override { return real_.HandleBudget(); }
  // The source is watched as it is: a dry run only looks at it.
  Status WatchTree(Directory& top, std::unique_ptr<TreeWatch>* out) override { return real_.WatchTree(top, out); }

  // A directory of the real file system, opened already, as this one
  // would have opened it.
  static std::shared_ptr<Directory> Wrap(std::shared_ptr<Directory> real);

 private:
  FileSystem& real_;
};

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_DRY_RUN_H_
