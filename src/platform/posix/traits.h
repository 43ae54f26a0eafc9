// What a destination directory on Linux keeps: names apart by letter
// case, permission bits, owners.
#ifndef TIDEMIRROR_PLATFORM_POSIX_TRAITS_H_
#define TIDEMIRROR_PLATFORM_POSIX_TRAITS_H_

#include <string_view>

#include "platform/file_system.h"
#include "platform/posix/directory.h"

namespace tidemirror::platform {

// The traits of the directory `dir`. Its file system's are found once per
// file system (by device) and kept: by its type where that settles them;
// for a file system in user space or one of another type, by a probe
// (ProbeNamesApart). A directory casefolded on ext4, f2fs or tmpfs
// (chattr +F) keeps no names apart, whatever its file system does.
DestinationTraits TraitsAt(const NativeDirectory& dir, bool look_only);

// How a directory tells names apart that differ only in letter case: by
// looking up names it holds (or its own name in its parent) spelt in the
// other case, which only reads; where nothing there can tell and
// `look_only` is not set, by making a file of a temporary name and
// looking it up so, then deleting it. Nothing when it cannot be told.
enum class ProbeAnswer { kApart, kOneName, kUnknown };
ProbeAnswer ProbeNamesApart(const NativeDirectory& dir, bool look_only);

// What the traits of a file system's type say; `type` is its name in the
// mount table (consulted only for file systems in user space), `magic`
// its statfs type.
struct TypeTraits {
  bool probe = false;  // the case of names is for a probe to tell
  bool names_apart = false;
  bool bits = false;
  bool casefold = false;  // a directory may be casefolded
};
TypeTraits TraitsOfType(unsigned long magic, std::string_view type);

// Whether this process may give files away to other owners: root, or the
// capability to change owners.
bool MayChangeOwners();

// A file system that turned out not to hold permission bits or owners as
// set: the mirror no longer tries there.
void NoteBitsNotHeld(uint64_t device);
void NoteOwnersNotHeld(uint64_t device);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_POSIX_TRAITS_H_
