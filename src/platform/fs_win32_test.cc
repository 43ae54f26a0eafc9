/*
 * Runs the directory listing, the file operations, the tree delete and the path tests on real
 * entries, and checks the returned status as well as what is then on the disk. Listings go through
 * ListAll, which drains a DirectoryReader into a map and hands back the status it ended with.
 * Links and undeletable entries cannot be made everywhere: those tests take them from a prepared
 * host directory where HostFixture() names one, and skip when the entries are missing.
 */
#include <windows.h>

#include <functional>
#include <map>
#include <string>

#include "gtest/gtest.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/win32_test_util.h"
#include "platform/win32_util.h"

namespace tidemirror::platform {
namespace {

using testing::Attributes;
using testing::HostFixture;
using testing::PathExists;
using testing::ReadBytes;
using testing::SetLastWrite;
using testing::TempDir;
using testing::WriteBytes;

// A last-write time with a non-zero 100-ns part: 2020-02-02 and a bit.
constexpr uint64_t kSomeTime = 132251328001234567;

struct Listed {
  uint32_t attributes = 0;
  FileData data;
};

// When the open fails, the map is empty and `status` holds that failure. Otherwise `status` is the
// reader's after the last entry, so a listing that broke off does not pass for a whole one.
std::map<std::u16string, Listed> ListAll(const std::u16string& dir, bool follow_link, Status* status) {
  std::map<std::u16string, Listed> entries;
  DirectoryReader reader;
  *status = reader.Open(dir, follow_link);
  if (!status->ok()) return entries;
  while (reader.Next()) {
    Listed& entry = entries[std::u16string(reader.name())];
    entry.attributes = reader.attributes();
    EXPECT_TRUE(reader.GetFileData(&entry.data));
  }
  *status = reader.status();
  return entries;
}

TEST(DirectoryReaderWin32, ListsEveryEntryWithAttributesSizeAndTime) {
  TempDir temp;
  ASSERT_TRUE(WriteBytes(temp / u"a.txt", "12345"));
  // The time is set after the write, which would renew it. The last seven digits of kSomeTime are
  // 0.1234567 s, so a listing that rounded to seconds or milliseconds would miss it.
  ASSERT_TRUE(SetLastWrite(temp / u"a.txt", kSomeTime));
  ASSERT_TRUE(WriteBytes(temp / u"read-only.txt", ""));
  ASSERT_TRUE(SetFileAttributesW(AsWide(temp / u"read-only.txt"), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CreateDirectoryW(AsWide(temp / u"Sub"), nullptr));
  ASSERT_TRUE(WriteBytes(temp / u"Grüße 日本.txt", "x"));

  Status status;
  const auto entries = ListAll(temp.path() + u"\\", false, &status);
  ASSERT_TRUE(status.ok()) << status.code();
  ASSERT_EQ(entries.size(), 6u);  // with "." and ".."
  EXPECT_TRUE(entries.count(u".") && entries.count(u".."));
  EXPECT_EQ(entries.at(u"a.txt").data.size, 5u);
  EXPECT_EQ(entries.at(u"a.txt").data.last_write, kSomeTime);
  EXPECT_NE(entries.at(u"read-only.txt").attributes & kAttrReadOnly, 0u);
  EXPECT_NE(entries.at(u"Sub").attributes & kAttrDirectory, 0u);
  EXPECT_EQ(entries.at(u"a.txt").attributes & kAttrDirectory, 0u);
  EXPECT_EQ(entries.count(u"Grüße 日本.txt"), 1u);
}

TEST(DirectoryReaderWin32, ListingThatCannotStartFails) {
  TempDir temp;
  ASSERT_TRUE(WriteBytes(temp / u"file", "x"));
  // The failure must carry the path just as it was passed, trailing backslash included; the code
  // is left open beyond being non-zero.
  const struct {
    const char* what;
    std::u16string dir;
  } cases[] = {
      {"missing directory", temp / u"missing\\"},
      {"missing parent", temp / u"missing\\deeper\\"},
      {"a file", temp / u"file\\"},
  };
  for (const auto& c : cases) {
    Status status;
    ListAll(c.dir, false, &status);
    EXPECT_FALSE(status.ok()) << c.what;
    EXPECT_NE(status.code(), 0u) << c.what;  // the code that names the reason in the error line
    EXPECT_EQ(status.path(), c.dir) << c.what;
  }
}

TEST(FileOperationsWin32, FailuresCarryTheSystemErrorCode) {
  TempDir temp;
  ASSERT_TRUE(WriteBytes(temp / u"read-only.txt", "x"));
  ASSERT_TRUE(SetFileAttributesW(AsWide(temp / u"read-only.txt"), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CreateDirectoryW(AsWide(temp / u"dir"), nullptr));
  const struct {
    const char* what;
    // Held back as a function, so that a call runs in the loop beside its own checks.
    std::function<Status()> call;
    DWORD code;
  } cases[] = {
      {"deleting a read-only file", [&] { return RemoveFile(temp / u"read-only.txt"); }, ERROR_ACCESS_DENIED},
      {"deleting a missing file", [&] { return RemoveFile(temp / u"missing"); }, ERROR_FILE_NOT_FOUND},
      {"creating an existing directory", [&] { return MakeDirectory(temp / u"dir"); }, ERROR_ALREADY_EXISTS},
      {"creating below a missing one", [&] { return MakeDirectory(temp / u"no\\dir"); }, ERROR_PATH_NOT_FOUND},
      {"copying a missing file", [&] { return CopyFileOver(temp / u"missing", temp / u"copy"); },
       ERROR_FILE_NOT_FOUND},
      {"resetting a missing file", [&] { return ResetFileAttributes(temp / u"missing"); }, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    const Status status = c.call();
    EXPECT_FALSE(status.ok()) << c.what;
    EXPECT_EQ(status.code(), c.code) << c.what;
    EXPECT_STRNE(status.op(), "") << c.what;
  }
  // RemoveFile does not clear the read-only attribute to get its way; a caller does that first
  // with ResetFileAttributes, as the next test shows.
  EXPECT_TRUE(PathExists(temp / u"read-only.txt"));
}

TEST(FileOperationsWin32, CopyKeepsSizeTimeAndAttributesUntilReset) {
  TempDir temp;
  const std::u16string from = temp / u"from.txt", fresh = temp / u"fresh.txt", over = temp / u"over.txt";
  ASSERT_TRUE(WriteBytes(from, "new contents"));
  // Writing would renew the time, and Windows denies write access to a read-only file, so
  // contents, time and attribute are set in this order.
  ASSERT_TRUE(SetLastWrite(from, kSomeTime));
  ASSERT_TRUE(SetFileAttributesW(AsWide(from), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(WriteBytes(over, "old"));

  ASSERT_TRUE(CopyFileOver(from, fresh).ok());
  ASSERT_TRUE(CopyFileOver(from, over).ok());
  Status status;
  const auto entries = ListAll(temp.path() + u"\\", false, &status);
  for (const std::u16string name : {u"fresh.txt", u"over.txt"}) {
    EXPECT_EQ(ReadBytes(temp / name), "new contents");
    EXPECT_EQ(entries.at(name).data.size, 12u);
    EXPECT_EQ(entries.at(name).data.last_write, kSomeTime);  // the next run finds the pair equal
  }
  EXPECT_NE(Attributes(fresh) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_NE(Attributes(over) & FILE_ATTRIBUTE_READONLY, 0u);

  ASSERT_TRUE(ResetFileAttributes(fresh).ok());
  EXPECT_EQ(Attributes(fresh) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_TRUE(RemoveFile(fresh).ok());
  EXPECT_FALSE(PathExists(fresh));
}

// A read-only file refuses a plain delete, so the tree delete has to deal with attributes itself,
// below the top too. A top that is already gone counts as a failure, not as done.
TEST(RemoveTreeWin32, RemovesEverythingWhateverTheAttributes) {
  TempDir temp;
  const std::u16string top = temp / u"Old";
  ASSERT_TRUE(CreateDirectoryW(AsWide(top), nullptr));
  ASSERT_TRUE(CreateDirectoryW(AsWide(top + u"\\inner"), nullptr));
  const std::pair<std::u16string, DWORD> files[] = {
      {top + u"\\plain.txt", FILE_ATTRIBUTE_NORMAL},
      {top + u"\\inner\\hidden.txt", FILE_ATTRIBUTE_HIDDEN},
      {top + u"\\inner\\system.txt", FILE_ATTRIBUTE_SYSTEM},
      {top + u"\\inner\\read-only.txt", FILE_ATTRIBUTE_READONLY},
  };
  for (const auto& [path, attributes] : files) {
    ASSERT_TRUE(WriteBytes(path, "x"));
    ASSERT_TRUE(SetFileAttributesW(AsWide(path), attributes));
  }
  EXPECT_TRUE(RemoveTree(top));
  EXPECT_FALSE(PathExists(top));
  EXPECT_FALSE(RemoveTree(top));  // nothing left to delete
}

TEST(DirectoryTestsWin32, ExistingDirectory) {
  TempDir temp;
  ASSERT_TRUE(WriteBytes(temp / u"file", "x"));
  // For the file, GetFileAttributesW succeeds but the directory bit is missing. The next three
  // make that call fail with codes that IsExistingDirectory takes as absence; '|' cannot stand in
  // a Windows name. A code outside its list would count as existing.
  const struct {
    std::u16string path;
    bool exists;
  } cases[] = {
      {temp.path(), true},
      {temp / u"file", false},
      {temp / u"missing", false},               // not found
      {temp / u"missing\\deeper", false},       // path not found
      {temp / u"in|valid", false},              // invalid name
      {u"C:\\", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsExistingDirectory(c.path), c.exists) << Utf16ToUtf8(c.path);
  }
}

// Folding takes 32 from a to z alone. '`' (0x60) and '{' (0x7B) lie just outside: a range one too
// wide would turn them into '@' (0x40) and '[' (0x5B) and call the paths equal. 'ä' (0xE4) and 'Ä'
// (0xC4) are also 32 apart but stay different.
TEST(DirectoryTestsWin32, SameDirectoryTextFoldsOnlyAsciiLetters) {
  const struct {
    std::u16string_view a, b;
    bool same;
  } cases[] = {
      {u"c:\\data", u"C:\\DATA", true},
      {u"C:\\Data", u"C:\\Data\\Backup", false},
      {u"C:\\Dätä", u"C:\\DÄTÄ", false},  // beyond ASCII the text must match exactly
      {u"C:\\Dätä", u"c:\\dätä", true},
      {u"C:\\a@", u"C:\\a`", false},       // neighbours of the letter ranges
      {u"C:\\[", u"C:\\{", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameDirectoryText(c.a, c.b), c.same) << Utf16ToUtf8(c.a) << " / " << Utf16ToUtf8(c.b);
  }
}

// A directory link with a file "kept.txt" in its target, inside a tree
// that holds nothing else. Wine cannot make links itself; there the test
// set-up's Unix symbolic link stands in.
class DirectoryLinkTest : public ::testing::Test {
 protected:
  // With a host directory the tree and its link are taken as found; without one they are made in
  // temp_. The target lies beside the tree, so deleting the tree must leave kept.txt alone.
  void SetUp() override {
    if (const std::u16string host = HostFixture(); !host.empty()) {
      tree_ = host + u"\\tree";
      target_ = host + u"\\target";
    } else {
      tree_ = temp_ / u"tree";
      target_ = temp_ / u"target";
      ASSERT_TRUE(CreateDirectoryW(AsWide(tree_), nullptr));
      ASSERT_TRUE(CreateDirectoryW(AsWide(target_), nullptr));
      ASSERT_TRUE(WriteBytes(target_ + u"\\kept.txt", "kept"));
      // The result is not tested here: when no link could be made, the attributes read below are
      // invalid and the test is skipped.
      CreateSymbolicLinkW(AsWide(tree_ + u"\\link"), AsWide(target_),
                          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    }
    link_ = tree_ + u"\\link";
    const DWORD attributes = Attributes(link_);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      GTEST_SKIP() << "no directory link can be made here (it needs the symbolic-link privilege; under Wine, "
                      "the test set-up's Unix link)";
    }
    ASSERT_TRUE(PathExists(target_ + u"\\kept.txt"));
  }

  TempDir temp_;
  std::u16string tree_, target_, link_;
};

TEST_F(DirectoryLinkTest, LinkIsListedOnlyWhenFollowed) {
  Status status;
  const auto entries = ListAll(link_ + u"\\", true, &status);
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(entries.count(u"kept.txt"), 1u);

  ListAll(link_ + u"\\", false, &status);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.code(), static_cast<uint32_t>(ERROR_CANT_ACCESS_FILE));
  // Refusing to enter a link concerns the listing; as a path, a link counts as a directory when
  // its target can be opened.
  EXPECT_TRUE(IsExistingDirectory(link_));
}

// A host directory is not made afresh between tests: once its tree is removed here, link_ is gone
// and a test of this fixture run afterwards skips.
TEST_F(DirectoryLinkTest, RemoveTreeNeverEmptiesTheTargetOfALinkInside) {
  const bool removed = RemoveTree(tree_);
  EXPECT_TRUE(PathExists(target_ + u"\\kept.txt"));
  // Where the link itself cannot be removed the tree stays, and says so.
  EXPECT_EQ(removed, !PathExists(tree_));
}

// Wine accepts the delete of a file or directory that the host then will
// not unlink, and reports success; the entry stays.
TEST(DeleteWin32, DeleteThatDoesNotHappenIsAFailure) {
  const std::u16string host = HostFixture();
  if (host.empty()) GTEST_SKIP() << "needs the undeletable entries the test set-up makes on a Wine host";
  // chattr +i makes an entry immutable, so that the host will not unlink it even for root. Where
  // that was not allowed, the deletes below could simply succeed and prove nothing.
  if (!PathExists(host + u"\\pinned\\ok")) GTEST_SKIP() << "the host did not allow chattr +i";
  const std::u16string file = host + u"\\pinned\\file.txt", dir = host + u"\\pinned\\dir";
  const Status status = RemoveFile(file);
  EXPECT_FALSE(status.ok());
  // After a delete that was reported as successful there is no system error to hand on, yet the
  // status still has to carry a code.
  EXPECT_NE(status.code(), 0u);
  EXPECT_TRUE(PathExists(file));
  EXPECT_FALSE(RemoveTree(dir));
  EXPECT_TRUE(PathExists(dir));
}

}  // namespace
}  // namespace tidemirror::platform
