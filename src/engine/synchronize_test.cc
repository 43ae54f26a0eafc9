// The mirror's rules on trees in memory: what it does, in which order, what
// it reports and counts, and what it leaves alone when the file system fails
// or changes under it in ways no real kernel shows on demand.
#include "engine/synchronize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <tuple>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "engine/settings.h"
#include "main/driver.h"
#include "platform/dry_run.h"
#include "platform/file_system.h"
#include "platform/status.h"
#include "platform/text.h"
#include "report/activity_log.h"
#include "testing/memory_directory.h"
#include "testing/memory_roots.h"

namespace tidemirror {
namespace {

using platform::Status;
using Lines = std::vector<std::string>;

using platform::Code;

// Failures are made up by their portable code, so that each system's build
// reads them as that system's own, for its rules and its messages alike.
std::string Message(Code code) {
  return platform::Utf16ToUtf8(platform::SystemMessageText(platform::SystemCodeOf(code)));
}
Status Fault(Code code) { return Status::Failure(code, "test"); }

const char kOtherTree[] = "The directory is part of the other tree";
const char kChanged[] = "Changed since it was listed";

// The counters of a run, in the order of the summary.
struct Counts {
  size_t scanned = 0, deleted_dirs = 0, created_dirs = 0, deleted_files = 0, overwritten = 0, copied = 0, errors = 0;
  size_t updated = 0;
  // Differences /NW and /ND leave.
  size_t changed_kept = 0, extra_kept = 0;
  size_t retries = 0;
  std::string Text() const {
    return "scanned " + std::to_string(scanned) + ", dirs -" + std::to_string(deleted_dirs) + " +" +
           std::to_string(created_dirs) + ", files -" + std::to_string(deleted_files) + " ~" +
           std::to_string(overwritten) + " +" + std::to_string(copied) + ", errors " + std::to_string(errors) +
           (updated != 0 ? ", updated " + std::to_string(updated) : "") + ", kept ~" + std::to_string(changed_kept) +
           " -" + std::to_string(extra_kept) +
           (retries != 0 ? ", retries " + std::to_string(retries) : "");
  }
};

struct Outcome {
  Lines lines;  // as the display shows them, headers with "/" between names
  Counts counts;
  Lines summary;
};

// Every entry of `description` moved under the directory `dir`.
std::string Under(const std::string& dir, const std::string& description) {
  std::string out = dir + "/";
  size_t start = 0;
  while (start < description.size()) {
    size_t end = description.find_first_of(" \n", start);
    if (end == std::string::npos) end = description.size();
    if (end > start) out += " " + dir + "/" + description.substr(start, end - start);
    start = end + 1;
  }
  return out;
}

class SynchronizeTest : public ::testing::Test {
 protected:
  SynchronizeTest() { settings_.TimeTolerance = 2 * kSecond; }

  void Build(const std::string& src, const std::string& dst) {
    tree_.Add(Under("src", src));
    tree_.Add(Under("dst", dst));
  }

  // One run from the top directories "src" and "dst", the destination shown
  // as "D".
  Outcome Run() {
    Outcome out;
    RunInto(&out);
    return out;
  }

  // The same, with the display's lines in `out` as they come, so that a run
  // that raises leaves what it showed.
  void RunInto(Outcome* out) {
    MemoryFileSystem fs(tree_);
    fs.SetTraits(traits_);
    platform::DryRunFileSystem dry_run(fs);
    RunRoots roots = Roots(fs);
    if (dry_run_) roots.dest = platform::DryRunFileSystem::Wrap(roots.dest);
    ActivityLog log(log_settings_, [&](std::u16string_view text) { Append(text, &out->lines); });
    SynchronizeDirectory(dry_run_ ? static_cast<platform::FileSystem&>(dry_run) : fs, roots,
                         u"D" + std::u16string(1, platform::kPathSeparator), settings_, log);
    out->counts = {log.DirsScanned,      log.DirsDeleted, log.DirsCreated,    log.FilesDeleted,
                   log.FilesOverwritten, log.FilesCopied, log.ErrorCount,     log.EntriesUpdated,
                   log.ChangedFilesKept, log.ExtraEntriesKept, log.Retries};
    looks_only_ = fs.looks_only();
    for (const std::u16string& line : SummaryLines(log)) Append(line, &out->summary);
  }

  // The two directories as the driver opens them.
  static RunRoots Roots(MemoryFileSystem& fs) { return MemoryRoots(fs); }

  MemoryTree tree_;
  Settings settings_;
  LogSettings log_settings_;
  bool dry_run_ = false;
  platform::DestinationTraits traits_;  // of every destination directory
  int looks_only_ = 0;                  // traits asked for without writing, in the last run

