// One contract for every directory service: the system's (POSIX or Windows,
// on a real temporary tree) and the in-memory double the engine's tests
// run on. Each behaves the same and fails with the same portable codes, so
// that what the engine's tests show of the double holds of the system.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <vector>
#include <map>
#include <memory>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/xattr.h>
#endif

#include "platform/directory.h"
#include "platform/file_system.h"
#include "platform/status.h"
#include "platform/temporary_name.h"
#include "platform/text.h"
#include "testing/memory_directory.h"

namespace tidemirror::platform {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
uint64_t Inode(const fs::path& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}
#endif

// Both trees hold, below "src" and "dst":
//   src/a.txt ("abc"), src/sub/, src/sub/inner.txt ("i")
//   dst/old.txt ("old"), dst/keep/, dst/keep/x.txt ("x"), dst/keep/deep/
class Service {
 public:
  virtual ~Service() = default;
  virtual FileSystem& fs() = 0;
  // The path of `rel`, below the trees' root, as the command line names it.
  virtual std::u16string PathOf(const std::string& rel) = 0;
  // Adds a file, or a link to `target` (relative to the link's directory);
  // false where the service cannot make one.
  virtual void AddFile(const std::string& rel, const std::string& contents) = 0;
  virtual bool AddLink(const std::string& rel, const std::string& target) = 0;
  // Adds a file as an interrupted copy leaves it: with the program's mark
  // (POSIX: an extended attribute with its own number; Windows: the
  // temporary attribute). False where the service cannot mark one.
  virtual bool AddLeftover(const std::string& rel) = 0;

  Status Open(const std::string& rel, std::unique_ptr<Directory>* out) { return fs().OpenDirectoryPath(PathOf(rel), out); }
};

class SystemService : public Service {
 public:
  SystemService() {
    root_ = fs::temp_directory_path() / ("tidemirror_contract_" + std::to_string(counter_++));
    fs::remove_all(root_);
    fs::create_directories(root_ / "src" / "sub");
    fs::create_directories(root_ / "dst" / "keep" / "deep");
    AddFile("src/a.txt", "abc");
    AddFile("src/sub/inner.txt", "i");
    AddFile("dst/old.txt", "old");
    AddFile("dst/keep/x.txt", "x");
  }
  ~SystemService() override { fs::remove_all(root_); }
  FileSystem& fs() override { return SystemFileSystem(); }
  std::u16string PathOf(const std::string& rel) override { return (root_ / rel).u16string(); }
  void AddFile(const std::string& rel, const std::string& text) override {
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  bool AddLeftover(const std::string& rel) override {
    AddFile(rel, "partial");
#ifdef _WIN32
    // Wine keeps no temporary attribute: there the mark cannot be set.
    const std::wstring path = fs::path(root_ / rel).wstring();
    return SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN) &&
           (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_TEMPORARY) != 0;
#else
    const std::string mark = std::to_string(Inode(root_ / rel));
    return setxattr((root_ / rel).c_str(), "user.tidemirror.temporary", mark.data(), mark.size(), 0) == 0;
#endif
  }
  // Wine makes no links of its own.
  bool AddLink(const std::string& rel, const std::string& target) override {
    std::error_code error;
    fs::create_symlink(target, root_ / rel, error);
    return !error;
  }

 private:
  static inline int counter_ = 0;
  fs::path root_;
};

class MemoryService : public Service {
 public:
  MemoryService() : tree_("src/a.txt=abc src/sub/inner.txt=i dst/old.txt=old dst/keep/x.txt=x dst/keep/deep/") {}
  FileSystem& fs() override { return fs_; }
  std::u16string PathOf(const std::string& rel) override { return u"/" + BytesToUtf16(rel); }
  void AddFile(const std::string& rel, const std::string& contents) override { tree_.AddFile(rel, contents); }
  bool AddLink(const std::string& rel, const std::string&) override {
    tree_.Add(rel + ":l");
    return true;
  }
  bool AddLeftover(const std::string& rel) override {
    tree_.Add(rel + "=partial:t");
    return true;
  }

