// Passes over part of the trees, as a watching run makes them, and the
// watching run itself, on trees in memory: only the pairs the changes
// touched are reconciled, with the lines and counts a full run has for
// them; the way to them is entered, not reconciled; a stop ends a pass.
#include "engine/monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/settings.h"
#include "engine/synchronize.h"
#include "platform/interrupt.h"
#include "platform/text.h"
#include "report/activity_log.h"
#include "testing/memory_directory.h"
#include "testing/memory_roots.h"

namespace tidemirror {
namespace {

using Lines = std::vector<std::string>;
using platform::WatchPath;

WatchPath Path(std::initializer_list<const char16_t*> names) {
  WatchPath path;
  for (const char16_t* name : names) path.emplace_back(name);
  return path;
}

// Runs at one thread and at four: the lines must not change.
class PartialPassTest : public ::testing::TestWithParam<int> {
 protected:
  PartialPassTest() {
    settings_.TimeTolerance = 2 * kSecond;
    settings_.Threads = GetParam();
  }
  ~PartialPassTest() override { platform::ClearStopRequest(); }

  void Build(const std::string& src, const std::string& dst) {
    tree_.Add(src);
    tree_.Add(dst);
  }

  // One pass over `scope` (null: the whole trees).
  PassOutcome Pass(const PassScope* scope) {
    lines_.clear();
    ActivityLog log(log_settings_, [this](std::u16string_view text) { Append(text); });
    const PassOutcome outcome = SynchronizeDirectory(fs_, Roots(), Shown(), settings_, log, scope);
    scanned_ = log.DirsScanned;
    return outcome;
  }

  // A watching run whose watch plays `steps` (none: no watch to be had).
  void Monitor(std::vector<MemoryWatchStep> steps) {
    lines_.clear();
    fs_.ScriptWatch(std::move(steps));
    ActivityLog log(log_settings_, [this](std::u16string_view text) { Append(text); });
    MonitorSettings monitor;
    monitor.Enabled = true;
    const PassOutcome outcome = MonitorTree(fs_, Roots(), Shown(), settings_, monitor, log);
    EXPECT_FALSE(outcome.interrupted);
    scanned_ = log.DirsScanned;
  }

  RunRoots Roots() { return MemoryRoots(fs_); }
  // The destination as headers show it; the lines show "/" for the separator.
  static std::u16string Shown() { return u"D" + std::u16string(1, platform::kPathSeparator); }

  void Append(std::u16string_view text) {
    const std::string utf8 = platform::Utf16ToUtf8(text);
    for (size_t start = 0;;) {
      const size_t end = utf8.find("\r\n", start);
      std::string line = utf8.substr(start, end - start);
      if (line.starts_with("Directory: ")) std::replace(line.begin(), line.end(), '\\', '/');
      lines_.push_back(line);
      if (end == std::string::npos) break;
      start = end + 2;
    }
  }

