// A directory tree in memory behind the directory service, for testing the
// mirror in-process: every rule of platform::Directory that the engine relies
// on, and faults no real file system makes on demand.
//
// The tree has one root; the trees of a run are directories in it ("src",
// "dst"), opened with Open(). Paths are UTF-8, relative to the root, with
// "/" between names. A fault or hook names the path its operation acts on:
// the directory listed or opened, the entry made, deleted or copied to.
//
// A compact description builds a tree and Dump() writes one back, so that a
// test states a whole tree in a line. Entries are separated by blanks or line
// breaks; each is
//
//   path[/][=contents][@seconds][>target][%access][:flags]
//
// A trailing "/" makes a directory; parents are made as needed. Contents run
// to the next "@", ":" or separator. The time is the last-write time in
// seconds from kT0 (default 0, fractions to 100 ns: "@2.0000001"). Flags:
// h hidden, s system, r read-only, l a link (a directory link with "/"),
// d a device. A link's target follows ">"; "%640" gives the permission
// bits (octal), "%640.1000.100" the owner and group too. Names with
// blanks, "=", "@", ":", "%" or ">" need AddFile().
#ifndef TIDEMIRROR_TESTING_MEMORY_DIRECTORY_H_
#define TIDEMIRROR_TESTING_MEMORY_DIRECTORY_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tidemirror {

// The last-write time of a file unless it is given, and one second, both in
// the service's 100-ns units.
inline constexpr uint64_t kT0 = 133'000'000'000'000'000;  // 2022-06-17
inline constexpr uint64_t kSecond = 10'000'000;

// The operations a fault or hook can be attached to. kAttributes is the
// part of a copy that gives the new file its attributes; it comes after the
// contents are in the temporary file.
enum class MemoryOp { kList, kOpen, kMakeDirectory, kRemoveFile, kRemoveTree, kCopy, kAttributes };

class MemoryTree {
 public:
  MemoryTree();
  explicit MemoryTree(std::string_view description) : MemoryTree() { Add(description); }

  // Adds the entries of a description; an entry already there is replaced.
  void Add(std::string_view description);
  void AddFile(std::string_view path, std::string_view contents, uint64_t time = kT0, uint32_t attributes = 0);
  // Makes the directory `path` another name of the directory `target`, as
  // a bind mount or a hard link would, without marking it in listings. Not
  // inside `target` itself: Dump() would never end.
  void Graft(std::string_view path, std::string_view target);
  // Replaces whatever is at `path` by an empty directory, a new one.
  void ReplaceWithDirectory(std::string_view path);
  void Remove(std::string_view path);

  // The tree below the directory `path` as a description: one entry a line,
  // every directory listed, names in byte order.
  std::string Dump(std::string_view path) const;
  // A description as Dump() would write the tree it makes.
  static std::string Canonical(std::string_view description);

  // Opens the directory `path` as the driver opens a directory named on the
  // command line (a kOpen fault on the path applies).
  platform::Status Open(std::string_view path, std::unique_ptr<platform::Directory>* out);

  // From now on, `op` on `path` fails with `status`. A listing first passes
  // on `after` entries.
  void Fail(MemoryOp op, std::string_view path, platform::Status status, size_t after = 0);
  // `op` on `path` fails with `status` the next `times` times, and then
  // succeeds again: a failure that clears, as a network's may.
  void FailTimes(MemoryOp op, std::string_view path, platform::Status status, size_t times);
  // `hook` runs once, when `op` on `path` begins, before anything is looked
  // at; it may change the tree.
  void At(MemoryOp op, std::string_view path, std::function<void()> hook);
  // From now on, the directory `path` counts as one across a network
  // (FileSystem::IsRemote).
  void MakeRemote(std::string_view path);

  // `hook` runs at every examination of a batch of the directory `path`'s
  // entries (a listing reads 16 at a time), on whichever thread examines it.
  void AtEveryExamination(std::string_view path, std::function<void()> hook);

  struct State;

 private:
  friend class MemoryFileSystem;
  std::shared_ptr<State> state_;
};

// One step of the changes a test makes while a watching run runs: `change`
// (may be empty) is made to the tree, and the watch reports `changes`.
struct MemoryWatchStep {
  std::function<void()> change;
  platform::WatchChanges changes;
};

// The file system of a MemoryTree. The paths named on its command line are
// the tree's paths after a "/" ("/src"); names are told apart by their
// exact spelling, and found so.
class MemoryFileSystem final : public platform::FileSystem {
 public:
  explicit MemoryFileSystem(MemoryTree& tree) : tree_(tree) {}

  // From now on, the directory `path` of the tree is one no mirror may be
  // made into.
  void Protect(std::string_view path);


  bool IsRelativePath(const std::u16string& path) const override;
  bool IsExistingDirectory(const std::u16string& path) override;
  bool IsExistingEntry(const std::u16string& path) override;
  bool IsSystemFolder(const std::u16string& path) override;
  bool SameDirectoryText(std::u16string_view a, std::u16string_view b) const override { return a == b; }
  platform::Status OpenDirectoryPath(const std::u16string& path, std::unique_ptr<platform::Directory>* out) override;
  // By the tree's structure: one is the other, or reached from it.
  platform::Status TreesOverlap(platform::Directory& a, platform::Directory& b, bool* overlap) override;
  bool IsProtectedDirectory(const platform::Directory& dir) override;
  bool FindsNamesInAnyCase() const override { return false; }
  // What every destination directory keeps: by default what the mirror
  // assumed before it asked (names one in any letter case, no bits, no
  // owners). The tree tells names apart by their spelling either way.
  void SetTraits(const platform::DestinationTraits& traits) { traits_ = traits; }
  platform::DestinationTraits TraitsOf(platform::Directory&, bool look_only) override {
    if (look_only) ++looks_only_;
    return traits_;
  }
  // How many times the traits were asked for without writing (by the
  // listings, on whatever thread lists).
  int looks_only() const { return looks_only_.load(); }
  bool IsRemote(const platform::Directory& dir) override;

  // The watch WatchTree gives out plays `steps`, one each time the run
  // waits for changes after a quiet wait, and asks for a stop once they are
  // played. Without steps, WatchTree fails as where no watch can be had.
  void ScriptWatch(std::vector<MemoryWatchStep> steps) { watch_steps_ = std::move(steps); }
  platform::Status WatchTree(platform::Directory& top, std::unique_ptr<platform::TreeWatch>* out) override;

 private:
  MemoryTree& tree_;
  platform::DestinationTraits traits_;
  std::atomic<int> looks_only_{0};
  std::vector<MemoryWatchStep> watch_steps_;
  std::vector<std::string> protected_;
  // Whether `dir` is one of the directories at `paths`.
  bool IsOneOf(const platform::Directory& dir, const std::vector<std::string>& paths);
};

}  // namespace tidemirror

#endif  // TIDEMIRROR_TESTING_MEMORY_DIRECTORY_H_
