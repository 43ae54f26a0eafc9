// The file system as the run sees it: one object per system that the
// driver and the engine ask everything of besides the work in one
// directory (directory.h). The system's own is SystemFileSystem(); the
// engine's tests run on one in memory, and a dry run on a wrapper that
// changes nothing.
#ifndef TIDEMIRROR_PLATFORM_FILE_SYSTEM_H_
#define TIDEMIRROR_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/directory.h"
#include "platform/status.h"
#include "platform/tree_watch.h"

namespace tidemirror::platform {

// The separator between directory names ('\' on Windows, '/' elsewhere).
// Directory paths handed around end with it.
extern const char16_t kPathSeparator;

// What a destination directory keeps of the source's entries.
struct DestinationTraits {
  // Two names that differ only in letter case (or in the composition of
  // their accents, and the like) are two entries: ext4, xfs, btrfs, tmpfs,
  // NTFS through ntfs-3g. Not on FAT, exFAT, SMB shares of Windows, in
  // casefolded directories, or on Windows.
  bool names_apart = false;
  // Permission bits as set (POSIX file systems; not FAT, exFAT or NTFS
  // through FUSE).
  bool bits = false;
  // Owners and groups as set, and the run may set them (POSIX: as root, or
  // with the capability to change owners): copies and new directories get
  // the source's.
  bool owners = false;
  bool operator==(const DestinationTraits&) const = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Tests of the directories named on the command line (paths without
  // their trailing separator).
  virtual bool IsRelativePath(const std::u16string& path) const = 0;
  // Whether the path names a directory; one that is there but cannot be
  // examined (access denied, say) counts as one.
  virtual bool IsExistingDirectory(const std::u16string& path) = 0;
  // Whether anything is there at the path (a file, say, where a directory
  // was named): what tells a path that is not a directory from one that
  // does not exist.
  virtual bool IsExistingEntry(const std::u16string& path) = 0;
  virtual bool IsSystemFolder(const std::u16string& path) = 0;
  // Whether two such paths name the same directory by their text.
  virtual bool SameDirectoryText(std::u16string_view a, std::u16string_view b) const = 0;

  // Opens a directory named on the command line; a link or junction there
  // is followed (the two directories may themselves be links).
  virtual Status OpenDirectoryPath(const std::u16string& path, std::unique_ptr<Directory>* out) = 0;

  // Whether two open directories are one, or one lies anywhere below the
  // other, judged by what they are and not by how their paths are spelt.
  // A failure to tell is returned; the caller then counts them as
  // overlapping.
  virtual Status TreesOverlap(Directory& a, Directory& b, bool* overlap) = 0;
  // Whether `dir` is a directory no mirror may be made into: POSIX "/" or
  // a directory at the top of the root file system that the system needs
  // (/bin, /etc, /usr, ...); Windows the system drive's root, the Windows
  // directory, its system folders, Program Files, ProgramData and Users.
  // Judged by identity, so no spelling or link gets past it.
  virtual bool IsProtectedDirectory(const Directory& dir) = 0;

  // Whether the system finds an entry by any letter case of its name
  // (Windows). Elsewhere only the exact spelling names an entry.
  virtual bool FindsNamesInAnyCase() const = 0;

  // What a destination directory keeps (`dir`, one this file system
  // opened): told by what its file system is, and where that does not
  // settle it (a file system in user space, one of an unknown type) by a
  // probe made once per file system, which looks only, never writes, when
  // `look_only`.
  virtual DestinationTraits TraitsOf(Directory& dir, bool look_only) = 0;

  // Whether `name` is one the program's copies use while under way (see
  // temporary_name.h).
  virtual bool IsTemporaryName(std::u16string_view name) const;

  // Whether `dir` (a directory this file system opened) lies across a
  // network: NFS, SMB, a FUSE mount of a server (SFTP and its kin); on
  // Windows a share or a remote drive. Its calls wait on the wire rather
  // than on a core, and an input/output error there may be the network's.
  virtual bool IsRemote(const Directory& dir);

  // How many files and directories the run may hold open at once, beyond
  // what it holds already; SIZE_MAX where the system sets no such limit.
  virtual size_t HandleBudget() const;

  // Watches the tree below `top` (a directory this file system opened, the
  // source) for changes, from now on. Fails where the system cannot watch
  // the whole tree (Finding::kWatchLimit: the user's limit of watches), or
  // offers no watch at all.
  virtual Status WatchTree(Directory& top, std::unique_ptr<TreeWatch>* out);
};

// The file system of the system the program runs on.
FileSystem& SystemFileSystem();

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_FILE_SYSTEM_H_
