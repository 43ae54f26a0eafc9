// Directories held open: the file-system service the mirror works through.
//
// The mirror acts on an entry only through an open handle of the directory
// that listed it: every listing, examination, creation, deletion, copy and
// attribute change names the entry relative to that handle, never by a full
// path. Someone who swaps a directory on the path for a link, a junction or
// another directory between the listing and the act can then at most make
// the act fail; it still lands in the directory that was listed, or nowhere.
//
// A Directory may be used from several threads at once; each call is
// complete in itself.
#ifndef TIDEMIRROR_PLATFORM_DIRECTORY_H_
#define TIDEMIRROR_PLATFORM_DIRECTORY_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace tidemirror::platform {

// Attribute bits in the Windows encoding. Other systems synthesise the bits
// the mirror needs from what their listing reports.
enum FileAttribute : uint32_t {
  kAttrReadOnly = 0x1,
  kAttrHidden = 0x2,
  kAttrSystem = 0x4,
  kAttrDirectory = 0x10,
  kAttrDevice = 0x40,
  kAttrNormal = 0x80,
  kAttrTemporary = 0x100,
  kAttrSparseFile = 0x200,
  kAttrReparsePoint = 0x400,
  kAttrOffline = 0x1000,
};

// Size and last-write time of a file. The time counts 100-ns intervals since
// 1601-01-01 UTC on every system.
struct FileData {
  uint64_t size = 0;
  uint64_t last_write = 0;
};

// What a file or directory is, whatever path names it: its volume and its
// number there. POSIX: st_dev and st_ino. Windows: the volume serial number
// and the file ID (128 bits where the volume has them).
struct FileId {
  uint64_t volume = 0;
  uint64_t high = 0;
  uint64_t low = 0;
  bool operator==(const FileId&) const = default;
};

// Who may use an entry, where the system keeps that with it. POSIX: the
// permission bits the mirror keeps (a file's 0777; a directory's with the
// sticky and setgid bits), the owner and the group. 0 where none are kept.
struct Access {
  uint32_t mode = 0;
  uint32_t owner = 0;
  uint32_t group = 0;
  bool operator==(const Access&) const = default;
};

// What a symbolic link holds: its target as text, never resolved. Windows
// also tells a link to a directory from one to a file, and a junction from
// both; elsewhere a link is of the one kind.
struct LinkTarget {
  enum Kind : uint8_t { kFileLink, kDirectoryLink, kJunction };
  Kind kind = kFileLink;
  std::u16string text;
  bool operator==(const LinkTarget&) const = default;
};

// One entry of a listing. The name is valid only during the call that
// receives it.
struct ListedEntry {
  std::u16string_view name;
  // Attribute bits in the Windows encoding (FileAttribute). Other systems
  // synthesise them: kAttrDirectory, kAttrHidden for a name that begins
  // with a dot, kAttrReparsePoint for a link and for a mount point (the
  // root of another mount than its directory's, a file or directory bound
  // onto it included; a btrfs subvolume or a file of an overlay, which
  // report devices of their own, is no mount), kAttrDevice for anything
  // that is neither a regular file nor a directory.
  uint32_t attributes = 0;
  FileData data;  // files: size and last-write time
  // The entry's number on its volume as the listing saw it (inode, file
  // ID); 0 when unknown. OpenDirectory checks it.
  uint64_t number = 0;
  Access access;  // files, directories and links
  // A symbolic link (Windows: or a junction), which ReadLink reads; a mount
  // point is none, though both have kAttrReparsePoint.
  bool link = false;
};

// Called from a copy's own loop, now and then, with the bytes copied so far
// and the file's size.
using CopyProgress = std::function<void(uint64_t done, uint64_t total)>;

