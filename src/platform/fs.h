// File-system services used by the mirror: directory listing, copying,
// deleting, creating directories and the tests applied to the two
// directories named on the command line.
#ifndef TIDEMIRROR_PLATFORM_FS_H_
#define TIDEMIRROR_PLATFORM_FS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace tidemirror::platform {

// The separator between directory names ('\' on Windows, '/' elsewhere).
// Directory paths handed around end with it.
extern const char16_t kPathSeparator;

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

// Lists the entries of one directory, one at a time, "." and ".." included
// as the system reports them. Closed on destruction.
class DirectoryReader {
 public:
  DirectoryReader();
  ~DirectoryReader();
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  // Starts the listing of `dir` (a path ending with the separator). With
  // `follow_link` false, a `dir` that is itself a link or junction is not
  // listed (the listing fails), so the mirror never walks out of a tree.
  Status Open(const std::u16string& dir, bool follow_link);

  // Advances to the next entry. Returns false at the end of the listing or
  // when it fails; status() then tells which (ok() at the end).
  bool Next();
  const Status& status() const;

  std::u16string_view name() const;
  uint32_t attributes() const;
  // Size and last-write time of the current entry. Returns false when they
  // cannot be had. An entry that vanished since it was listed is to be
  // passed over; any other failure fails the listing (status() tells, and
  // Next() ends it), since a listing without a file that is still there
  // would have its copy deleted.
  bool GetFileData(FileData* data);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Copies the file `from` onto `to` (replacing it), carrying over contents,
// attributes (permission bits) and the last-write time. The copy is a file
// of its own (a hard-linked target is replaced, not written into); it takes
// the source's time only once complete, so a copy cut short never passes for
// up to date; a failed copy is removed.
Status CopyFileOver(const std::u16string& from, const std::u16string& to);
// Gives a file normal attributes (POSIX: permission bits 0666 less umask).
Status ResetFileAttributes(const std::u16string& path);
Status RemoveFile(const std::u16string& path);
Status MakeDirectory(const std::u16string& path);
// Deletes a directory with everything in it, hidden entries included,
// never following a link. True on success.
bool RemoveTree(const std::u16string& path);

// Tests on the directories named on the command line (paths without their
// trailing separator).
bool IsRelativePath(const std::u16string& path);
bool IsExistingDirectory(const std::u16string& path);
bool IsSystemFolder(const std::u16string& path);
// Whether two such paths name the same directory by their text.
bool SameDirectoryText(std::u16string_view a, std::u16string_view b);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_FS_H_