 private:
  MemoryTree tree_;
  MemoryFileSystem fs_{tree_};
};

using Factory = std::function<std::unique_ptr<Service>()>;

class DirectoryContractTest : public ::testing::TestWithParam<std::pair<const char*, Factory>> {
 protected:
  void SetUp() override {
    service_ = GetParam().second();
    ASSERT_TRUE(service_->Open("src", &src_).ok());
    ASSERT_TRUE(service_->Open("dst", &dst_).ok());
  }
  void TearDown() override {
    src_.reset();  // held open, the trees could not be removed on Windows
    dst_.reset();
    service_.reset();
  }

  // name -> (is a directory, size, number)
  std::map<std::u16string, ListedEntry> List(Directory& dir) {
    std::map<std::u16string, ListedEntry> entries;
    EXPECT_TRUE(dir.List([&](const ListedEntry& e) {
                     ListedEntry copy = e;
                     copy.name = {};
                     entries[std::u16string(e.name)] = copy;
                   }).ok());
    return entries;
  }
  static bool IsDirectory(const ListedEntry& e) { return (e.attributes & kAttrDirectory) != 0; }

  std::unique_ptr<Service> service_;
  std::unique_ptr<Directory> src_, dst_;
};

TEST_P(DirectoryContractTest, ListsFilesAndDirectories) {
  auto entries = List(*src_);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_FALSE(IsDirectory(entries[u"a.txt"]));
  EXPECT_EQ(entries[u"a.txt"].data.size, 3u);
  EXPECT_TRUE(IsDirectory(entries[u"sub"]));
}

// Each failure by its portable code: the rules above the service (a
// shortage of room retried, a vanished entry passed over) read only that.
TEST_P(DirectoryContractTest, FailuresCarryTheSameCodes) {
  std::unique_ptr<Directory> opened;
  EXPECT_EQ(src_->OpenDirectory(u"missing", 0, &opened).code(), Code::kNotFound);
  EXPECT_EQ(src_->OpenDirectory(u"a.txt", 0, &opened).code(), Code::kNotADirectory);
  EXPECT_EQ(dst_->MakeDirectory(u"keep").code(), Code::kExists);
  EXPECT_EQ(dst_->RemoveFile(u"missing", 0).code(), Code::kNotFound);
  EXPECT_EQ(dst_->RemoveTree(u"missing", 0, nullptr).code(), Code::kNotFound);
  EXPECT_EQ(dst_->CopyFileFrom(*src_, u"missing", u"new.txt", {}).copy.code(), Code::kNotFound);
  EXPECT_FALSE(List(*dst_).contains(u"new.txt"));
}

TEST_P(DirectoryContractTest, OpenedDirectoryMustBeTheListedOne) {
  const uint64_t listed = List(*src_)[u"sub"].number;
  std::unique_ptr<Directory> opened;
  ASSERT_TRUE(src_->OpenDirectory(u"sub", listed, &opened).ok());
  EXPECT_EQ(List(*opened).size(), 1u);
  const Status other = src_->OpenDirectory(u"sub", listed + 1, &opened);
  EXPECT_FALSE(other.ok());
  EXPECT_EQ(other.finding(), Finding::kChanged);
}

TEST_P(DirectoryContractTest, ActsChangeOnlyTheirEntry) {
  ASSERT_TRUE(dst_->MakeDirectory(u"made").ok());
  ASSERT_TRUE(dst_->RemoveFile(u"old.txt", 0).ok());
  ASSERT_TRUE(dst_->RemoveTree(u"keep", 0, nullptr).ok());
  const CopyResult copied = dst_->CopyFileFrom(*src_, u"a.txt", u"a.txt", {});
  ASSERT_TRUE(copied.copy.ok());
  auto entries = List(*dst_);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(IsDirectory(entries[u"made"]));
  EXPECT_EQ(entries[u"a.txt"].data.size, 3u);
  EXPECT_EQ(entries[u"a.txt"].data.last_write, List(*src_)[u"a.txt"].data.last_write);
  EXPECT_EQ(List(*src_).size(), 2u);
}

// A copy told that the listing found nothing of its name looks for
// nothing there; where something has come meanwhile, the complete copy
// takes the place of a file, and a directory stays as it was, whole, with
// nothing of the copy left beside it.
TEST_P(DirectoryContractTest, ACopyToANameListedAsFreeLooksForNothing) {
  CopyOptions options;
  options.target_absent = true;
  ASSERT_TRUE(dst_->CopyFileFrom(*src_, u"a.txt", u"new.txt", options).copy.ok());
  ASSERT_TRUE(dst_->CopyFileFrom(*src_, u"a.txt", u"old.txt", options).copy.ok());
  EXPECT_FALSE(dst_->CopyFileFrom(*src_, u"a.txt", u"keep", options).copy.ok());
  auto entries = List(*dst_);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[u"new.txt"].data.size, 3u);
  EXPECT_EQ(entries[u"old.txt"].data.size, 3u);
  ASSERT_TRUE(IsDirectory(entries[u"keep"]));
  std::unique_ptr<Directory> keep;
  ASSERT_TRUE(dst_->OpenDirectory(u"keep", 0, &keep).ok());
  EXPECT_EQ(List(*keep).size(), 2u);  // x.txt and deep/
}

