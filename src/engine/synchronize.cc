#include "engine/synchronize.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/name_list.h"
#include "engine/settings.h"
#include "platform/fs.h"
#include "platform/status.h"
#include "report/activity_log.h"

namespace tidemirror {
namespace {

using platform::Status;
using platform::SystemMessageText;

// Entries passed over on both sides: hidden, system, device, temporary,
// sparse, reparse point (link or junction) and offline.
constexpr uint32_t kSkippedAttributes = 0x1746;

struct Side {
  NameList Dirs;
  NameList Files;
};

// A destination inside the source is not part of the source's tree: were
// it mirrored, every run would nest a further copy of the tree in itself.
bool IsDestinationRoot(const std::u16string& dir, std::u16string_view name, const Settings& settings) {
  const std::u16string& dest = settings.DestDir;
  return dest.size() == dir.size() + name.size() &&
         platform::SameDirectoryText(dest, dir + std::u16string(name));
}

// Lists one directory side into `side`. On the source side `filter` holds
// the settings whose admission rule applies. The destination side is sorted
// with the source's lists as a guide, which also pairs the entries of the
// two sides. Duplicates are reported only once the whole listing has been
// read: a listing that fails part way is not used at all.
Status ListSide(const std::u16string& dir, bool follow_link, const Settings* filter, Side* source, ActivityLog& log,
                Side* side) {
  platform::DirectoryReader reader;
  Status status = reader.Open(dir, follow_link);
  if (!status.ok()) return status;
  size_t order = 0;
  while (reader.Next()) {
    const std::u16string_view name = reader.name();
    if (name == u"." || name == u"..") continue;
    const uint32_t attributes = reader.attributes();
    if ((attributes & kSkippedAttributes) != 0) continue;
    const bool is_dir = (attributes & platform::kAttrDirectory) != 0;
    if (filter != nullptr && !IsAdmitted(*filter, name, is_dir)) continue;
    if (is_dir && filter != nullptr && IsDestinationRoot(dir, name, *filter)) continue;
    if (is_dir) {
      side->Dirs.AddName(std::u16string(name), std::nullopt, order++);
    } else {
      platform::FileData data;
      if (!reader.GetFileData(&data)) continue;  // gone, or the listing failed (see below)
      side->Files.AddName(std::u16string(name), TFileInfo(data), order++);
    }
  }
  if (!reader.status().ok()) return reader.status();
  std::vector<Duplicate> duplicates = source ? side->Dirs.SortAndMatch(source->Dirs) : side->Dirs.Sort();
  std::vector<Duplicate> file_duplicates = source ? side->Files.SortAndMatch(source->Files) : side->Files.Sort();
  duplicates.insert(duplicates.end(), file_duplicates.begin(), file_duplicates.end());
  std::sort(duplicates.begin(), duplicates.end(), [](const Duplicate& a, const Duplicate& b) { return a.Order < b.Order; });
  for (const Duplicate& d : duplicates) log.LogAction(laError, u"Duplicate file or directory name: " + d.Name);
  return Status();
}

std::u16string WithMessage(std::u16string text, std::u16string_view name, const Status& status) {
  return text.append(name).append(u"; ").append(SystemMessageText(status.code()));
}

void DeleteExtraEntries(const std::u16string& D, Side& dest, ActivityLog& log) {
  for (NameEntry& dir : dest.Dirs) {
    if (dir.Partner != kNoPartner) continue;
    if (DeleteDirectoryTree(D + dir.Name)) {
      log.LogAction(laDirDeleted, dir.Name);
    } else {
      log.LogAction(laError, u"Deleting directory: " + dir.Name);
    }
  }
  for (NameEntry& file : dest.Files) {
    if (file.Partner != kNoPartner) continue;
    const Status status = platform::RemoveFile(D + file.Name);
    if (status.ok()) {
      log.LogAction(laFileDeleted, file.Name);
    } else {
      log.LogAction(laError, WithMessage(u"Deleting file: ", file.Name, status));
    }
  }
}

// Creates the directories the destination lacks and notes, for the descent,
// the destination's own name of every directory it has.
void CreateMissingDirs(const std::u16string& D, Side& source, Side& dest, ActivityLog& log) {
  for (NameEntry& dir : source.Dirs) {
    if (dir.Partner != kNoPartner) {
      const std::u16string& dest_name = dest.Dirs[dir.Partner].Name;
      if (dest_name != dir.Name) dir.DestName = dest_name;
      continue;
    }
    const Status status = platform::MakeDirectory(D + dir.Name);
    if (status.ok()) {
      log.LogAction(laDirCreated, dir.Name);
    } else {
      log.LogAction(laError, WithMessage(u"Creating directory: ", dir.Name, status));
    }
  }
}

void CopyFiles(const std::u16string& S, const std::u16string& D, Side& source, Side& dest,
               const Settings& settings, ActivityLog& log) {
  for (NameEntry& file : source.Files) {
    const NameEntry* existing = file.Partner != kNoPartner ? &dest.Files[file.Partner] : nullptr;
    TLogAction action = laFileCopied;
    if (existing != nullptr) {
      action = file.Info->IsEqualTo(*existing->Info, settings.TimeTolerance) ? laNone : laFileOverwritten;
    }
    if (action == laNone || (action == laFileOverwritten && settings.NoOverwrite)) continue;
    // The destination's own name: on a case-sensitive system the source's
    // spelling would make a second file beside the matched one.
    const std::u16string target = D + (existing != nullptr ? existing->Name : file.Name);
    const Status status = platform::CopyFileOver(S + file.Name, target);
    if (!status.ok()) {
      log.LogAction(laError, WithMessage(u"Copying file: ", file.Name, status));
      continue;
    }
    log.LogAction(action, file.Name);
    if (!settings.ResetAttributes) continue;
    const Status reset = platform::ResetFileAttributes(target);
    if (!reset.ok()) log.LogAction(laError, WithMessage(u"Setting attributes on file: ", file.Name, reset));
  }
}

// Handles one directory pair up to its descent. Returns false when a side
// cannot be listed; otherwise `source_dirs` receives the source
// subdirectories to descend into, in order.
bool SynchronizePair(const std::u16string& S, const std::u16string& D, bool top, Settings& settings,
                     ActivityLog& log, NameList* source_dirs) {
  log.LogAction(laEnterDir, D);
  Side source;
  Status status = ListSide(S, top, &settings, nullptr, log, &source);
  if (!status.ok()) {
    log.LogAction(laError, u"Scanning source files: " + SystemMessageText(status.code()));
    return false;
  }
  {
    Side dest;
    status = ListSide(D, top, nullptr, &source, log, &dest);
    if (!status.ok()) {
      log.LogAction(laError, u"Scanning destination files: " + SystemMessageText(status.code()));
      return false;
    }
    if (!settings.NoDelete) DeleteExtraEntries(D, dest, log);
    CreateMissingDirs(D, source, dest, log);
    CopyFiles(S, D, source, dest, settings, log);
  }  // the destination lists go before the descent
  if (settings.RootPending) {
    PruneRootOnly(settings.IncludeDirs);
    PruneRootOnly(settings.IncludeFiles);
    PruneRootOnly(settings.ExcludeDirs);
    PruneRootOnly(settings.ExcludeFiles);
    settings.RootPending = false;
  }
  *source_dirs = std::move(source.Dirs);
  return true;
}

}  // namespace

bool DeleteDirectoryTree(const std::u16string& path) { return platform::RemoveTree(path); }

// The descent keeps its own stack, so the depth of a tree is not limited by
// the program's stack. Only the source directory lists of the directories
// on the current path are alive.
void SynchronizeDirectory(const std::u16string& source, const std::u16string& dest, Settings& settings,
                          ActivityLog& log) {
  struct Frame {
    std::u16string S, D;
    NameList Dirs;
    size_t Next = 0;
  };
  std::vector<Frame> stack;
  const auto enter = [&](std::u16string S, std::u16string D, bool top) {
    Frame frame{std::move(S), std::move(D), {}, 0};
    if (SynchronizePair(frame.S, frame.D, top, settings, log, &frame.Dirs)) stack.push_back(std::move(frame));
  };
  enter(source, dest, true);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.Next == frame.Dirs.size()) {
      stack.pop_back();
      continue;
    }
    const NameEntry& dir = frame.Dirs[frame.Next++];
    const std::u16string& dest_name = dir.DestName.empty() ? dir.Name : dir.DestName;
    enter(frame.S + dir.Name + platform::kPathSeparator, frame.D + dest_name + platform::kPathSeparator, false);
  }
}

}  // namespace tidemirror