 private:
  static void Append(std::u16string_view text, Lines* lines) {
    std::string utf8 = platform::Utf16ToUtf8(text);
    for (size_t start = 0;;) {
      const size_t end = utf8.find("\r\n", start);
      std::string line = utf8.substr(start, end - start);
      if (line.starts_with("Directory: ")) std::replace(line.begin(), line.end(), '\\', '/');
      lines->push_back(line);
      if (end == std::string::npos) break;
      start = end + 2;
    }
  }
};

// The sample run: an extra directory and file deleted, a new directory and
// file, a changed file overwritten, and below, a directory that cannot be
// deleted whole. A second run finds only that directory left to do.
TEST_F(SynchronizeTest, SampleRun) {
  Build("New/ Sub/ added.doc=added changed.xls=new",
        "Old/x.txt=x Old/Deeper/.hidden=h:h Sub/Locked/pinned.txt=p stale.txt=stale changed.xls=old@-10");
  tree_.Fail(MemoryOp::kRemoveFile, "dst/Sub/Locked/pinned.txt", Fault(Code::kAccessDenied));
  const Outcome first = Run();
  EXPECT_EQ(first.lines, (Lines{"", "Directory: D/", "-[Old]", "- stale.txt", "+[New]", "+ added.doc",
                                "  changed.xls", "", "Directory: D/Sub/", "ERROR: Deleting directory: Locked; " +
                                Message(Code::kAccessDenied)}));
  EXPECT_EQ(first.summary, (Lines{"", "Directories scanned: 3", "Directories deleted: 1", "Directories created: 1",
                                  "Files deleted:       1", "Files overwritten:   1", "New files copied:    1",
                                  "Errors:              1"}));
  EXPECT_EQ(tree_.Dump("dst"), MemoryTree::Canonical("New/ Sub/Locked/pinned.txt=p added.doc=added changed.xls=new"));

  const Outcome second = Run();
  EXPECT_EQ(second.lines,
            (Lines{"", "Directory: D/Sub/", "ERROR: Deleting directory: Locked; " + Message(Code::kAccessDenied)}));
  EXPECT_EQ(second.summary, (Lines{"", "Directories scanned: 3", "Errors:              1"}));
}

// One table row: two trees, what the run shows and counts, and the
// destination it leaves. Every row also checks that the source is as it
// was.
struct Case {
  const char* name;
  std::string src{}, dst{};
  std::function<void(MemoryTree&, Settings&)> setup{};
  Lines lines{};
  Counts counts{};
  const char* expect_dst = nullptr;  // nullptr: the destination as it was
  bool source_changes = false;       // a hook changes the source
  platform::DestinationTraits traits{};  // what the destination keeps
};

// Every row runs doing one thing at a time, with four workers (the lines
// must not change), and as a dry run with four workers (the same lines
// where nothing fails, and nothing changed).
enum class Mode { kOneThread, kFourThreads, kDryRun };

class SynchronizeCaseTest : public SynchronizeTest, public ::testing::WithParamInterface<std::tuple<Case, Mode>> {};

TEST_P(SynchronizeCaseTest, LinesCountsAndTrees) {
  const auto& [c, mode] = GetParam();
  if (mode == Mode::kDryRun && (c.counts.errors > 0 || c.counts.retries > 0)) {
    GTEST_SKIP() << "a dry run meets none of the failures of the acts it leaves out";
  }
  settings_.Threads = mode == Mode::kOneThread ? 1 : 4;
  Build(c.src, c.dst);
  if (c.setup) c.setup(tree_, settings_);
  traits_ = c.traits;
  dry_run_ = mode == Mode::kDryRun;
  const std::string src_before = tree_.Dump("src");
  const std::string dst_before = tree_.Dump("dst");
  const Outcome out = Run();
  EXPECT_EQ(out.lines, c.lines);
  EXPECT_EQ(out.counts.Text(), c.counts.Text());
  const bool changes = c.expect_dst && mode != Mode::kDryRun;
  EXPECT_EQ(tree_.Dump("dst"), changes ? MemoryTree::Canonical(c.expect_dst) : dst_before);
  if (!c.source_changes) {
    EXPECT_EQ(tree_.Dump("src"), src_before);
  }
  // A dry run asks what the destination keeps without letting a probe
  // write; a real run lets it.
  EXPECT_EQ(looks_only_ > 0, mode == Mode::kDryRun);
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
std::string CaseName(const ::testing::TestParamInfo<std::tuple<Case, Mode>>& info) {
  static const char* const kModes[] = {"OneThread", "FourThreads", "DryRun"};
  return std::string(std::get<0>(info.param).name) + "_" + kModes[static_cast<int>(std::get<1>(info.param))];
}
#define INSTANTIATE_CASES(group, table)                                                                   \
  INSTANTIATE_TEST_SUITE_P(group, SynchronizeCaseTest,                                                    \
                           ::testing::Combine(::testing::ValuesIn(table),                                 \
                                              ::testing::Values(Mode::kOneThread, Mode::kFourThreads,     \
                                                                Mode::kDryRun)),                          \
                           CaseName)

const Case kRules[] = {
    {.name = "IdenticalTreesGiveNoLine",
     .src = "a/b/c.txt=c a/d.txt=d e.txt=e",
     .dst = "a/b/c.txt=c a/d.txt=d e.txt=e",
     .counts = {.scanned = 3}},
    // Within a pair: directories deleted, files deleted, directories made,
    // files copied or overwritten, each kind in collation order.
    {.name = "ActionsOfAPairInOrder",
     .src = "n2/ n1/ new2.txt=n changed.txt=new a.txt=a keep/",
     .dst = "y/z.txt=z X/ old2.txt=o old1.txt=o changed.txt=old@-10 keep/",
     .lines = {"", "Directory: D/", "-[X]", "-[y]", "- old1.txt", "- old2.txt", "+[n1]", "+[n2]", "+ a.txt",
               "  changed.txt", "+ new2.txt"},
     .counts = {.scanned = 4, .deleted_dirs = 2, .created_dirs = 2, .deleted_files = 2, .overwritten = 1,
                .copied = 2},
     .expect_dst = "n1/ n2/ new2.txt=n changed.txt=new a.txt=a keep/"},
    // Listed b, C, a: descended into a (and all below it), then b, then C;
    // neither the listing order nor the order of the bytes.
    {.name = "DescendsDepthFirstInCollationOrder",
     .src = "b/1.txt=1 C/2.txt=2 a/z/3.txt=3 a/4.txt=4",
     .lines = {"", "Directory: D/", "+[a]", "+[b]", "+[C]", "", "Directory: D/a/", "+[z]", "+ 4.txt", "",
               "Directory: D/a/z/", "+ 3.txt", "", "Directory: D/b/", "+ 1.txt", "", "Directory: D/C/", "+ 2.txt"},
     .counts = {.scanned = 5, .created_dirs = 4, .copied = 4},
     .expect_dst = "b/1.txt=1 C/2.txt=2 a/z/3.txt=3 a/4.txt=4"},
    {.name = "FileWhereADirectoryBelongsAndTheReverse",
     .src = "a/inner.txt=i b=now",
     .dst = "a=was b/old.txt=o",
     .lines = {"", "Directory: D/", "-[b]", "- a", "+[a]", "+ b", "", "Directory: D/a/", "+ inner.txt"},
     .counts = {.scanned = 2, .deleted_dirs = 1, .created_dirs = 1, .deleted_files = 1, .copied = 2},
     .expect_dst = "a/inner.txt=i b=now"},
    // Compared, overwritten under the destination's name and descended into
    // under it. The header shows the name the file system finds the
    // directory by: on this one, which tells case apart, the destination's.
    {.name = "NamesEqualButForCase",
     .src = "Readme.TXT=new Docs/a.txt=a same.TXT=s",
     .dst = "README.txt=old@-10 docs/ SAME.txt=s",
     .lines = {"", "Directory: D/", "  Readme.TXT", "",
               "Directory: D/docs/", "+ a.txt"},
     .counts = {.scanned = 2, .overwritten = 1, .copied = 1},
     .expect_dst = "README.txt=new docs/a.txt=a SAME.txt=s"},
    // The first listed of equal names is mirrored; the others are reported
    // in listing order, files and directories alike.
    {.name = "DuplicatesReportedInListingOrderAndTheFirstKept",
     .src = "Sub/a=1 x.txt=lower X.TXT=upper SUB/b=2",
     .lines = {"", "Directory: D/", "ERROR: Duplicate file or directory name: X.TXT",
               "ERROR: Duplicate file or directory name: SUB", "+[Sub]", "+ x.txt", "", "Directory: D/Sub/", "+ a"},
     .counts = {.scanned = 2, .created_dirs = 1, .copied = 2, .errors = 2},
     .expect_dst = "Sub/a=1 x.txt=lower"},
    {.name = "DuplicatesListedTheOtherWayRound",
     .src = "X.TXT=upper x.txt=lower",
     .lines = {"", "Directory: D/", "ERROR: Duplicate file or directory name: x.txt", "+ X.TXT"},
     .counts = {.scanned = 1, .copied = 1, .errors = 1},
     .expect_dst = "X.TXT=upper"},
    // A duplicate in the destination is reported, and neither deleted nor
    // written over.
    {.name = "DuplicateInTheDestination",
     .src = "a.txt=new",
     .dst = "a.txt=old@-10 A.TXT=other",
     .lines = {"", "Directory: D/", "ERROR: Duplicate file or directory name: A.TXT", "  a.txt"},
     .counts = {.scanned = 1, .overwritten = 1, .errors = 1},
     .expect_dst = "a.txt=new A.TXT=other"},
    {.name = "HiddenAndSystemEntriesPassedOver",
     .src = "visible.txt=v hidden.txt=h:h system.txt=s:s HiddenDir/:h HiddenDir/in.txt=i",
     .dst = "old-hidden.txt=o:h OldSystem/:s",
     .lines = {"", "Directory: D/", "+ visible.txt"},
     .counts = {.scanned = 1, .copied = 1},
     .expect_dst = "visible.txt=v old-hidden.txt=o:h OldSystem/:s"},
    // Files keep their attributes; a directory is made with none.
    {.name = "HiddenAndSystemEntriesMirroredWhenAsked",
     .src = "visible.txt=v hidden.txt=h:h system.txt=s:s HiddenDir/:h HiddenDir/in.txt=i",
     .dst = "old-hidden.txt=o:h OldSystem/:s",
     .setup = [](MemoryTree&, Settings& s) { s.HiddenAndSystem = true; },
     .lines = {"", "Directory: D/", "-[OldSystem]", "- old-hidden.txt", "+[HiddenDir]", "+ hidden.txt",
               "+ system.txt", "+ visible.txt", "", "Directory: D/HiddenDir/", "+ in.txt"},
     .counts = {.scanned = 2, .deleted_dirs = 1, .created_dirs = 1, .deleted_files = 1, .copied = 4},
     .expect_dst = "visible.txt=v hidden.txt=h:h system.txt=s:s HiddenDir/in.txt=i"},
    {.name = "LinksAndDevicesPassedOverEvenWithHiddenAndSystem",
     .src = "file-link:l dir-link/:l device:d f.txt=f",
     .dst = "stale-link:l stale-dir-link/:l stale-device:d",
     .setup = [](MemoryTree&, Settings& s) { s.HiddenAndSystem = true; },
     .lines = {"", "Directory: D/", "+ f.txt"},
     .counts = {.scanned = 1, .copied = 1},
     .expect_dst = "stale-link:l stale-dir-link/:l stale-device:d f.txt=f"},
    // Control characters can neither break a line nor reach a terminal;
    // the files keep their names.
    {.name = "ControlCharactersShownAsReplacements",
     .src = "bad\x01name.txt=x ctl\x1b\x7f/in.txt=i",
     .lines = {"", "Directory: D/", "+[ctl\uFFFD\uFFFD]", "+ bad\uFFFDname.txt", "", "Directory: D/ctl\uFFFD\uFFFD/",
               "+ in.txt"},
     .counts = {.scanned = 2, .created_dirs = 1, .copied = 2},
     .expect_dst = "bad\x01name.txt=x ctl\x1b\x7f/in.txt=i"},
    // An interrupted copy's file (marked as the program's own) goes without
    // a line. Any other entry of such a name is the user's, on either
    // side: mirrored, and deleted where the source lacks it.
    {.name = "LeftoverTemporaryFilesRemovedSilently",
     .src = ".tidemirror-00000000000000aa.tmp=s a.txt=a",
     .dst = ".tidemirror-0123456789abcdef.tmp=partial:t .tidemirror-00000000000000bb.tmp/ "
            ".tidemirror-00000000000000cc.tmp=mine a.txt=a",
     .lines = {"", "Directory: D/", "-[.tidemirror-00000000000000bb.tmp]", "- .tidemirror-00000000000000cc.tmp",
               "+ .tidemirror-00000000000000aa.tmp"},
     .counts = {.scanned = 1, .deleted_dirs = 1, .deleted_files = 1, .copied = 1},
     .expect_dst = ".tidemirror-00000000000000aa.tmp=s a.txt=a"},
};
INSTANTIATE_CASES(Rules, kRules);

// Where the destination keeps names apart by letter case, what a Linux
// backup keeps: every spelling, the source's spelling after a rename, the
// permission bits and owners; and links under /SL.
constexpr platform::DestinationTraits kApart{.names_apart = true, .bits = true};
constexpr platform::DestinationTraits kAsRoot{.names_apart = true, .bits = true, .owners = true};

const Case kWhatALinuxBackupKeeps[] = {
    // Perl's Pod/ beside pod/, netfilter's headers, FAQ.html beside
    // faq.html: two entries each, in the collation's order, ties by code
    // points.
    {.name = "SpellingsApartByCaseAreTwoEntries",
     .src = "pod/b.pod=b Pod/a.pm=a faq.html=2 FAQ.html=1 xt_connmark.h=c xt_CONNMARK.h=C",
     .lines = {"", "Directory: D/", "+[Pod]", "+[pod]", "+ FAQ.html", "+ faq.html", "+ xt_CONNMARK.h",
               "+ xt_connmark.h", "", "Directory: D/Pod/", "+ a.pm", "", "Directory: D/pod/", "+ b.pod"},
     .counts = {.scanned = 3, .created_dirs = 2, .copied = 6},
     .expect_dst = "pod/b.pod=b Pod/a.pm=a faq.html=2 FAQ.html=1 xt_connmark.h=c xt_CONNMARK.h=C",
     .traits = kApart},
    {.name = "PairedByExactSpelling",
     .src = "FAQ.html=new faq.html=same Docs/a=a",
     .dst = "FAQ.html=old@-10 faq.html=same Docs/a=a docs/b=b",
     .lines = {"", "Directory: D/", "-[docs]", "  FAQ.html"},
     .counts = {.scanned = 2, .deleted_dirs = 1, .overwritten = 1},
     .expect_dst = "FAQ.html=new faq.html=same Docs/a=a",
     .traits = kApart},
    // Renamed to the source's spelling, never copied again: one line each.
    // What is inside the directory is paired as it was.
    {.name = "CaseOnlyRenameKeepsTheSourcesSpelling",
     .src = "file.txt=x docs/a=a docs/New=n changed.txt=new",
     .dst = "File.txt=x Docs/a=a Docs/new=n CHANGED.txt=old@-10",
     .lines = {"", "Directory: D/", "*[docs]", "  changed.txt", "* file.txt", "", "Directory: D/docs/", "* New"},
     .counts = {.scanned = 2, .overwritten = 1, .updated = 3},
     .expect_dst = "file.txt=x docs/a=a docs/New=n changed.txt=new",
     .traits = kApart},
    // Composed and decomposed accents, and sharp s and ss, are other
    // names where names are told apart by their spelling.
    {.name = "AccentsAndSharpSAreOtherSpellings",
     .src = "\u00e9.txt=c e\u0301.txt=d Stra\u00dfe=1 STRASSE=2",
     .lines = {"", "Directory: D/", "+ e\u0301.txt", "+ \u00e9.txt", "+ STRASSE", "+ Stra\u00dfe"},
     .counts = {.scanned = 1, .copied = 4},
     .expect_dst = "\u00e9.txt=c e\u0301.txt=d Stra\u00dfe=1 STRASSE=2",
     .traits = kApart},
    // chmod 600 in the source reaches the mirror without a copy, on files
    // and directories alike.
    {.name = "PermissionBitsOfPairedEntries",
     .src = "secret.txt=s%600 open/%755 private/%711 private/x=x%644 same.txt=s%640",
     .dst = "secret.txt=s%644 open/%777 private/%755 private/x=x%644 same.txt=s%640",
     .lines = {"", "Directory: D/", "*[open]", "*[private]", "* secret.txt"},
     .counts = {.scanned = 3, .updated = 3},
     .expect_dst = "secret.txt=s%600 open/%755 private/%711 private/x=x%644 same.txt=s%640",
     .traits = kApart},
    {.name = "PermissionBitsLeftUnderNormalAttributes",
     .src = "secret.txt=s%600",
     .dst = "secret.txt=s%644",
     .setup = [](MemoryTree&, Settings& s) { s.ResetAttributes = true; },
     .counts = {.scanned = 1},
     .traits = kApart},
    // As root: a chown in the source reaches the mirror.
    {.name = "OwnersWhereTheRunKeepsThem",
     .src = "f=x%644.1000.100 d/%755.1000.100 mine=m%644",
     .dst = "f=x%644 d/%755 mine=m%644",
     .lines = {"", "Directory: D/", "*[d]", "* f"},
     .counts = {.scanned = 2, .updated = 2},
     .expect_dst = "f=x%644.1000.100 d/%755.1000.100 mine=m%644",
     .traits = kAsRoot},
    {.name = "OwnersLeftWhereTheRunCannotKeepThem",
     .src = "f=x%644.1000.100",
     .dst = "f=x%644",
     .counts = {.scanned = 1},
     .traits = kApart},
    // A link is unchanged while its target text is; another target is
    // replaced; a link where the source has a file (or the reverse) is a
    // change of kind, deleted first.
    {.name = "LinksMirroredAsLinks",
     .src = "same>t:l changed>new:l made>m:l kind>k:l file=f d/x=x",
     .dst = "same>t:l changed>old:l extra>e:l kind=file file>f:l d>t:l",
     .setup = [](MemoryTree&, Settings& s) { s.SymbolicLinks = true; },
     .lines = {"", "Directory: D/", "- kind", "- d", "- extra", "- file", "+[d]", "+ file", "  changed", "+ kind",
               "+ made", "", "Directory: D/d/", "+ x"},
     .counts = {.scanned = 2, .created_dirs = 1, .deleted_files = 4, .overwritten = 1, .copied = 4},
     .expect_dst = "same>t:l changed>new:l made>m:l kind>k:l file=f d/x=x",
     .traits = kApart},
    {.name = "LinksLeftAloneWithoutTheSwitch",
     .src = "made>m:l",
     .dst = "extra>e:l",
     .counts = {.scanned = 1},
     .traits = kApart},
};
INSTANTIATE_CASES(WhatALinuxBackupKeeps, kWhatALinuxBackupKeeps);

const Case kSwitches[] = {
    // /ND: nothing the user made is deleted, everything else done (the
    // program's own leftovers still go; a file of that name without its
    // mark stays).
    {.name = "NoDelete",
     .src = "new/ a.txt=a changed.txt=new",
     .dst = "extra/x=x extra.txt=e changed.txt=old@-10 .tidemirror-0123456789abcdef.tmp=partial:t "
            ".tidemirror-00000000000000cc.tmp=mine",
     .setup = [](MemoryTree&, Settings& s) { s.NoDelete = true; },
     .lines = {"", "Directory: D/", "+[new]", "+ a.txt", "  changed.txt"},
     .counts = {.scanned = 2, .created_dirs = 1, .overwritten = 1, .copied = 1, .extra_kept = 3},
     .expect_dst = "extra/x=x extra.txt=e new/ a.txt=a changed.txt=new .tidemirror-00000000000000cc.tmp=mine"},
    // Without the deletions, a file in a directory's place makes its
    // creation fail; the directory is not entered: one line for it. The
    // two entries kept are counted as differences left.
    {.name = "NoDeleteWithAFileWhereADirectoryBelongs",
     .src = "a/inner.txt=i b=now",
     .dst = "a=was b/old.txt=o",
     .setup = [](MemoryTree&, Settings& s) { s.NoDelete = true; },
     .lines = {"", "Directory: D/", "ERROR: Creating directory: a; " + Message(Code::kExists),
               "ERROR: Copying file: b; " + Message(Code::kIsADirectory)},
     .counts = {.scanned = 1, .errors = 2, .extra_kept = 2}},
    {.name = "NoOverwrite",
     .src = "changed.txt=new new.txt=n",
     .dst = "changed.txt=old@-10",
     .setup = [](MemoryTree&, Settings& s) { s.NoOverwrite = true; },
     .lines = {"", "Directory: D/", "+ new.txt"},
     .counts = {.scanned = 1, .copied = 1, .changed_kept = 1},
     .expect_dst = "changed.txt=old@-10 new.txt=n"},
    {.name = "ResetAttributes",
     .src = "ro.txt=r:r changed.txt=new:r",
     .dst = "changed.txt=old@-10",
     .setup = [](MemoryTree&, Settings& s) { s.ResetAttributes = true; },
     .lines = {"", "Directory: D/", "  changed.txt", "+ ro.txt"},
     .counts = {.scanned = 1, .overwritten = 1, .copied = 1},
     .expect_dst = "changed.txt=new ro.txt=r"},
    // The copy stands with the source's attributes; one line more, counted
    // as an error.
    {.name = "ResetAttributesFailing",
     .src = "ro.txt=r:r z.txt=z",
     .setup =
         [](MemoryTree& t, Settings& s) {
           s.ResetAttributes = true;
           t.Fail(MemoryOp::kAttributes, "dst/ro.txt", Fault(Code::kAccessDenied));
         },
     .lines = {"", "Directory: D/", "+ ro.txt", "ERROR: Setting attributes on file: ro.txt; " + Message(Code::kAccessDenied),
               "+ z.txt"},
     .counts = {.scanned = 1, .copied = 2, .errors = 1},
     .expect_dst = "ro.txt=r:r z.txt=z"},
    // Same size: up to the tolerance apart either way is equal, one unit
    // more is a change; an equal time with another size is a change.
    {.name = "TimeToleranceEdges",
     .src = "at.txt=1234 before.txt=1234 past.txt=1234 size.txt=12345",
     .dst = "at.txt=abcd@2 before.txt=abcd@-2 past.txt=abcd@2.0000001 size.txt=1234",
     .lines = {"", "Directory: D/", "  past.txt", "  size.txt"},
     .counts = {.scanned = 1, .overwritten = 2},
     .expect_dst = "at.txt=abcd@2 before.txt=abcd@-2 past.txt=1234 size.txt=12345"},
    {.name = "NoTimeTolerance",
     .src = "equal.txt=1234 apart.txt=1234",
     .dst = "equal.txt=abcd apart.txt=abcd@-0.0000001",
     .setup = [](MemoryTree&, Settings& s) { s.TimeTolerance = 0; },
     .lines = {"", "Directory: D/", "  apart.txt"},
     .counts = {.scanned = 1, .overwritten = 1},
     .expect_dst = "equal.txt=abcd apart.txt=1234"},
};
INSTANTIATE_CASES(Switches, kSwitches);

// What an action throws (here: memory running out in the middle of a copy)
// ends the run; every copy carried out before it or beside it is reported,
// in order, and none starts after it. Forty small files: the threaded run
// does them in batches, and the failure falls in the middle of one.
TEST_F(SynchronizeTest, AnExceptionInACopyLeavesEveryCopyCarriedOutReported) {
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    tree_ = MemoryTree();
    std::string src;
    for (int i = 0; i < 40; ++i) src += "f" + std::to_string(100 + i) + ".txt=x ";
    Build(src, "");
    tree_.At(MemoryOp::kCopy, "dst/f120.txt", [] { throw std::bad_alloc(); });
    settings_.Threads = threads;
    Outcome out;
    EXPECT_THROW(RunInto(&out), std::bad_alloc);
    // What the log says was copied is what the destination holds, in
    // order, and it holds everything before the failed copy.
    const Lines& lines = out.lines;
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Directory: D/");
    std::string reported;
    for (size_t i = 2; i < lines.size(); ++i) {
      ASSERT_TRUE(lines[i].starts_with("+ f")) << lines[i];
      reported += lines[i].substr(2) + "=x\n";
    }
    EXPECT_EQ(tree_.Dump("dst"), reported);
    EXPECT_TRUE(reported.starts_with(MemoryTree::Canonical(src.substr(0, src.find("f120.txt")))));
    EXPECT_EQ(reported.find("f120.txt"), std::string::npos);
  }
}

// The walk fails (here: its display) while a directory too large for one
// read is being listed ahead, its batches still being examined by the
// workers. The run ends with that failure alone: the listing under way
// finishes on examined batches only, before the workers end.
TEST_F(SynchronizeTest, AFailureOfTheWalkWhileALargeDirectoryIsListedAhead) {
  std::string src = "a/x.txt=x";
  for (int i = 0; i < 400; ++i) src += " big/f" + std::to_string(1000 + i) + ".txt=y";
  Build(src, "");
  // The first batch is examined by the listing itself; by the third, the
  // workers have the next ones, and one more waits for a worker.
  std::promise<void> examining;
  std::atomic<int> examinations{0};
  tree_.AtEveryExamination("src/big", [&] {
    if (++examinations == 3) examining.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  settings_.Threads = 4;
  MemoryFileSystem fs(tree_);
  std::future<void> started_examining = examining.get_future();
  ActivityLog log(log_settings_, [&](std::u16string_view) {
    started_examining.wait_for(std::chrono::seconds(10));
    throw std::runtime_error("display gone");
  });
  EXPECT_THROW(SynchronizeDirectory(fs, Roots(fs), u"D/", settings_, log), std::runtime_error);
}

// A pair whose listing fails is left whole, and nothing below it is
// entered: on the source side `s` would otherwise lose b.txt and extra.txt,
// on the destination side its files would be copied again. The pairs beside
// it go on.
Case ListingFails(const char* name, const char* path, size_t after, const char* side) {
  return {.name = name,
          .src = "s/a.txt=a s/b.txt=b s/t/new.txt=n d/new.txt=n",
          .dst = "s/a.txt=a s/b.txt=b s/extra.txt=e s/t/ d/",
          .setup = [=](MemoryTree& t, Settings&) { t.Fail(MemoryOp::kList, path, Fault(Code::kOther), after); },
          .lines = {"", "Directory: D/d/", "+ new.txt", "", "Directory: D/s/",
                    std::string("ERROR: Scanning ") + side + " files: " + Message(Code::kOther)},
          .counts = {.scanned = 3, .copied = 1, .errors = 1},
          .expect_dst = "s/a.txt=a s/b.txt=b s/extra.txt=e s/t/ d/new.txt=n"};
}

const Case kFaults[] = {
    {.name = "TopSourceListingFails",
     .src = "a.txt=a",
     .dst = "old.txt=o",
     .setup = [](MemoryTree& t, Settings&) { t.Fail(MemoryOp::kList, "src", Fault(Code::kOther)); },
     .lines = {"", "Directory: D/", "ERROR: Scanning source files: " + Message(Code::kOther)},
     .counts = {.scanned = 1, .errors = 1}},
    ListingFails("SourceListingFailsAtItsStart", "src/s", 0, "source"),
    ListingFails("SourceListingFailsPartWay", "src/s", 1, "source"),
    ListingFails("DestinationListingFailsAtItsStart", "dst/s", 0, "destination"),
    ListingFails("DestinationListingFailsPartWay", "dst/s", 2, "destination"),
    // The older copy stays as it was; the run goes on.
    {.name = "CopyFails",
     .src = "a.txt=a b.txt=new c.txt=c",
     .dst = "b.txt=old@-10",
     .setup = [](MemoryTree& t, Settings&) { t.Fail(MemoryOp::kCopy, "dst/b.txt", Fault(Code::kNoSpace)); },
     .lines = {"", "Directory: D/", "+ a.txt", "ERROR: Copying file: b.txt; " + Message(Code::kNoSpace), "+ c.txt"},
     .counts = {.scanned = 1, .copied = 2, .errors = 1},
     .expect_dst = "a.txt=a b.txt=old@-10 c.txt=c"},
    {.name = "DeleteFails",
     .src = "",
     .dst = "a.txt=a pinned.txt=p z.txt=z",
     .setup = [](MemoryTree& t, Settings&) { t.Fail(MemoryOp::kRemoveFile, "dst/pinned.txt", Fault(Code::kAccessDenied)); },
     .lines = {"", "Directory: D/", "- a.txt", "ERROR: Deleting file: pinned.txt; " + Message(Code::kAccessDenied), "- z.txt"},
     .counts = {.scanned = 1, .deleted_files = 2, .errors = 1},
     .expect_dst = "pinned.txt=p"},
    // Not entered: one line for the directory and all below it.
    {.name = "DirectoryCreationFails",
     .src = "New/in.txt=i New/Deeper/x=x Other/o.txt=o",
     .setup = [](MemoryTree& t, Settings&) { t.Fail(MemoryOp::kMakeDirectory, "dst/New", Fault(Code::kAccessDenied)); },
     .lines = {"", "Directory: D/", "ERROR: Creating directory: New; " + Message(Code::kAccessDenied), "+[Other]", "",
               "Directory: D/Other/", "+ o.txt"},
     .counts = {.scanned = 2, .created_dirs = 1, .copied = 1, .errors = 1},
     .expect_dst = "Other/o.txt=o"},
    // Directories that are the other tree's top directory under another
    // name (a bind mount the listing does not show as one): never listed.
    {.name = "SourceSubdirectoryIsTheDestination",
     .src = "a.txt=a",
     .dst = "a.txt=a mirror/keep.txt=k",
     .setup = [](MemoryTree& t, Settings&) { t.Graft("src/mirror", "dst"); },
     .lines = {"", "Directory: D/mirror/", std::string("ERROR: Scanning source files: ") + kOtherTree},
     .counts = {.scanned = 2, .errors = 1}},
    {.name = "DestinationSubdirectoryIsTheSource",
     .src = "a.txt=a back/x.txt=x",
     .dst = "a.txt=a",
     .setup = [](MemoryTree& t, Settings&) { t.Graft("dst/back", "src"); },
     .lines = {"", "Directory: D/back/", std::string("ERROR: Scanning destination files: ") + kOtherTree},
     .counts = {.scanned = 2, .errors = 1}},
    // Not even deleted when the source lacks it: it is the source.
    {.name = "ExtraDestinationSubdirectoryIsTheSource",
     .src = "a.txt=a",
     .setup = [](MemoryTree& t, Settings&) { t.Graft("dst/extra", "src"); },
     .lines = {"", "Directory: D/", std::string("ERROR: Deleting directory: extra; ") + kOtherTree, "+ a.txt"},
     .counts = {.scanned = 1, .copied = 1, .errors = 1},
     .expect_dst = "a.txt=a extra/a.txt=a"},
    // Another directory put in the place of one listed, before it is
    // opened: neither it nor its partner is touched.
    {.name = "SourceDirectoryReplacedAfterItWasListed",
     .src = "a/x.txt=x b/y.txt=y",
     .dst = "a/x.txt=x a/extra.txt=e b/",
     .setup =
         [](MemoryTree& t, Settings&) {
           t.At(MemoryOp::kOpen, "src/a", [&t] { t.ReplaceWithDirectory("src/a"), t.Add("src/a/new.txt=n"); });
         },
     .lines = {"", "Directory: D/a/", std::string("ERROR: Scanning source files: ") + kChanged, "",
               "Directory: D/b/", "+ y.txt"},
     .counts = {.scanned = 3, .copied = 1, .errors = 1},
     .expect_dst = "a/x.txt=x a/extra.txt=e b/y.txt=y",
     .source_changes = true},
    {.name = "DestinationDirectoryReplacedAfterItWasListed",
     .src = "a/x.txt=x a/new.txt=n b/y.txt=y",
     .dst = "a/x.txt=x a/extra.txt=e b/",
     .setup =
         [](MemoryTree& t, Settings&) {
           t.At(MemoryOp::kOpen, "dst/a", [&t] { t.ReplaceWithDirectory("dst/a"), t.Add("dst/a/extra.txt=e"); });
         },
     .lines = {"", "Directory: D/a/", std::string("ERROR: Scanning destination files: ") + kChanged, "",
               "Directory: D/b/", "+ y.txt"},
     .counts = {.scanned = 3, .copied = 1, .errors = 1},
     .expect_dst = "a/extra.txt=e b/y.txt=y"},
    // A destination directory the source lacks, replaced after it was
    // listed: not the one to delete.
    {.name = "ExtraDestinationDirectoryReplacedAfterItWasListed",
     .src = "a.txt=a",
     .dst = "a.txt=a old/o.txt=o",
     .setup =
         [](MemoryTree& t, Settings&) {
           t.At(MemoryOp::kOpen, "dst/old", [&t] { t.ReplaceWithDirectory("dst/old"), t.Add("dst/old/p.txt=p"); });
         },
     .lines = {"", "Directory: D/", std::string("ERROR: Deleting directory: old; ") + kChanged},
     .counts = {.scanned = 1, .errors = 1},
     .expect_dst = "a.txt=a old/p.txt=p"},
};
INSTANTIATE_CASES(Faults, kFaults);

// With /R:2, what fails for want of the network or the medium is tried
// again, each retry one line before the action's own, and a failure that
// clears in time leaves the mirror exact. Anything else (a refusal, a
// missing entry, a full disk; an input/output error of a local disk) is
// never tried again; nor is anything without /R.
std::string Retry(int n, const std::string& what, Code code) {
  return "RETRY " + std::to_string(n) + " of 2: " + what + "; " + Message(code);
}
std::function<void(MemoryTree&, Settings&)> Failing(MemoryOp op, const char* path, Code code, size_t times,
                                                    int32_t retries = 2, const char* remote = nullptr) {
  return [=](MemoryTree& t, Settings& s) {
    s.Retries = retries;
    s.RetryWaitSeconds = 0;
    t.FailTimes(op, path, Fault(code), times);
    if (remote != nullptr) t.MakeRemote(remote);
  };
}

const Case kRetries[] = {
    {.name = "CopyClearsOnItsSecondRetry",
     .src = "a.txt=a b.txt=new c.txt=c",
     .dst = "b.txt=old@-10",
     .setup = Failing(MemoryOp::kCopy, "dst/b.txt", Code::kUnreachable, 2),
     .lines = {"", "Directory: D/", "+ a.txt", Retry(1, "Copying file: b.txt", Code::kUnreachable),
               Retry(2, "Copying file: b.txt", Code::kUnreachable), "  b.txt", "+ c.txt"},
     .counts = {.scanned = 1, .overwritten = 1, .copied = 2, .retries = 2},
     .expect_dst = "a.txt=a b.txt=new c.txt=c"},
    {.name = "CopyThatDoesNotClearIsOneErrorAfterItsRetries",
     .src = "b.txt=new",
     .dst = "b.txt=old@-10",
     .setup = Failing(MemoryOp::kCopy, "dst/b.txt", Code::kUnreachable, 3),
     .lines = {"", "Directory: D/", Retry(1, "Copying file: b.txt", Code::kUnreachable),
               Retry(2, "Copying file: b.txt", Code::kUnreachable),
               "ERROR: Copying file: b.txt; " + Message(Code::kUnreachable)},
     .counts = {.scanned = 1, .errors = 1, .retries = 2},
     .expect_dst = "b.txt=old@-10"},
    {.name = "DeletionsAndACreationClear",
     .src = "New/in.txt=i",
     .dst = "old.txt=o Gone/g.txt=g",
     .setup =
         [](MemoryTree& t, Settings& s) {
           Failing(MemoryOp::kRemoveFile, "dst/old.txt", Code::kUnreachable, 1)(t, s);
           t.FailTimes(MemoryOp::kRemoveTree, "dst/Gone", Fault(Code::kUnreachable), 1);
           t.FailTimes(MemoryOp::kMakeDirectory, "dst/New", Fault(Code::kUnreachable), 2);
         },
     .lines = {"", "Directory: D/", Retry(1, "Deleting directory: Gone", Code::kUnreachable), "-[Gone]",
               Retry(1, "Deleting file: old.txt", Code::kUnreachable), "- old.txt",
               Retry(1, "Creating directory: New", Code::kUnreachable),
               Retry(2, "Creating directory: New", Code::kUnreachable), "+[New]", "", "Directory: D/New/",
               "+ in.txt"},
     .counts = {.scanned = 2, .deleted_dirs = 1, .created_dirs = 1, .deleted_files = 1, .copied = 1, .retries = 4},
     .expect_dst = "New/in.txt=i"},
    {.name = "InputOutputErrorAcrossANetworkIsRetried",
     .src = "b.txt=b",
     .setup = Failing(MemoryOp::kCopy, "dst/b.txt", Code::kIoError, 1, 2, "dst"),
     .lines = {"", "Directory: D/", Retry(1, "Copying file: b.txt", Code::kIoError), "+ b.txt"},
     .counts = {.scanned = 1, .copied = 1, .retries = 1},
     .expect_dst = "b.txt=b"},
    // Each of these would clear if it were tried again.
    {.name = "InputOutputErrorOfALocalDiskIsNotRetried",
     .src = "b.txt=b",
     .setup = Failing(MemoryOp::kCopy, "dst/b.txt", Code::kIoError, 1),
     .lines = {"", "Directory: D/", "ERROR: Copying file: b.txt; " + Message(Code::kIoError)},
     .counts = {.scanned = 1, .errors = 1}},
    {.name = "AccessDeniedIsNotRetried",
     .src = "b.txt=b",
     .setup = Failing(MemoryOp::kCopy, "dst/b.txt", Code::kAccessDenied, 1, 2, "dst"),
     .lines = {"", "Directory: D/", "ERROR: Copying file: b.txt; " + Message(Code::kAccessDenied)},
     .counts = {.scanned = 1, .errors = 1}},
    {.name = "AFullDiskIsNotRetried",
     .src = "b.txt=b",
     // For good: run beside others, a copy short of room is done again
     // alone, which is not a retry of /R.
     .setup = Failing(MemoryOp::kCopy, "dst/b.txt", Code::kNoSpace, SIZE_MAX, 2, "dst"),
     .lines = {"", "Directory: D/", "ERROR: Copying file: b.txt; " + Message(Code::kNoSpace)},
     .counts = {.scanned = 1, .errors = 1}},
    {.name = "NotFoundIsNotRetried",
     .src = "",
     .dst = "x.txt=x",
     .setup = Failing(MemoryOp::kRemoveFile, "dst/x.txt", Code::kNotFound, 1, 2, "dst"),
     .lines = {"", "Directory: D/", "ERROR: Deleting file: x.txt; " + Message(Code::kNotFound)},
     .counts = {.scanned = 1, .errors = 1},
     .expect_dst = "x.txt=x"},
    {.name = "NothingIsRetriedWithoutTheSwitch",
     .src = "b.txt=b",
     .setup = Failing(MemoryOp::kCopy, "dst/b.txt", Code::kUnreachable, 1, 0, "dst"),
     .lines = {"", "Directory: D/", "ERROR: Copying file: b.txt; " + Message(Code::kUnreachable)},
     .counts = {.scanned = 1, .errors = 1}},
};
INSTANTIATE_CASES(Retries, kRetries);

// The retries are counted in the summary of their own; they are no errors.
TEST_F(SynchronizeTest, RetriesAreSummedUpAndAreNoErrors) {
  Build("b.txt=b", "");
  Failing(MemoryOp::kCopy, "dst/b.txt", Code::kUnreachable, 2)(tree_, settings_);
  const Outcome out = Run();
  EXPECT_EQ(out.summary, (Lines{"", "Directories scanned: 1", "New files copied:    1", "Retries:             2"}));
}

}  // namespace
}  // namespace tidemirror