// The two trees are apart; a directory and one inside it overlap, and so
// does a directory with itself, however it was opened.
TEST_P(DirectoryContractTest, OverlapIsJudgedByWhatTheDirectoriesAre) {
  std::unique_ptr<Directory> sub, src_again;
  ASSERT_TRUE(src_->OpenDirectory(u"sub", 0, &sub).ok());
  ASSERT_TRUE(service_->Open("src", &src_again).ok());
  const struct {
    Directory *a, *b;
    bool overlap;
  } cases[] = {{src_.get(), dst_.get(), false}, {src_.get(), sub.get(), true}, {sub.get(), src_.get(), true},
               {src_.get(), src_again.get(), true}};
  for (const auto& c : cases) {
    bool overlap = !c.overlap;
    ASSERT_TRUE(service_->fs().TreesOverlap(*c.a, *c.b, &overlap).ok());
    EXPECT_EQ(overlap, c.overlap);
  }
  EXPECT_FALSE(service_->fs().IsProtectedDirectory(*dst_));
}

// A tree delete never deletes the directory it must keep (the source's
// top), nor one that holds it, and enters neither.
TEST_P(DirectoryContractTest, TreeDeleteKeepsTheSourceTop) {
  for (const char* kept : {"dst/keep", "dst/keep/deep"}) {
    std::unique_ptr<Directory> keep;
    ASSERT_TRUE(service_->Open(kept, &keep).ok());
    const Status status = dst_->RemoveTree(u"keep", 0, keep.get());
    EXPECT_EQ(status.finding(), Finding::kOtherTree) << kept;
    std::unique_ptr<Directory> still;
    ASSERT_TRUE(service_->Open("dst/keep/deep", &still).ok()) << kept;
  }
}

