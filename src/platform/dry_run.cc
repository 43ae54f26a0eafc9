/*
 * Answers changes with success without passing them on, while listings, openings and link reads go
 * to the wrapped directory. MakeDirectory and RenameEntry leave notes in the object they are
 * called on, and a later OpenDirectory on that same object consults them. A directory with nothing
 * real behind it holds a null pointer, which the reading methods test for.
 */
#include "platform/dry_run.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace tidemirror::platform {
namespace {

// An identity no real directory has: a volume number no system gives out.
FileId MadeUpId() {
  // fetch_add gives each call its own number, even across threads, so no two made-up directories
  // share an identity.
  static std::atomic<uint64_t> next{1};
  return {UINT64_MAX, UINT64_MAX, next.fetch_add(1)};
}

class DryRunDirectory final : public Directory {
 public:
  // `real` is null for a directory the run would create.
  explicit DryRunDirectory(std::shared_ptr<Directory> real)
      : real_(std::move(real)), id_(real_ ? real_->id() : MadeUpId()) {}

  const FileId& id() const override { return id_; }
  const NativeDirectory* native() const override { return real_ ? real_->native() : nullptr; }

  Status List(const std::function<void(const ListedEntry&)>& each, const ListOptions& options) override {
    return real_ ? real_->List(each, options) : Status();
  }

  Status OpenDirectory(std::u16string_view name, uint64_t number, std::unique_ptr<Directory>* out) override {
    // Created names are looked up first, so the real directory is never asked for one it may not
    // have.
    if (WasCreated(name)) {
      *out = std::make_unique<DryRunDirectory>(nullptr);
      return Status();
    }
    // A directory "renamed" is still there by its old name.
    const std::u16string real_name = RealName(name);
    std::unique_ptr<Directory> real;
    // Below a created directory real_ is null: the status is then success and real stays null, so
    // any name opens as another empty directory.
    Status status = real_ ? real_->OpenDirectory(real_name, number, &real) : Status();
    if (status.ok()) *out = std::make_unique<DryRunDirectory>(std::move(real));
    return status;
  }

  Status MakeDirectory(std::u16string_view name) override {
    const std::lock_guard lock(mutex_);
    created_.emplace(name);
    return Status();
  }

  Status RenameEntry(std::u16string_view name, uint64_t, std::u16string_view new_name) override {
    const std::lock_guard lock(mutex_);
    // Keyed by the new name, since that is what later calls use: after a is renamed to B, opening
    // B asks the real directory for a.
    renamed_[std::u16string(new_name)] = name;
    return Status();
  }
  // The present access is not compared, so each call reports a change; changed must not be null.
  Status SetAccess(std::u16string_view, uint64_t, const Access&, bool, bool, bool* changed) override {
    *changed = true;
    return Status();
  }
  Status ReadLink(std::u16string_view name, uint64_t number, LinkTarget* out) override {
    return real_ ? real_->ReadLink(name, number, out) : Status::Failure(Code::kNotFound, "readlink");
  }
  Status MakeLink(std::u16string_view, const LinkTarget&, const Access*, uint64_t) override { return Status(); }
  Status RemoveFile(std::u16string_view, uint64_t) override { return Status(); }
  Status RemoveTree(std::u16string_view, uint64_t, Directory*) override { return Status(); }
  Status RemoveTemporaryFile(std::u16string_view) override { return Status(); }
  bool IsLeftover(std::u16string_view name) override { return real_ && real_->IsLeftover(name); }

  CopyResult CopyFileFrom(Directory&, std::u16string_view, std::u16string_view, const CopyOptions&) override {
    return CopyResult();
  }

 private:
  // The lock covers the lookup alone, so the real open in OpenDirectory runs without it.
  bool WasCreated(std::u16string_view name) {
    const std::lock_guard lock(mutex_);
    return created_.find(name) != created_.end();
  }
  std::u16string RealName(std::u16string_view name) {
    const std::lock_guard lock(mutex_);
    const auto it = renamed_.find(name);
    // The name is copied while the lock is held, so the result stays valid if another thread
    // renames.
    return it == renamed_.end() ? std::u16string(name) : it->second;
  }

  // Must stay declared before id_, whose initializer reads it.
  const std::shared_ptr<Directory> real_;
  const FileId id_;
  // Guards created_ and renamed_; the two members above are fixed at construction.
  std::mutex mutex_;
  std::set<std::u16string, std::less<>> created_;
  std::map<std::u16string, std::u16string, std::less<>> renamed_;  // new name: old name
};

}  // namespace

std::shared_ptr<Directory> DryRunFileSystem::Wrap(std::shared_ptr<Directory> real) {
  // Null stays null here, because a wrapper around null would pass for a created directory.
  return real ? std::make_shared<DryRunDirectory>(std::move(real)) : nullptr;
}

Status DryRunFileSystem::OpenDirectoryPath(const std::u16string& path, std::unique_ptr<Directory>* out) {
  std::unique_ptr<Directory> real;
  Status status = real_.OpenDirectoryPath(path, &real);
  // On failure *out is left as it was.
  if (status.ok()) *out = std::make_unique<DryRunDirectory>(std::move(real));
  return status;
}

}  // namespace tidemirror::platform