struct CopyOptions {
  // Give the copy normal attributes (POSIX: permission bits 0666 less the
  // umask) instead of the source's.
  bool reset_attributes = false;
  const CopyProgress* progress = nullptr;  // may be null
  // The numbers the listings gave the source and the older copy
  // (ListedEntry::number); 0 when unknown or not listed. Where the system
  // checks them, a file opened for the copy that is not the one listed
  // fails the copy with Finding::kChanged, and nothing is touched.
  uint64_t source_number = 0;
  uint64_t target_number = 0;
  // The listing of the target's directory found no entry of its name, not
  // even one it passed over (a link, a device, a hidden file): the copy
  // need not look for an older copy, or for something in its way, before
  // it renames the complete copy to the name.
  bool target_absent = false;
};

struct CopyResult {
  CopyResult() = default;
  CopyResult(Status copy_status, Status attributes_status)
      : copy(std::move(copy_status)), attributes(std::move(attributes_status)) {}

  Status copy;  // the copy as a whole: when it failed, the target is as it was
  // Only with reset_attributes, when the copy stands but its attributes
  // could not be made normal.
  Status attributes;
  // Extended attributes the destination could not hold (too large, or of
  // a namespace it keeps none of), each with its name as the path: the
  // copy stands without them.
  std::vector<Status> left_behind;
};

// Where a listing may run pieces of its work beside itself: the run's
// worker threads. Start() queues `work` and returns what finishes it: a
// call that runs it on the calling thread if no worker has begun it, or
// else waits for it, and then rethrows what it threw.
class ListHelpers {
 public:
  virtual ~ListHelpers() = default;
  virtual std::function<void()> Start(std::function<void()> work) = 0;
};

struct ListOptions {
  // Where the entries of a large directory may be examined several at once
  // (where examining takes a call of its own per entry); none: on the
  // listing's own thread alone.
  ListHelpers* helpers = nullptr;
};

// What the system's own code needs of one of its directories (POSIX: the
// descriptor; Windows: the handle and the path). Defined by each system;
// the directories of other services (the in-memory double) have none.
struct NativeDirectory;

// Shared where the walk holds it: a directory opened in it then knows its
// parent (where the system needs to ask it).
class Directory : public std::enable_shared_from_this<Directory> {
 public:
  virtual ~Directory() = default;

  // The directory's identity, read from the open handle.
  virtual const FileId& id() const = 0;
  // The system's own handle of the directory, where it is one of the
  // system's directories; null otherwise. A call given a directory of
  // another service fails instead of acting on it.
  virtual const NativeDirectory* native() const { return nullptr; }

  // Calls `each` for every entry except "." and "..", in the order the
  // system lists them. A listing that fails, at its start or part way (an
  // entry that is there but cannot be examined included), returns its
  // failure; what `each` received must then not be used, since a listing
  // without an entry that is still there would have that entry's copy
  // deleted. An entry that vanishes while it is listed is left out.
  virtual Status List(const std::function<void(const ListedEntry&)>& each, const ListOptions& options = {}) = 0;

  // Opens the subdirectory `name`. Never follows a link or junction and
  // never enters a mount point; when `number` is not 0 and the directory
  // now there is not the one listed with that number, fails with
  // Finding::kChanged.
  virtual Status OpenDirectory(std::u16string_view name, uint64_t number, std::unique_ptr<Directory>* out) = 0;