// Only what the program can tell is a leftover of its own copies goes: a
// file it marked. Another name, a directory with such a name, or a file of
// such a name without the mark (a user's) is refused and stays.
TEST_P(DirectoryContractTest, OnlyTheProgramsOwnTemporaryFilesAreRemovedAsLeftovers) {
  const std::u16string leftover = MakeTemporaryName(0x1234), users = MakeTemporaryName(0x9abc);
  if (!service_->AddLeftover("dst/" + Utf16ToBytes(leftover))) GTEST_SKIP() << "no mark can be set here";
  service_->AddFile("dst/" + Utf16ToBytes(users), "the user's");
  ASSERT_TRUE(dst_->MakeDirectory(MakeTemporaryName(0x5678)).ok());
  EXPECT_TRUE(dst_->IsLeftover(leftover));
  for (const std::u16string& other : {std::u16string(u"old.txt"), MakeTemporaryName(0x5678), users}) {
    EXPECT_FALSE(dst_->IsLeftover(other)) << Utf16ToBytes(other);
    EXPECT_FALSE(dst_->RemoveTemporaryFile(other).ok()) << Utf16ToBytes(other);
  }
  EXPECT_TRUE(dst_->RemoveTemporaryFile(leftover).ok());
  auto entries = List(*dst_);
  EXPECT_TRUE(entries.contains(u"old.txt"));
  EXPECT_TRUE(entries.contains(MakeTemporaryName(0x5678)));
  EXPECT_TRUE(entries.contains(users));
  EXPECT_FALSE(entries.contains(leftover));
}

// A link is listed as one, never entered, and deleted as itself.
TEST_P(DirectoryContractTest, LinksAreListedAndDeletedAsThemselves) {
  if (!service_->AddLink("dst/keep/link", "../../src/sub")) GTEST_SKIP() << "this file system makes no links here";
  std::unique_ptr<Directory> keep;
  ASSERT_TRUE(dst_->OpenDirectory(u"keep", 0, &keep).ok());
  const ListedEntry link = List(*keep)[u"link"];
  EXPECT_NE(link.attributes & kAttrReparsePoint, 0u);
  std::unique_ptr<Directory> entered;
  EXPECT_FALSE(keep->OpenDirectory(u"link", 0, &entered).ok());
  ASSERT_TRUE(dst_->RemoveTree(u"keep", 0, nullptr).ok());
  EXPECT_EQ(List(*src_).size(), 2u);
  std::unique_ptr<Directory> sub;
  ASSERT_TRUE(src_->OpenDirectory(u"sub", 0, &sub).ok());
  EXPECT_EQ(List(*sub).size(), 1u);
}

// Runs each piece of work on a thread of its own, finished when asked.
class ThreadHelpers : public ListHelpers {
 public:
  std::function<void()> Start(std::function<void()> work) override {
    ++started;
    auto done = std::make_shared<std::future<void>>(std::async(std::launch::async, std::move(work)));
    return [done] { done->get(); };
  }
  int started = 0;
};

// A directory too large for one read is examined by helpers, and its
// entries still arrive whole and in the order of a listing without them.
TEST_P(DirectoryContractTest, ALargeListingExaminedByHelpersIsTheSame) {
  ASSERT_TRUE(dst_->MakeDirectory(u"large").ok());
  for (int i = 0; i < 5000; ++i) service_->AddFile("dst/large/file" + std::to_string(i), "x");
  std::unique_ptr<Directory> large;
  ASSERT_TRUE(dst_->OpenDirectory(u"large", 0, &large).ok());
  std::vector<std::u16string> alone, helped;
  ASSERT_TRUE(large->List([&](const ListedEntry& e) { alone.emplace_back(e.name); }).ok());
  ThreadHelpers helpers;
  ASSERT_TRUE(large->List([&](const ListedEntry& e) {
                     EXPECT_EQ(e.data.size, 1u);
                     helped.emplace_back(e.name);
                   }, ListOptions{&helpers}).ok());
  EXPECT_EQ(alone.size(), 5000u);
  EXPECT_EQ(helped, alone);
}

INSTANTIATE_TEST_SUITE_P(
    Services, DirectoryContractTest,
    ::testing::Values(std::pair<const char*, Factory>{"System", [] { return std::make_unique<SystemService>(); }},
                      std::pair<const char*, Factory>{"Memory", [] { return std::make_unique<MemoryService>(); }}),
    [](const auto& info) { return std::string(info.param.first); });

}  // namespace
}  // namespace tidemirror::platform
