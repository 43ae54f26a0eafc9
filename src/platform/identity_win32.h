// What a directory or file is on Windows, whatever path names it: file IDs,
// final paths, and the paths named on the command line.
#ifndef TIDEMIRROR_PLATFORM_IDENTITY_WIN32_H_
#define TIDEMIRROR_PLATFORM_IDENTITY_WIN32_H_

#include <windows.h>

#include <string>

#include "platform/directory.h"

namespace tidemirror::platform {

// The identity of an open file. The 128-bit file ID where the file system
// gives it (Windows 8 and later), else the 64-bit file index. A file system
// answers the same way for all its files, so two handles of one volume are
// always read alike and their ids compare.
Status ReadId(HANDLE file, const std::u16string& path, FileId* id);

// Whether the open entry `entry`, opened as `name` in the open directory
// `dir`, lies in that directory by their final paths, and is not something
// elsewhere that a link there led to (Wine follows the host's links even
// where the entry itself is asked for).
// Fails with the refusal of a link when it is not; `path` for messages.
Status CheckLocation(HANDLE dir, HANDLE entry, std::u16string_view name, const std::u16string& path);

// A command-line path as CreateFileW takes it at any length: made full, and
// beyond the 260 characters of a Win32 path given the "\\?\" form, which
// the system passes on unparsed.
std::u16string OpenablePath(const std::u16string& path);
// The same always in the "\\?\" form, to which names can be joined as they
// are (a trailing dot or blank, or a device name, stays part of the path).
std::u16string ExtendedPath(const std::u16string& path);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_IDENTITY_WIN32_H_