  MemoryTree tree_;
  MemoryFileSystem fs_{tree_};
  Settings settings_;
  LogSettings log_settings_;
  Lines lines_;
  size_t scanned_ = 0;
};

// Both trees differ in two places; the pass touches one of them, deep
// below directories it only passes through.
TEST_P(PartialPassTest, OnlyTheTouchedPairsAreReconciled) {
  Build("src/a/b/c/new.txt=n src/a/b/c/same.txt=s src/other/new.txt=n",
        "dst/a/b/c/old.txt=o dst/a/b/c/same.txt=s dst/a/b/extra.txt=e dst/other/");
  PassScope scope;
  scope.Touch(Path({u"a", u"b", u"c"}));
  const PassOutcome outcome = Pass(&scope);
  EXPECT_FALSE(outcome.incomplete);
  EXPECT_EQ(lines_, (Lines{"", "Directory: D/a/b/c/", "- old.txt", "+ new.txt"}));
  EXPECT_EQ(scanned_, 1u);
  // The untouched pairs, on the way and beside it, are as they were.
  EXPECT_EQ(tree_.Dump("dst"), MemoryTree::Canonical("a/b/c/new.txt=n a/b/c/same.txt=s a/b/extra.txt=e other/"));
}

// A pass that creates a directory fills it whole, as a full run would;
// the top touched deletes what the source lacks there.
TEST_P(PartialPassTest, ADirectoryThePassCreatesIsFilledWhole) {
  Build("src/moved/x/deep.txt=d src/moved/top.txt=t src/keep/", "dst/old/x/deep.txt=d dst/old/top.txt=t dst/keep/");
  PassScope scope;
  scope.Touch({});  // a directory renamed at the top: old to moved
  Pass(&scope);
  EXPECT_EQ(lines_, (Lines{"", "Directory: D/", "-[old]", "+[moved]", "", "Directory: D/moved/", "+[x]",
                           "+ top.txt", "", "Directory: D/moved/x/", "+ deep.txt"}));
  EXPECT_EQ(scanned_, 3u);
  EXPECT_EQ(tree_.Dump("dst"), tree_.Dump("src"));
}

// The way to a touched pair follows the source's listing with the run's
// rules: a directory the filters leave out is not entered, whatever
// changed in it.
TEST_P(PartialPassTest, TheWayFollowsTheRulesOfTheListing) {
  Build("src/skip/new.txt=n src/hidden/:h src/hidden/new.txt=n src/take/new.txt=n", "dst/skip/ dst/take/");
  AddNameList(u"skip", settings_.Filters.ExcludeDirs);
  PassScope scope;
  for (const char16_t* name : {u"skip", u"hidden", u"take", u"gone"}) scope.Touch(Path({name}));
  Pass(&scope);
  EXPECT_EQ(lines_, (Lines{"", "Directory: D/take/", "+ new.txt"}));
}

// A destination directory on the way that cannot be opened leaves the
// pass incomplete (the watching run then makes a full one).
TEST_P(PartialPassTest, AMissingDestinationOnTheWayLeavesThePassIncomplete) {
  Build("src/a/b/new.txt=n", "dst/");
  PassScope scope;
  scope.Touch(Path({u"a", u"b"}));
  EXPECT_TRUE(Pass(&scope).incomplete);
  EXPECT_EQ(lines_, Lines{});
  EXPECT_FALSE(Pass(nullptr).incomplete);
  EXPECT_EQ(tree_.Dump("dst"), tree_.Dump("src"));
}

// A stop asked for while a pass copies: no copy begins after it, and the
// pass says it was cut short.
TEST_P(PartialPassTest, AStopEndsThePassBeforeItsNextAction) {
  Build("src/1.txt=1 src/2.txt=2 src/sub/3.txt=3", "dst/");
  tree_.At(MemoryOp::kCopy, "dst/1.txt", [] { platform::RequestStop(); });
  const PassOutcome outcome = Pass(nullptr);
  EXPECT_TRUE(outcome.interrupted);
  EXPECT_EQ(tree_.Dump("dst"), MemoryTree::Canonical("1.txt=1 sub/"));
}

// The watching run: a first full pass, then a pass for each change, and a
// full pass after an overflow, which also finds what was changed in the
// destination (never watched).
TEST_P(PartialPassTest, AWatchingRunMirrorsEachChange) {
  Build("src/a/1.txt=1 src/b/2.txt=2", "dst/");
  std::vector<MemoryWatchStep> steps(3);
  steps[0].change = [this] { tree_.Add("src/a/new.txt=n"); };
  steps[0].changes.touched = {Path({u"a"})};
  steps[1].change = [this] {
    tree_.Remove("src/b/2.txt");
    tree_.Remove("dst/a/1.txt");  // by someone else: no change of the source
  };
  steps[1].changes.touched = {Path({u"b"})};
  steps[2].changes.overflowed = true;
  steps[2].changes.why = u"the watch overflowed";
  Monitor(std::move(steps));
  EXPECT_EQ(lines_, (Lines{"", "Directory: D/", "+[a]", "+[b]", "", "Directory: D/a/", "+ 1.txt", "",
                           "Directory: D/b/", "+ 2.txt", "", "Watching for changes (script)", "",
                           "Directory: D/a/", "+ new.txt", "", "Directory: D/b/", "- 2.txt", "",
                           "Full pass: the watch overflowed", "", "Directory: D/a/", "+ 1.txt"}));
  EXPECT_EQ(scanned_, 3u + 1u + 1u + 3u);
  EXPECT_EQ(tree_.Dump("dst"), tree_.Dump("src"));
}

// Where the source cannot be watched, the run says so and falls back to
// full passes now and then; a stop ends its wait at once.
TEST_P(PartialPassTest, WithoutAWatchTheRunSaysWhyAndWaitsForAStop) {
  Build("src/a.txt=a", "dst/");
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    platform::RequestStop();
  });
  const auto start = std::chrono::steady_clock::now();
  Monitor({});
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kPassWithoutWatch / 2);
  ASSERT_EQ(lines_.size(), 5u);
  EXPECT_EQ(lines_[3], "");
  EXPECT_TRUE(lines_[4].starts_with("Watch ended: the source cannot be watched: ")) << lines_[4];
  EXPECT_TRUE(lines_[4].ends_with("; a full pass every 60 seconds instead")) << lines_[4];
}

INSTANTIATE_TEST_SUITE_P(Threads, PartialPassTest, ::testing::Values(1, 4));

}  // namespace
}  // namespace tidemirror
