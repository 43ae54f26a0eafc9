// What the mirror changes of an entry on Linux besides its contents: its
// name's spelling, permission bits and owner; and symbolic links, read and
// made as themselves. Each acts relative to the entry's directory and never
// follows a link.
#ifndef TIDEMIRROR_PLATFORM_POSIX_METADATA_H_
#define TIDEMIRROR_PLATFORM_POSIX_METADATA_H_

#include <cstdint>
#include <string>

#include "platform/directory.h"
#include "platform/posix/directory.h"

namespace tidemirror::platform {

// The bits of a mode the mirror keeps: a directory's with the sticky and
// setgid bits, anything else's permission bits alone.
uint32_t KeptBits(mode_t mode);

// As Directory::RenameEntry, SetAccess, ReadLink and MakeLink describe,
// in the directory `dir`.
Status RenameAt(const NativeDirectory& dir, const std::string& name, uint64_t number, const std::string& new_name);
Status SetAccessAt(const NativeDirectory& dir, const std::string& name, uint64_t number, const Access& access,
                   bool bits, bool owner, bool* changed);
Status ReadLinkAt(const NativeDirectory& dir, const std::string& name, uint64_t number, LinkTarget* out);
Status MakeLinkAt(const NativeDirectory& dir, const std::string& name, const LinkTarget& target, const Access* owner,
                  uint64_t replaced);

// Gives the file or directory open as `fd` the owner and group of
// `access` where the run may give away files, through the descriptor. A
// file system that keeps no owners is no failure. false with errno set
// otherwise.
bool SetOwner(int fd, const Access& access);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_POSIX_METADATA_H_
