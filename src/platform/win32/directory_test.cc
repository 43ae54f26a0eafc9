#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/directory.h"
#include "platform/file_system.h"
#include "platform/temporary_name.h"
#include "platform/text.h"
#include "platform/win32/test_util.h"
#include "platform/win32/util.h"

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
  uint64_t number = 0;
  bool link = false;
};

std::unique_ptr<Directory> Open(const std::u16string& path) {
  std::unique_ptr<Directory> dir;
  const Status status = SystemFileSystem().OpenDirectoryPath(path, &dir);
  EXPECT_TRUE(status.ok()) << Utf16ToUtf8(path) << ": " << status.system_code();
  return dir;
}

std::map<std::u16string, Listed> ListAll(Directory& dir) {
  std::map<std::u16string, Listed> entries;
  const Status status = dir.List([&](const ListedEntry& e) {
    entries[std::u16string(e.name)] = {e.attributes, e.data, e.number, e.link};
  });
  EXPECT_TRUE(status.ok()) << status.op() << " " << status.system_code();
  return entries;
}

// A path that Win32 passes on unparsed, so that the test sees an entry by
// its exact name without the code under test ("report." stays itself).
std::u16string Exact(const std::u16string& dir, std::u16string_view name) {
  return u"\\\\?\\" + dir + u"\\" + std::u16string(name);
}

