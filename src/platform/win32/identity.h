// What a directory or file is on Windows, whatever path names it: file IDs,
// final paths, and the paths named on the command line.
#ifndef TIDEMIRROR_PLATFORM_WIN32_IDENTITY_H_
#define TIDEMIRROR_PLATFORM_WIN32_IDENTITY_H_

#include <windows.h>

#include <string>

#include "platform/directory.h"

namespace tidemirror::platform {

// The identity of an open file. The 128-bit file ID where the file system
// gives it (Windows 8 and later), else the 64-bit file index. A file system
// answers the same way for all its files, so two handles of one volume are
// always read alike and their ids compare.
Status ReadId(HANDLE file, const std::u16string& path, FileId* id);

// The files the run itself holds open and keeps (its log file), known by
// their volume and number wherever a listing meets them: a delete of what
// the source lacks leaves such a file alone. Registered before the run,
// let go after it.
void HoldFile(HANDLE file);
void ReleaseFile(HANDLE file);
bool IsHeldFile(uint64_t volume, uint64_t number);

// The final path of an open file or directory within its volume
// ("\\Data\\Mirror"), in the file system's own spelling of every name,
// without a trailing separator; `path` for messages.
Status PathInVolume(HANDLE handle, const std::u16string& path, std::u16string* out);

// Whether the directory at `inner` is `outer` or lies below it, both paths
// within one volume as PathInVolume gives them. Names compare without
// regard to case, as the file system does.
bool IsWithin(const std::u16string& inner, const std::u16string& outer);

// A command-line path as CreateFileW takes it at any length: made full, and
// beyond the 260 characters of a Win32 path given the "\\?\" form, which
// the system passes on unparsed.
std::u16string OpenablePath(const std::u16string& path);
// The same always in the "\\?\" form, to which names can be joined as they
// are (a trailing dot or blank, or a device name, stays part of the path).
std::u16string ExtendedPath(const std::u16string& path);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_WIN32_IDENTITY_H_