  virtual Status MakeDirectory(std::u16string_view name) = 0;
  // Creates the subdirectory `name` as the mirror of the directory
  // `source_name` of `source` (a directory of the same implementation).
  // POSIX: it gets the source directory's permission bits (sticky and
  // setgid among them), or with `normal` the normal ones, so it is never
  // more open than the source; while the run fills it, it also has those of
  // its owner. Where those are more than the source's, `*later` gets the
  // bits to give it with SetOwnBits once it is filled. Here, and on
  // Windows, where a new directory takes the security its parent gives:
  // MakeDirectory. `*number` gets the number of the directory made, where
  // the system tells it (0 otherwise), for it to be opened as that one
  // only; a directory found in its place that cannot be the one just made
  // fails the call with Finding::kChanged.
  virtual Status MakeDirectoryFor(std::u16string_view name, Directory& source, std::u16string_view source_name,
                                  bool normal, std::optional<uint32_t>* later, uint64_t* number);
  // Gives this directory the permission bits `bits` (POSIX; nothing
  // elsewhere), through its own handle: a directory put in its place
  // meanwhile is never touched.
  virtual Status SetOwnBits(uint32_t bits);
  // Renames the file or directory `name`, listed with `number` (as for
  // RemoveFile), to `new_name`, which no entry may have: a rename never
  // replaces anything (Code::kExists). Used where the directory keeps names
  // apart that differ only in letter case. Fails where the system has no
  // such rename.
  virtual Status RenameEntry(std::u16string_view name, uint64_t number, std::u16string_view new_name);
  // Gives the file, directory or link `name`, listed with `number`, the
  // permission bits (`bits`) and the owner and group (`owner`) of
  // `access`, without following a link. `*changed` is false where the file
  // system does not hold what was set (FAT, say): no failure, and nothing
  // to report. Nothing elsewhere than POSIX.
  virtual Status SetAccess(std::u16string_view name, uint64_t number, const Access& access, bool bits, bool owner,
                           bool* changed);
  // The target of the link `name`, listed with `number`, read as it is.
  virtual Status ReadLink(std::u16string_view name, uint64_t number, LinkTarget* out);
  // Makes `name` a link to `target` (with the owner of `owner`, where not
  // null and the run may give it), or, when `replaced` is not 0, replaces
  // the link listed there with that number: the new link is made under a
  // temporary name and renamed over the old one, so `name` is never
  // missing. Fails where the system does not let the user make links.
  virtual Status MakeLink(std::u16string_view name, const LinkTarget& target, const Access* owner, uint64_t replaced);
  // Deletes the file `name` (never a directory; a link as itself). When
  // `number` is not 0 and the entry now there is not the one listed with
  // that number, fails with Finding::kChanged and deletes nothing. The
  // run's own log file is not deleted (Finding::kRunOwnFile).
  virtual Status RemoveFile(std::u16string_view name, uint64_t number) = 0;
  // Deletes the subdirectory `name` with everything in it, hidden and
  // system entries and read-only files included, removing every link or
  // junction inside as itself, never following one. `number` as for
  // RemoveFile; where the system gives numbers, every entry inside is also
  // checked against the number its own listing gave before it is touched.
  // Never deletes `keep` (the source's top directory; may be null) or a
  // directory that holds it, failing with Finding::kOtherTree, and never
  // enters either.
  virtual Status RemoveTree(std::u16string_view name, uint64_t number, Directory* keep) = 0;

  // Copies the file `source_name` of `source` (a directory of the same
  // implementation) to `name` here: contents, attributes (permission bits)
  // and last-write time, and where the destination keeps them, alternate
  // data streams and extended attributes (Windows) or extended attributes
  // of the user namespace (Linux). The copy is made under a temporary name in this
  // directory (temporary_name.h) and renamed over `name` only once it is
  // complete, so a copy that fails or is cut short leaves an older file
  // `name` exactly as it was, read-only or not. The source must be a
  // regular file by the handle the copy reads it through (it is opened
  // without waiting, so a pipe swapped in cannot hang the run); a file that
  // is the source itself is never copied onto.
  virtual CopyResult CopyFileFrom(Directory& source, std::u16string_view source_name, std::u16string_view name,
                                  const CopyOptions& options) = 0;

  // Whether the file `name`, which has a temporary name
  // (temporary_name.h), is a leftover of an interrupted copy of the
  // program's own, by a mark the program alone puts on its temporary
  // files: a user's file of such a name is an entry like any other.
  virtual bool IsLeftover(std::u16string_view /*name*/) { return false; }
  // Deletes a leftover file of an interrupted copy, and nothing else: a
  // file of another kind, name or without the program's mark is refused.
  virtual Status RemoveTemporaryFile(std::u16string_view name) = 0;

 protected:
  // What every RemoveTree checks of the top before it begins: that it is
  // still the directory listed with `number`, and is not `keep`. A
  // directory that cannot be opened passes: its delete fails by itself.
  Status CheckTreeToRemove(std::u16string_view name, uint64_t number, Directory* keep);
};

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_DIRECTORY_H_