uint64_t FileIndex(const std::u16string& path) {
  const FileHandle file(CreateFileW(AsWide(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  EXPECT_TRUE(file.valid() && GetFileInformationByHandle(file.get(), &info));
  return (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

bool HasTemporaryFile(Directory& dir) {
  for (const auto& [name, entry] : ListAll(dir)) {
    if (IsTemporaryName(name)) return true;
  }
  return false;
}

// The next run must find the pair equal: the copy has the source's size,
// last-write time and attributes, or normal ones when asked.
TEST(DirectoryWin32, CopyKeepsSizeTimeAndAttributesUnlessReset) {
  TempDir temp;
  ASSERT_TRUE(CreateDirectoryW(AsWide(temp / u"src"), nullptr));
  ASSERT_TRUE(CreateDirectoryW(AsWide(temp / u"dst"), nullptr));
  const std::u16string from = temp / u"src\\from.txt";
  ASSERT_TRUE(WriteBytes(from, "new contents"));
  ASSERT_TRUE(SetLastWrite(from, kSomeTime));
  ASSERT_TRUE(SetFileAttributesW(AsWide(from), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(WriteBytes(temp / u"dst\\over.txt", "old"));
  const std::unique_ptr<Directory> src = Open(temp / u"src"), dst = Open(temp / u"dst");
  ASSERT_TRUE(src && dst);
  CopyOptions reset;
  reset.reset_attributes = true;
  ASSERT_TRUE(dst->CopyFileFrom(*src, u"from.txt", u"fresh.txt", {}).copy.ok());
  ASSERT_TRUE(dst->CopyFileFrom(*src, u"from.txt", u"over.txt", {}).copy.ok());
  ASSERT_TRUE(dst->CopyFileFrom(*src, u"from.txt", u"normal.txt", reset).copy.ok());
  const auto entries = ListAll(*dst);
  for (const std::u16string name : {u"fresh.txt", u"over.txt", u"normal.txt"}) {
    EXPECT_EQ(ReadBytes(temp / (u"dst\\" + name)), "new contents");
    EXPECT_EQ(entries.at(name).data.size, 12u);
    EXPECT_EQ(entries.at(name).data.last_write, kSomeTime);
  }
  EXPECT_NE(entries.at(u"fresh.txt").attributes & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_NE(entries.at(u"over.txt").attributes & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(entries.at(u"normal.txt").attributes & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_FALSE(HasTemporaryFile(*dst));
}

// An entry put in the place of the one listed (here a file deleted and made
// anew, so another file with the same name) is refused as changed, and
// neither it nor anything else is touched: deletes, the trees' insides, and
// the two ends of a copy.
TEST(DirectoryWin32, EntryNotTheOneListedIsNotActedOn) {
  TempDir temp;
  ASSERT_TRUE(CreateDirectoryW(AsWide(temp / u"src"), nullptr));
  ASSERT_TRUE(CreateDirectoryW(AsWide(temp / u"dst"), nullptr));
  ASSERT_TRUE(CreateDirectoryW(AsWide(temp / u"dst\\tree"), nullptr));
  ASSERT_TRUE(CreateDirectoryW(AsWide(temp / u"dst\\old"), nullptr));
  for (const std::u16string name : {u"src\\from.txt", u"dst\\file.txt", u"dst\\over.txt", u"dst\\tree\\inner.txt"}) {
    ASSERT_TRUE(WriteBytes(temp / name, "listed"));
  }
  const std::unique_ptr<Directory> src = Open(temp / u"src"), dst = Open(temp / u"dst");
  ASSERT_TRUE(src && dst);
  const auto src_listed = ListAll(*src), dst_listed = ListAll(*dst);
  const std::unique_ptr<Directory> tree = Open(temp / u"dst\\tree");
  ASSERT_TRUE(tree);
  const uint64_t inner_number = ListAll(*tree).at(u"inner.txt").number;
  // Made beside it and renamed over it, so that it is surely another file.
  for (const std::u16string name : {u"src\\from.txt", u"dst\\file.txt", u"dst\\over.txt", u"dst\\tree\\inner.txt"}) {
    ASSERT_TRUE(WriteBytes(temp / (name + u".new"), "swapped"));
    ASSERT_TRUE(MoveFileExW(AsWide(temp / (name + u".new")), AsWide(temp / name), MOVEFILE_REPLACE_EXISTING));
  }
  ASSERT_TRUE(MoveFileW(AsWide(temp / u"dst\\old"), AsWide(temp / u"kept")));
  ASSERT_TRUE(CreateDirectoryW(AsWide(temp / u"dst\\old"), nullptr));
  CopyOptions stale_source;
  stale_source.source_number = src_listed.at(u"from.txt").number;
  CopyOptions stale_target;
  stale_target.target_number = dst_listed.at(u"over.txt").number;
  const struct {
    const char* what;
    std::function<Status()> act;
  } cases[] = {
      {"a file deleted", [&] { return dst->RemoveFile(u"file.txt", dst_listed.at(u"file.txt").number); }},
      {"a copy's source", [&] { return dst->CopyFileFrom(*src, u"from.txt", u"new.txt", stale_source).copy; }},
      {"a copy's target", [&] { return dst->CopyFileFrom(*src, u"from.txt", u"over.txt", stale_target).copy; }},
      {"a file inside a tree", [&] { return tree->RemoveFile(u"inner.txt", inner_number); }},
      {"a tree", [&] { return dst->RemoveTree(u"old", dst_listed.at(u"old").number, nullptr); }},
  };
  for (const auto& c : cases) {
    const Status status = c.act();
    EXPECT_EQ(status.finding(), Finding::kChanged) << c.what << ": " << status.system_code();
  }
  for (const std::u16string name : {u"src\\from.txt", u"dst\\file.txt", u"dst\\over.txt", u"dst\\tree\\inner.txt"}) {
    EXPECT_EQ(ReadBytes(temp / name), "swapped") << Utf16ToUtf8(name);
  }
  EXPECT_TRUE(PathExists(temp / u"dst\\old"));
  EXPECT_FALSE(PathExists(temp / u"dst\\new.txt"));
  EXPECT_FALSE(HasTemporaryFile(*dst));
}

TEST(DirectoryWin32, ListsAttributesSizeTimeAndNumber) {
  TempDir temp;
  ASSERT_TRUE(WriteBytes(temp / u"a.txt", "12345"));
  ASSERT_TRUE(SetLastWrite(temp / u"a.txt", kSomeTime));
  ASSERT_TRUE(WriteBytes(temp / u"read-only.txt", ""));
  ASSERT_TRUE(SetFileAttributesW(AsWide(temp / u"read-only.txt"), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CreateDirectoryW(AsWide(temp / u"Sub"), nullptr));
  ASSERT_TRUE(WriteBytes(temp / u"Grüße 日本.txt", "x"));
  auto dir = Open(temp.path());
  ASSERT_TRUE(dir);

  const auto entries = ListAll(*dir);
  ASSERT_EQ(entries.size(), 4u);  // no "." or ".."
  const Listed& a = entries.at(u"a.txt");
  EXPECT_EQ(a.data.size, 5u);
  EXPECT_EQ(a.data.last_write, kSomeTime);
  EXPECT_EQ(a.attributes & (kAttrDirectory | kAttrReadOnly), 0u);
  EXPECT_EQ(a.number, FileIndex(temp / u"a.txt"));
  EXPECT_NE(entries.at(u"read-only.txt").attributes & kAttrReadOnly, 0u);
  EXPECT_NE(entries.at(u"Sub").attributes & kAttrDirectory, 0u);
  EXPECT_EQ(entries.count(u"Grüße 日本.txt"), 1u);

  // The listed number opens the directory listed; another number is a
  // directory changed since.
  const uint64_t number = entries.at(u"Sub").number;
  ASSERT_NE(number, 0u);
  std::unique_ptr<Directory> sub;
  ASSERT_TRUE(dir->OpenDirectory(u"Sub", number, &sub).ok());
  EXPECT_EQ(sub->id(), Open(temp / u"Sub")->id());
  EXPECT_NE(sub->id(), dir->id());
  std::unique_ptr<Directory> changed;
  const Status status = dir->OpenDirectory(u"Sub", number + 1, &changed);
  EXPECT_EQ(status.finding(), Finding::kChanged);
  EXPECT_FALSE(changed);
}

// Listings of one directory from several threads at once each see it whole.
TEST(DirectoryWin32, ListingsFromSeveralThreadsAreEachComplete) {
  TempDir temp;
  constexpr int kFiles = 300;  // more than one read of the listing takes
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_TRUE(WriteBytes(temp / (u"file-with-a-longer-name-" + Widen(std::to_string(i))), ""));
  }
  auto dir = Open(temp.path());
  ASSERT_TRUE(dir);
  std::vector<size_t> counts(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < counts.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        size_t n = 0;
        if (!dir->List([&](const ListedEntry&) { ++n; }).ok()) return;
        if (n != kFiles) return;
      }
      counts[t] = kFiles;
    });
  }
  for (auto& thread : threads) thread.join();
  for (const size_t count : counts) EXPECT_EQ(count, static_cast<size_t>(kFiles));
}

// A failure carries the system's code; a name that is not one entry of the
// directory fails alone and acts on nothing.
TEST(DirectoryWin32, FailuresCarryTheirCodeAndActOnNothing) {
  TempDir temp;
  ASSERT_TRUE(CreateDirectoryW(AsWide(temp / u"sub"), nullptr));
  ASSERT_TRUE(WriteBytes(temp / u"sub\\inner", "inner"));
  ASSERT_TRUE(WriteBytes(temp / u"file", "file"));
  auto dir = Open(temp.path());
  ASSERT_TRUE(dir);
  const struct {
    const char* what;
    std::function<Status()> call;
    DWORD code;
  } cases[] = {
      {"a missing source", [&] { return dir->CopyFileFrom(*dir, u"missing", u"copy", {}).copy; },
       ERROR_FILE_NOT_FOUND},
      {"a directory below", [&] { return dir->MakeDirectory(u"sub\\new"); }, ERROR_INVALID_NAME},
      {"a file below", [&] { return dir->RemoveFile(u"sub\\inner", 0); }, ERROR_INVALID_NAME},
      {"a file's stream", [&] { return dir->RemoveFile(u"file::$DATA", 0); }, ERROR_INVALID_NAME},
      {"the parent", [&] { return dir->RemoveTree(u"..", 0, nullptr); }, ERROR_INVALID_NAME},
      {"a directory as a file", [&] { return dir->RemoveFile(u"sub", 0); }, ERROR_ACCESS_DENIED},
      {"a missing file", [&] { return dir->RemoveFile(u"missing", 0); }, ERROR_FILE_NOT_FOUND},
      {"an existing directory", [&] { return dir->MakeDirectory(u"sub"); }, ERROR_ALREADY_EXISTS},
      {"an ordinary name as a leftover", [&] { return dir->RemoveTemporaryFile(u"file"); }, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    const Status status = c.call();
    EXPECT_FALSE(status.ok()) << c.what;
    EXPECT_EQ(status.system_code(), c.code) << c.what;  // the code that names the reason in the error line
    EXPECT_STRNE(status.op(), "") << c.what;
  }
  EXPECT_EQ(ReadBytes(temp / u"sub\\inner"), "inner");
  EXPECT_EQ(ReadBytes(temp / u"file"), "file");
  EXPECT_FALSE(PathExists(temp / u"sub\\new"));
  EXPECT_TRUE(PathExists(temp / u"sub"));
}

// Names made on the host that a Win32 path would change ("report." is
// "report" to it) or take for a device: each is listed, copied and deleted
// as itself, and the look-alike "report" beside them stays as it is.
TEST(DirectoryWin32, EntriesAreAddressedByTheirExactNames) {
  const std::u16string host = HostFixture();
  if (host.empty()) GTEST_SKIP() << "needs the names the test set-up makes on a Wine host; Windows cannot make them";
  auto source = Open(host + u"\\handles\\exact");
  ASSERT_TRUE(source);
  const std::u16string names[] = {u"report", u"report.", u"report ", u"CON", u"aux.txt", u"NUL.txt", u"COM1"};
  const auto listed = ListAll(*source);
  for (const auto& name : names) EXPECT_EQ(listed.count(name), 1u) << Utf16ToUtf8(name);

  TempDir temp;
  auto top = Open(temp.path());
  ASSERT_TRUE(top);
  ASSERT_TRUE(top->MakeDirectory(u"copy").ok());
  std::unique_ptr<Directory> target;
  ASSERT_TRUE(top->OpenDirectory(u"copy", 0, &target).ok());
  const std::u16string copy_path = temp / u"copy";
  for (const auto& name : names) {
    const CopyResult result = target->CopyFileFrom(*source, name, name, {});
    ASSERT_TRUE(result.copy.ok()) << Utf16ToUtf8(name) << ": " << result.copy.system_code();
    EXPECT_EQ(ReadBytes(Exact(copy_path, name)), Utf16ToUtf8(name));
  }
  EXPECT_EQ(ListAll(*target).size(), std::size(names));

  for (const auto& name : names) {
    if (name == u"report") continue;
    EXPECT_TRUE(target->RemoveFile(name, 0).ok()) << Utf16ToUtf8(name);
    EXPECT_FALSE(PathExists(Exact(copy_path, name))) << Utf16ToUtf8(name);
  }
  const auto left = ListAll(*target);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.count(u"report"), 1u);
  EXPECT_EQ(ReadBytes(copy_path + u"\\report"), "report");
  target.reset();
  EXPECT_TRUE(top->RemoveTree(u"copy", 0, nullptr).ok());
  EXPECT_FALSE(PathExists(copy_path));
}

// A colon in a name that a Unix host holds: on NTFS it would name a stream
// of another file, so the name must never reach the system as it is.
TEST(DirectoryWin32, NameWithAColonActsOnNoOtherEntry) {
  const std::u16string host = HostFixture();
  if (host.empty()) GTEST_SKIP() << "needs the names the test set-up makes on a Wine host; Windows cannot make them";
  auto source = Open(host + u"\\handles\\exact");
  ASSERT_TRUE(source);
  const auto listed = ListAll(*source);
  if (listed.count(u"a:b") == 0) {
    GTEST_SKIP() << "Wine lists the host's file \"a:b\" under another name, which it maps back to that file";
  }
  TempDir temp;
  auto target = Open(temp.path());
  ASSERT_TRUE(target);
  ASSERT_TRUE(WriteBytes(temp / u"a", "a"));
  const CopyResult result = target->CopyFileFrom(*source, u"a:b", u"a:b", {});
  EXPECT_FALSE(result.copy.ok());
  EXPECT_EQ(result.copy.system_code(), static_cast<uint32_t>(ERROR_INVALID_NAME));
  EXPECT_FALSE(target->RemoveFile(u"a:b", 0).ok());
  EXPECT_EQ(ReadBytes(temp / u"a"), "a");
}

// Beyond the 260 characters of a Win32 path: made, copied into and deleted
// whole through the handles.
TEST(DirectoryWin32, TreeDeeperThanAWin32PathIsCopiedIntoAndDeletedWhole) {
  TempDir temp;
  ASSERT_TRUE(WriteBytes(temp / u"source.txt", "deep"));
  auto top = Open(temp.path());
  ASSERT_TRUE(top);
  const std::u16string level = u"a-directory-name-of-forty-characters-xx";
  std::unique_ptr<Directory> dir;
  ASSERT_TRUE(top->MakeDirectory(level).ok());
  ASSERT_TRUE(top->OpenDirectory(level, 0, &dir).ok());
  std::u16string path = temp / level;
  while (path.size() < 400) {
    ASSERT_TRUE(dir->MakeDirectory(level).ok()) << path.size();
    std::unique_ptr<Directory> next;
    ASSERT_TRUE(dir->OpenDirectory(level, 0, &next).ok()) << path.size();
    dir = std::move(next);
    path += u"\\" + level;
  }
  const CopyResult deep = dir->CopyFileFrom(*top, u"source.txt", u"copy.txt", {});
  ASSERT_TRUE(deep.copy.ok()) << deep.copy.op() << " " << deep.copy.system_code();
  EXPECT_EQ(ReadBytes(Exact(path, u"copy.txt")), "deep");
  std::unique_ptr<Directory> by_path;
  ASSERT_TRUE(SystemFileSystem().OpenDirectoryPath(path, &by_path).ok());
  EXPECT_EQ(by_path->id(), dir->id());

  dir.reset();
  by_path.reset();
  const Status status = top->RemoveTree(level, 0, nullptr);
  EXPECT_TRUE(status.ok()) << status.system_code();
  EXPECT_FALSE(PathExists(temp / level));
}

// A tree delete stops where the destination stops without asking: every
// directory from the destination's top down to the one the delete works
// in is held open without delete sharing (the walk's directories as the
// engine opens them, the tree's own as its delete opens them), so none of
// them can be renamed away, and nothing put in its place, meanwhile.
TEST(DirectoryWin32, DirectoriesOnTheDeletesPathCannotBeMoved) {
  TempDir temp;
  for (const char16_t* dir : {u"dst", u"dst\\x", u"dst\\x\\doomed", u"dst\\x\\doomed\\inner"}) {
    ASSERT_TRUE(CreateDirectoryW(AsWide(temp / dir), nullptr));
  }
  auto dst = Open(temp / u"dst");
  ASSERT_TRUE(dst);
  std::unique_ptr<Directory> x;
  ASSERT_TRUE(dst->OpenDirectory(u"x", 0, &x).ok());
  const FileHandle inner(CreateFileW(AsWide(temp / u"dst\\x\\doomed\\inner"),
                                     DELETE | FILE_LIST_DIRECTORY | FILE_TRAVERSE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_NE(inner.get(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(MoveFileExW(AsWide(temp / u"dst\\x"), AsWide(temp / u"moved"), 0));
  EXPECT_FALSE(MoveFileExW(AsWide(temp / u"dst\\x\\doomed\\inner"), AsWide(temp / u"moved"), 0));
  EXPECT_FALSE(PathExists(temp / u"moved"));
}

TEST(DirectoryWin32, RemoveTreeRemovesEveryEntryWhateverItsAttributes) {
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
  ASSERT_TRUE(SetFileAttributesW(AsWide(top + u"\\inner"), FILE_ATTRIBUTE_READONLY));
  auto dir = Open(temp.path());
  ASSERT_TRUE(dir);
  const Status status = dir->RemoveTree(u"Old", 0, nullptr);
  EXPECT_TRUE(status.ok()) << status.system_code();
  EXPECT_FALSE(PathExists(top));
  EXPECT_EQ(dir->RemoveTree(u"Old", 0, nullptr).system_code(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
}

// Directory links inside a tree go as themselves; what they point to stays.
// Wine opens a Unix link's target even when asked for the link itself, so
// there the link cannot be removed: the tree stays, and says so.
TEST(DirectoryWin32, RemoveTreeNeverEntersALinkInside) {
  const std::u16string host = HostFixture();
  if (host.empty()) GTEST_SKIP() << "needs the directory link the test set-up makes on a Wine host";
  const std::u16string tree = host + u"\\handles\\linktree";
  ASSERT_NE(Attributes(tree + u"\\link") & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  auto dir = Open(host + u"\\handles");
  ASSERT_TRUE(dir);
  const Status status = dir->RemoveTree(u"linktree", 0, nullptr);
  EXPECT_EQ(ReadBytes(host + u"\\target\\kept.txt"), "kept\n");
  EXPECT_TRUE(PathExists(host + u"\\handles\\empty"));  // nothing in it to stop a delete
  EXPECT_FALSE(PathExists(tree + u"\\.hidden"));
  EXPECT_FALSE(PathExists(tree + u"\\sub"));
  EXPECT_EQ(status.ok(), !PathExists(tree));
}

TEST(DirectoryWin32, DirectoryLinkIsNotEntered) {
  const std::u16string host = HostFixture();
  if (host.empty()) GTEST_SKIP() << "needs the directory link the test set-up makes on a Wine host";
  auto dir = Open(host + u"\\handles\\enter");
  ASSERT_TRUE(dir);
  const auto entries = ListAll(*dir);
  ASSERT_EQ(entries.count(u"link"), 1u);
  EXPECT_NE(entries.at(u"link").attributes & kAttrReparsePoint, 0u);
  std::unique_ptr<Directory> link;
  const Status status = dir->OpenDirectory(u"link", 0, &link);
  EXPECT_EQ(status.system_code(), static_cast<uint32_t>(ERROR_CANT_ACCESS_FILE));
  EXPECT_FALSE(link);
  // Removing the link removes it as itself, or (Wine) nothing at all.
  (void)dir->RemoveFile(u"link", 0);  // either outcome is right; the target is what counts
  EXPECT_EQ(ReadBytes(host + u"\\target\\kept.txt"), "kept\n");
  // Named on the command line, a link is followed.
  std::unique_ptr<Directory> followed;
  ASSERT_TRUE(SystemFileSystem().OpenDirectoryPath(host + u"\\handles\\enter\\link", &followed).ok());
  EXPECT_EQ(followed->id(), Open(host + u"\\target")->id());
}

// Windows refuses to delete a read-only file: it loses the bit first,
// through the handle checked to be the one listed.
TEST(DirectoryWin32, RemoveFileDeletesAReadOnlyFile) {
  TempDir temp;
  ASSERT_TRUE(WriteBytes(temp / u"read-only.txt", "x"));
  ASSERT_TRUE(SetFileAttributesW(AsWide(temp / u"read-only.txt"), FILE_ATTRIBUTE_READONLY));
  auto dir = Open(temp.path());
  ASSERT_TRUE(dir);
  const uint64_t number = ListAll(*dir).at(u"read-only.txt").number;
  EXPECT_EQ(dir->RemoveFile(u"read-only.txt", number + 1).finding(), Finding::kChanged);
  EXPECT_NE(Attributes(temp / u"read-only.txt") & FILE_ATTRIBUTE_READONLY, 0u);  // not the one listed: left
  const Status status = dir->RemoveFile(u"read-only.txt", number);
  EXPECT_TRUE(status.ok()) << status.op() << " " << status.system_code();
  EXPECT_FALSE(PathExists(temp / u"read-only.txt"));
}

// Links and junctions made and read as themselves, where the system lets
// the user make them; the listing shows them as links.
TEST(DirectoryWin32, LinksAreMadeAndReadAsThemselves) {
  TempDir temp;
  ASSERT_TRUE(CreateDirectoryW(AsWide(temp / u"target"), nullptr));
  auto dir = Open(temp.path());
  ASSERT_TRUE(dir);
  const LinkTarget links[] = {{LinkTarget::kFileLink, u"target\\file.txt"},
                              {LinkTarget::kDirectoryLink, u"target"},
                              {LinkTarget::kJunction, u"\\??\\" + temp.path() + u"\\target"}};
  const char16_t* const names[] = {u"file-link", u"dir-link", u"junction"};
  for (size_t i = 0; i < 3; ++i) {
    const Status made = dir->MakeLink(names[i], links[i], nullptr, 0);
    if (made.system_code() == ERROR_PRIVILEGE_NOT_HELD || made.system_code() == ERROR_NOT_SUPPORTED ||
        made.system_code() == ERROR_INVALID_FUNCTION) {
      // Wine 8 makes no reparse points at all (ERROR_NOT_SUPPORTED); Windows
      // makes symbolic links only with the right or in developer mode.
      GTEST_SKIP() << "the system does not let this user make links (" << made.system_code() << ")";
    }
    ASSERT_TRUE(made.ok()) << made.op() << " " << made.system_code();
    const auto entries = ListAll(*dir);
    ASSERT_EQ(entries.count(names[i]), 1u);
    EXPECT_TRUE(entries.at(names[i]).link);
    LinkTarget read;
    ASSERT_TRUE(dir->ReadLink(names[i], entries.at(names[i]).number, &read).ok());
    EXPECT_EQ(read, links[i]);
    // Replaced by another target, through a temporary name.
    LinkTarget other = links[i];
    other.text += u"2";
    ASSERT_TRUE(dir->MakeLink(names[i], other, nullptr, entries.at(names[i]).number).ok());
    ASSERT_TRUE(dir->ReadLink(names[i], 0, &read).ok());
    EXPECT_EQ(read, other);
    EXPECT_EQ(dir->MakeLink(names[i], other, nullptr, 0).system_code(), static_cast<uint32_t>(ERROR_ALREADY_EXISTS));
  }
  EXPECT_EQ(ListAll(*dir).size(), 4u);  // no temporary name left
}

TEST(DirectoryWin32, CopyReplacesAReadOnlyOrHardLinkedOlderCopy) {
  TempDir temp;
  ASSERT_TRUE(CreateDirectoryW(AsWide(temp / u"src"), nullptr));
  ASSERT_TRUE(CreateDirectoryW(AsWide(temp / u"dst"), nullptr));
  ASSERT_TRUE(WriteBytes(temp / u"src\\file.txt", "new contents"));
  ASSERT_TRUE(SetLastWrite(temp / u"src\\file.txt", kSomeTime));
  ASSERT_TRUE(WriteBytes(temp / u"dst\\file.txt", "old"));
  ASSERT_TRUE(SetFileAttributesW(AsWide(temp / u"dst\\file.txt"), FILE_ATTRIBUTE_READONLY));
  // Beside the target: Wine finds a file by its number only among the
  // entries of the directory it is asked in.
  ASSERT_TRUE(CreateHardLinkW(AsWide(temp / u"dst\\twin.txt"), AsWide(temp / u"dst\\file.txt"), nullptr));
  auto source = Open(temp / u"src");
  auto target = Open(temp / u"dst");
  ASSERT_TRUE(source && target);

  std::vector<std::pair<uint64_t, uint64_t>> progress;
  const CopyProgress report = [&](uint64_t done, uint64_t total) { progress.emplace_back(done, total); };
  CopyOptions options;
  options.progress = &report;
  const CopyResult result = target->CopyFileFrom(*source, u"file.txt", u"file.txt", options);
  ASSERT_TRUE(result.copy.ok()) << result.copy.op() << " " << result.copy.system_code();
  EXPECT_TRUE(result.attributes.ok());
  EXPECT_EQ(ReadBytes(temp / u"dst\\file.txt"), "new contents");
  EXPECT_EQ(ReadBytes(temp / u"dst\\twin.txt"), "old");  // replaced, not written into
  EXPECT_NE(Attributes(temp / u"dst\\twin.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(Attributes(temp / u"dst\\file.txt") & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0u);
  const auto entries = ListAll(*target);
  ASSERT_EQ(entries.size(), 2u);  // no temporary file left
  EXPECT_EQ(entries.at(u"file.txt").data.last_write, kSomeTime);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(uint64_t{12}, uint64_t{12}));

  // A read-only source makes a read-only copy, unless attributes are reset.
  ASSERT_TRUE(SetFileAttributesW(AsWide(temp / u"src\\file.txt"), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(target->CopyFileFrom(*source, u"file.txt", u"kept.txt", {}).copy.ok());
  EXPECT_NE(Attributes(temp / u"dst\\kept.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  options.reset_attributes = true;
  options.progress = nullptr;
  ASSERT_TRUE(target->CopyFileFrom(*source, u"file.txt", u"kept.txt", options).copy.ok());
  EXPECT_EQ(Attributes(temp / u"dst\\kept.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(ReadBytes(temp / u"dst\\kept.txt"), "new contents");
}

TEST(DirectoryWin32, FailedCopyLeavesTheOlderCopyAsItWas) {
  TempDir temp;
  ASSERT_TRUE(WriteBytes(temp / u"source", "new contents"));
  ASSERT_TRUE(WriteBytes(temp / u"old", "old contents"));
  ASSERT_TRUE(SetFileAttributesW(AsWide(temp / u"old"), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CreateHardLinkW(AsWide(temp / u"twin"), AsWide(temp / u"source"), nullptr));
  ASSERT_TRUE(CreateDirectoryW(AsWide(temp / u"folder"), nullptr));
  ASSERT_TRUE(CreateDirectoryW(AsWide(temp / u"target-folder"), nullptr));
  auto dir = Open(temp.path());
  ASSERT_TRUE(dir);
  const struct {
    const char* what;
    std::u16string source, target;
  } cases[] = {
      {"source held open by another", u"source", u"old"},
      {"source is a directory", u"folder", u"old"},
      {"source is missing", u"missing", u"old"},
      {"source is the target", u"source", u"source"},
      {"target is a hard link of the source", u"source", u"twin"},
      {"target is a directory", u"source", u"target-folder"},
  };
  for (const auto& c : cases) {
    // The first case holds the source open with no sharing at all.
    const FileHandle held(c.what == cases[0].what
                              ? CreateFileW(AsWide(temp / u"source"), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)
                              : INVALID_HANDLE_VALUE);
    const CopyResult result = dir->CopyFileFrom(*dir, c.source, c.target, {});
    EXPECT_FALSE(result.copy.ok()) << c.what;
    EXPECT_NE(result.copy.system_code(), 0u) << c.what;
    EXPECT_FALSE(HasTemporaryFile(*dir)) << c.what;
  }
  EXPECT_EQ(ReadBytes(temp / u"old"), "old contents");
  EXPECT_NE(Attributes(temp / u"old") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(ReadBytes(temp / u"source"), "new contents");
  EXPECT_EQ(ReadBytes(temp / u"twin"), "new contents");
  EXPECT_NE(Attributes(temp / u"target-folder") & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

// Wine accepts the delete of a file or directory that the host then will
// not unlink (chattr +i), and reports success; the entry stays. A rename
// over such a file fails at the very end of a copy.
TEST(DirectoryWin32, DeleteOrReplaceThatDoesNotHappenIsAFailure) {
  const std::u16string host = HostFixture();
  if (host.empty()) GTEST_SKIP() << "needs the undeletable entries the test set-up makes on a Wine host";
  if (!PathExists(host + u"\\pinned\\ok")) GTEST_SKIP() << "the host did not allow chattr +i";
  auto pinned = Open(host + u"\\pinned");
  ASSERT_TRUE(pinned);
  EXPECT_FALSE(pinned->RemoveFile(u"file.txt", 0).ok());
  EXPECT_FALSE(pinned->RemoveTree(u"dir", 0, nullptr).ok());
  EXPECT_TRUE(PathExists(host + u"\\pinned\\dir"));

  TempDir temp;
  ASSERT_TRUE(WriteBytes(temp / u"source", "new contents"));
  auto source = Open(temp.path());
  ASSERT_TRUE(source);
  EXPECT_FALSE(pinned->CopyFileFrom(*source, u"source", u"file.txt", {}).copy.ok());
  EXPECT_FALSE(HasTemporaryFile(*pinned));
  EXPECT_EQ(ReadBytes(host + u"\\pinned\\file.txt"), "pinned\n");
}

// A named pipe where a file was listed is refused at once, never waited on
// (Wine already refuses the open the copy asks for; Windows has no pipes in
// a directory, and the copy tests the handle's type besides).
TEST(DirectoryWin32, PipeIsNotCopied) {
  const std::u16string host = HostFixture();
  if (host.empty()) GTEST_SKIP() << "needs the named pipe the test set-up makes on a Wine host";
  auto source = Open(host + u"\\handles");
  TempDir temp;
  auto target = Open(temp.path());
  ASSERT_TRUE(source && target);
  const CopyResult result = target->CopyFileFrom(*source, u"fifo", u"fifo", {});
  EXPECT_FALSE(result.copy.ok());
  EXPECT_NE(result.copy.system_code(), 0u);
  EXPECT_TRUE(ListAll(*target).empty());
}

TEST(DirectoryWin32, RemoveTemporaryFileRemovesOnlyLeftoverCopies) {
  TempDir temp;
  const std::u16string leftover = MakeTemporaryName(0x1234), folder = MakeTemporaryName(0x5678);
  ASSERT_TRUE(WriteBytes(temp / leftover, "part"));
  ASSERT_TRUE(SetFileAttributesW(AsWide(temp / leftover),
                                 FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY));
  if ((GetFileAttributesW(AsWide(temp / leftover)) & FILE_ATTRIBUTE_TEMPORARY) == 0) {
    GTEST_SKIP() << "the file system keeps no temporary attribute (Wine), the program's mark on its leftovers";
  }
  ASSERT_TRUE(CreateDirectoryW(AsWide(temp / folder), nullptr));
  auto dir = Open(temp.path());
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->RemoveTemporaryFile(leftover).ok());
  EXPECT_FALSE(PathExists(temp / leftover));
  EXPECT_FALSE(dir->RemoveTemporaryFile(folder).ok());
  EXPECT_TRUE(PathExists(temp / folder));
}

TEST(DirectoryWin32, ProtectedDirectoriesAndAncestors) {
  wchar_t windows[MAX_PATH];
  const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  for (const std::u16string& path : {FromWide(windows, n), FromWide(windows, 3)}) {  // and the drive's root
    auto system = Open(path);
    ASSERT_TRUE(system);
    EXPECT_TRUE(SystemFileSystem().IsProtectedDirectory(*system)) << Utf16ToUtf8(path);
  }

  TempDir temp;
  ASSERT_TRUE(CreateDirectoryW(AsWide(temp / u"sub"), nullptr));
  auto dir = Open(temp.path());
  auto sub = Open(temp / u"sub");
  ASSERT_TRUE(dir && sub);
  EXPECT_FALSE(SystemFileSystem().IsProtectedDirectory(*dir));
  EXPECT_FALSE(SystemFileSystem().IsProtectedDirectory(*sub));
}

// Overlap by what the two directories are: one and the same (by another
// spelling too), or one below the other at any depth; a name that merely
// begins like the other's is no overlap.
TEST(DirectoryWin32, TreesOverlapByTheirFinalPaths) {
  TempDir temp;
  for (const std::u16string name : {u"Data", u"Data\\Mirror", u"Data\\Mirror\\deep", u"Data2", u"Other"}) {
    ASSERT_TRUE(CreateDirectoryW(AsWide(temp / name), nullptr));
  }
  const struct {
    std::u16string a, b;
    bool overlap;
  } cases[] = {
      {u"Data", u"DATA", true},
      {u"Data", u"Data\\Mirror", true},
      {u"Data\\Mirror\\deep", u"Data", true},
      {u"Data", u"Data2", false},
      {u"Data\\Mirror", u"Other", false},
  };
  for (const auto& c : cases) {
    auto a = Open(temp / c.a), b = Open(temp / c.b);
    ASSERT_TRUE(a && b);
    bool overlap = !c.overlap;
    ASSERT_TRUE(SystemFileSystem().TreesOverlap(*a, *b, &overlap).ok());
    EXPECT_EQ(overlap, c.overlap) << Utf16ToUtf8(c.a) << " / " << Utf16ToUtf8(c.b);
  }
}

}  // namespace
}  // namespace tidemirror::platform
