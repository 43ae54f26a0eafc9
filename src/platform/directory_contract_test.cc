// One contract for every directory service: the system's (POSIX or Windows,
// on a real temporary tree) and the in-memory double the engine's tests
// run on. Each behaves the same and fails with the same portable codes, so
// that what the engine's tests show of the double holds of the system.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/directory.h"
#include "platform/status.h"
#include "platform/text.h"
#include "testing/memory_directory.h"

namespace tidemirror::platform {
namespace {

namespace fs = std::filesystem;

// Both trees hold, below "src" and "dst":
//   src/a.txt ("abc"), src/sub/, src/sub/inner.txt ("i")
//   dst/old.txt ("old"), dst/keep/, dst/keep/x.txt ("x")
class Service {
 public:
  virtual ~Service() = default;
  virtual Status Open(const std::string& top, std::unique_ptr<Directory>* out) = 0;
};

class SystemService : public Service {
 public:
  SystemService() {
    root_ = fs::temp_directory_path() / ("tidemirror_contract_" + std::to_string(counter_++));
    fs::remove_all(root_);
    fs::create_directories(root_ / "src" / "sub");
    fs::create_directories(root_ / "dst" / "keep");
    Write("src/a.txt", "abc");
    Write("src/sub/inner.txt", "i");
    Write("dst/old.txt", "old");
    Write("dst/keep/x.txt", "x");
  }
  ~SystemService() override { fs::remove_all(root_); }
  Status Open(const std::string& top, std::unique_ptr<Directory>* out) override {
    return OpenDirectoryPath((root_ / top).u16string(), out);
  }

 private:
  void Write(const std::string& rel, const std::string& text) { std::ofstream(root_ / rel, std::ios::binary) << text; }
  static inline int counter_ = 0;
  fs::path root_;
};

class MemoryService : public Service {
 public:
  MemoryService() : tree_("src/a.txt=abc src/sub/inner.txt=i dst/old.txt=old dst/keep/x.txt=x") {}
  Status Open(const std::string& top, std::unique_ptr<Directory>* out) override { return tree_.Open(top, out); }

 private:
  MemoryTree tree_;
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

INSTANTIATE_TEST_SUITE_P(
    Services, DirectoryContractTest,
    ::testing::Values(std::pair<const char*, Factory>{"System", [] { return std::make_unique<SystemService>(); }},
                      std::pair<const char*, Factory>{"Memory", [] { return std::make_unique<MemoryService>(); }}),
    [](const auto& info) { return std::string(info.param.first); });

}  // namespace
}  // namespace tidemirror::platform
