// The watch a tree delete keeps on the directories it works in.
#include "platform/posix/place_guard.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tidemirror::platform {
namespace {

namespace fs = std::filesystem;

class PlaceGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tidemirror_guard_XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "top/a/b/c");
    fs::create_directories(root_ / "outside");
    fds_.push_back(open((root_ / "top").c_str(), O_RDONLY | O_DIRECTORY));
    for (const char* name : {"a", "b", "c"}) {
      const int fd = openat(fds_.back(), name, O_RDONLY | O_DIRECTORY);
      struct stat st;
      fstat(fd, &st);
      EXPECT_TRUE(guard_.Enter(fds_.back(), name, fd, {static_cast<uint64_t>(st.st_dev), 0, st.st_ino}));
      fds_.push_back(fd);
    }
  }
  void TearDown() override {
    for (int fd : fds_) close(fd);
    fs::remove_all(root_);
  }

  fs::path root_;
  std::vector<int> fds_;
  PlaceGuard guard_;
};

TEST_F(PlaceGuardTest, NothingMovedNothingToldAboutOurOwnLeaving) {
  EXPECT_EQ(guard_.FirstMoved(), PlaceGuard::kNone);
  guard_.Leave();
  EXPECT_EQ(guard_.FirstMoved(), PlaceGuard::kNone);
  EXPECT_EQ(guard_.levels(), 2u);
}

// The highest level that moved is told, and stays moved when it is put
// back; once the walk has left it, what is above it counts again.
TEST_F(PlaceGuardTest, TheHighestLevelMovedIsToldEvenWhenPutBack) {
  fs::rename(root_ / "top/a/b/c", root_ / "outside/c");
  EXPECT_EQ(guard_.FirstMoved(), 2u);
  fs::rename(root_ / "top/a/b", root_ / "outside/b");
  fs::rename(root_ / "outside/b", root_ / "top/a/b");
  EXPECT_EQ(guard_.FirstMoved(), 1u);
  guard_.Leave();
  guard_.Leave();
  EXPECT_EQ(guard_.FirstMoved(), PlaceGuard::kNone);
}

// A level that has left its place before it was watched is told at once.
TEST_F(PlaceGuardTest, ALevelGoneBeforeItIsEnteredIsTold) {
  fs::create_directories(root_ / "top/a/b/c/d");
  const int fd = openat(fds_.back(), "d", O_RDONLY | O_DIRECTORY);
  struct stat st;
  fstat(fd, &st);
  fs::rename(root_ / "top/a/b/c/d", root_ / "outside/d");
  EXPECT_FALSE(guard_.Enter(fds_.back(), "d", fd, {static_cast<uint64_t>(st.st_dev), 0, st.st_ino}));
  EXPECT_EQ(guard_.FirstMoved(), 3u);
  close(fd);
}

}  // namespace
}  // namespace tidemirror::platform
