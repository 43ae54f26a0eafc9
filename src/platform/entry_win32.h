// Entries of open directories on Windows, named relative to the directory's
// handle through the native file calls: the opening, examining and deleting
// that the listing, the copy and the tree delete share.
#ifndef TIDEMIRROR_PLATFORM_ENTRY_WIN32_H_
#define TIDEMIRROR_PLATFORM_ENTRY_WIN32_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/nt_win32.h"
#include "platform/status.h"
#include "platform/win32_util.h"

namespace tidemirror::platform {

// A directory that is a link, junction or mount point where none may be
// entered: the code the system itself gives for a reparse point it does not
// handle ("The file cannot be accessed by the system").
constexpr DWORD kRefusedLinkError = ERROR_CANT_ACCESS_FILE;

// Directories are held without FILE_SHARE_DELETE: while the run works inside
// one, nobody can rename it or put another in its place.
constexpr ULONG kDirectoryShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kDirectoryAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

Status NtFailure(NTSTATUS status, const char* op, std::u16string path);
Status LastError(const char* op, std::u16string path);

// Whether `name` names one entry of a directory. A separator would reach
// into another directory and a colon into a stream of another file (on
// NTFS "a:b" is the stream b of the file a), so such a name fails by itself
// instead of acting on another entry.
bool IsSingleName(std::u16string_view name);

// The text of a path for messages: `dir`, a backslash, `name`.
std::u16string Join(const std::u16string& dir, std::u16string_view name);

bool RunsUnderWine();

// Opens or creates `name` relative to `dir` (an empty name opens `dir`
// itself again), for synchronous use.
NTSTATUS OpenAt(HANDLE dir, std::u16string_view name, ACCESS_MASK access, ULONG share, ULONG disposition,
                ULONG options, ULONG attributes, FileHandle* out);

NTSTATUS QueryBasic(HANDLE file, FILE_BASIC_INFORMATION* basic);
NTSTATUS SetBasic(HANDLE file, const FILE_BASIC_INFORMATION& basic);
// Changes the attributes alone; the times stay.
NTSTATUS SetAttributes(HANDLE file, ULONG attributes);
NTSTATUS MarkForDeletion(HANDLE file);

// The number the listing gives the entry (FileIdBothDirectoryInformation's
// FileId is this same index); 0 when it cannot be had.
uint64_t EntryNumber(HANDLE file);

// Opens the entry `name` of `dir` itself: a link or junction there is opened
// as such and never followed. Gives its attributes as the handle has them.
// When `number` is not 0, the entry opened must be the one the listing gave
// that number: another one there now (swapped in, or a link that the
// system followed) fails with Finding::kChanged and is not acted on.
Status OpenEntry(HANDLE dir, std::u16string_view name, uint64_t number, ACCESS_MASK access, ULONG share,
                 ULONG options, const std::u16string& path, FileHandle* out, FILE_BASIC_INFORMATION* basic);

// Whether an open entry is a file of the disk itself: not a directory, a
// link or junction, a device or a pipe.
bool IsPlainFile(HANDLE file, ULONG attributes);

// Whether the entry `name` of `dir`, numbered `number` before its delete,
// is still there after it.
bool OutlivedDelete(HANDLE dir, std::u16string_view name, uint64_t number);

// Deletes the open entry `name` of `dir` through its handle, and makes sure
// it went.
Status DeleteOpenEntry(HANDLE dir, std::u16string_view name, FileHandle* entry, const std::u16string& path);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_ENTRY_WIN32_H_
