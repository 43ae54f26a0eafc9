// The change notices of a tree on Windows (under Wine, its inotify
// underneath): which directories a change touches, and a wait that a stop
// ends.
#include <windows.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"
#include "platform/text.h"
#include "platform/tree_watch.h"
#include "platform/win32/test_util.h"

namespace tidemirror::platform {
namespace {

using std::chrono::milliseconds;
using testing::TempDir;
using testing::WriteBytes;

class ChangeNoticeWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryW(AsWide(temp_ / u"a"), nullptr));
    ASSERT_TRUE(CreateDirectoryW(AsWide(temp_ / u"a\\b"), nullptr));
    ASSERT_TRUE(SystemFileSystem().OpenDirectoryPath(temp_.path(), &top_).ok());
    ASSERT_TRUE(SystemFileSystem().WatchTree(*top_, &watch_).ok());
    // Wine watches a subdirectory only once the program has opened it (as
    // the first pass does); Windows watches the whole tree at once.
    std::unique_ptr<Directory> a, b;
    ASSERT_TRUE(top_->OpenDirectory(u"a", 0, &a).ok());
    ASSERT_TRUE(a->OpenDirectory(u"b", 0, &b).ok());
  }
  void TearDown() override { ClearStopRequest(); }

  // The touched directories, "\"-joined, until the watch is quiet.
  std::set<std::u16string> Touched() {
    std::set<std::u16string> touched;
    WatchChanges changes;
    watch_->Wait(milliseconds(5000), &changes);
    for (;;) {
      WatchChanges more;
      watch_->Wait(milliseconds(300), &more);
      if (more.empty()) break;
      changes.touched.insert(changes.touched.end(), more.touched.begin(), more.touched.end());
    }
    EXPECT_FALSE(changes.overflowed || changes.lost) << Utf16ToUtf8(changes.why);
    for (const WatchPath& path : changes.touched) {
      std::u16string joined;
      for (const std::u16string& name : path) joined += (joined.empty() ? u"" : u"\\") + name;
      touched.insert(joined);
    }
    return touched;
  }

  TempDir temp_;
  std::unique_ptr<Directory> top_;
  std::unique_ptr<TreeWatch> watch_;
};

TEST_F(ChangeNoticeWatchTest, AChangeTouchesItsDirectory) {
  ASSERT_TRUE(WriteBytes(temp_ / u"a\\b\\new.txt", "x"));
  EXPECT_TRUE(Touched().contains(u"a\\b"));
}

TEST_F(ChangeNoticeWatchTest, ARenamedDirectoryTouchesBothParents) {
  ASSERT_TRUE(MoveFileW(AsWide(temp_ / u"a\\b"), AsWide(temp_ / u"moved")));
  const std::set<std::u16string> touched = Touched();
  EXPECT_TRUE(touched.contains(u"a"));
  EXPECT_TRUE(touched.contains(u""));
}

TEST_F(ChangeNoticeWatchTest, AStopEndsTheWait) {
  std::thread stopper([] {
    std::this_thread::sleep_for(milliseconds(100));
    RequestStop();
  });
  const auto start = std::chrono::steady_clock::now();
  WatchChanges changes;
  watch_->Wait(milliseconds(30000), &changes);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tidemirror::platform
