// The inotify watch on real temporary trees: which directories each kind of
// change touches, directories made or moved in watched before anything is
// made in them, and a wait that a stop ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "platform/file_system.h"
#include "platform/interrupt.h"
#include "platform/text.h"
#include "platform/tree_watch.h"

namespace tidemirror::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class InotifyWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tidemirror_watch_XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "a" / "b");
    std::unique_ptr<Directory> top;
    ASSERT_TRUE(SystemFileSystem().OpenDirectoryPath(BytesToUtf16(root_.string()), &top).ok());
    ASSERT_TRUE(SystemFileSystem().WatchTree(*top, &watch_).ok());
    top_ = std::move(top);
  }
  void TearDown() override {
    ClearStopRequest();
    fs::remove_all(root_);
  }

  static void Write(const fs::path& path) { std::ofstream(path) << "x"; }

  // The touched directories, as "/"-joined paths, gathered until the watch
  // has been quiet for a while.
  std::set<std::string> Touched() {
    std::set<std::string> touched;
    WatchChanges changes;
    watch_->Wait(milliseconds(2000), &changes);
    for (;;) {
      WatchChanges more;
      watch_->Wait(milliseconds(200), &more);
      if (more.empty()) break;
      changes.touched.insert(changes.touched.end(), more.touched.begin(), more.touched.end());
    }
    EXPECT_FALSE(changes.overflowed || changes.lost) << Utf16ToUtf8(changes.why);
    for (const WatchPath& path : changes.touched) {
      std::string joined;
      for (const std::u16string& name : path) joined += (joined.empty() ? "" : "/") + Utf16ToUtf8(name);
      touched.insert(joined);
    }
    return touched;
  }

  fs::path root_;
  std::unique_ptr<Directory> top_;
  std::unique_ptr<TreeWatch> watch_;
};

TEST_F(InotifyWatchTest, EachChangeTouchesItsDirectory) {
  Write(root_ / "a" / "b" / "new.txt");
  EXPECT_EQ(Touched(), (std::set<std::string>{"a/b"}));
  fs::remove(root_ / "a" / "b" / "new.txt");
  EXPECT_EQ(Touched(), (std::set<std::string>{"a/b"}));
  fs::create_directory(root_ / "c");
  EXPECT_EQ(Touched(), (std::set<std::string>{""}));
}

// A renamed directory touches both parents, and changes below it are then
// reported under its new name.
TEST_F(InotifyWatchTest, ARenamedDirectoryIsFollowed) {
  fs::rename(root_ / "a" / "b", root_ / "moved");
  EXPECT_EQ(Touched(), (std::set<std::string>{"", "a"}));
  Write(root_ / "moved" / "later.txt");
  EXPECT_EQ(Touched(), (std::set<std::string>{"moved"}));
}

// A directory made in the tree is watched once its making is read, before
// any pass lists it: what is made in it afterwards is reported.
TEST_F(InotifyWatchTest, ANewDirectoryIsWatchedAtOnce) {
  fs::create_directories(root_ / "n" / "deep");
  EXPECT_EQ(Touched(), (std::set<std::string>{""}));
  Write(root_ / "n" / "deep" / "f.txt");
  EXPECT_EQ(Touched(), (std::set<std::string>{"n/deep"}));
}

// A directory moved out of the tree reports nothing more.
TEST_F(InotifyWatchTest, AFileMovedOutIsForgotten) {
  fs::create_directory(root_.string() + ".outside");
  fs::rename(root_ / "a", root_.string() + ".outside/a");
  EXPECT_EQ(Touched(), (std::set<std::string>{""}));
  Write(root_.string() + ".outside/a/b/gone.txt");
  WatchChanges changes;
  watch_->Wait(milliseconds(300), &changes);
  EXPECT_TRUE(changes.empty());
  fs::remove_all(root_.string() + ".outside");
}

TEST_F(InotifyWatchTest, AStopEndsTheWait) {
  std::thread stopper([] {
    std::this_thread::sleep_for(milliseconds(100));
    RequestStop();
  });
  const auto start = std::chrono::steady_clock::now();
  WatchChanges changes;
  watch_->Wait(milliseconds(30000), &changes);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(changes.empty());
}

}  // namespace
}  // namespace tidemirror::platform
