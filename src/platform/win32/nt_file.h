// The native file calls of Windows that everything else here is made of:
// entries named by their exact text relative to an open directory's
// handle, their basic information, their deletion, and the failures of
// these calls as the program reports them.
#ifndef TIDEMIRROR_PLATFORM_WIN32_NT_FILE_H_
#define TIDEMIRROR_PLATFORM_WIN32_NT_FILE_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "platform/win32/nt.h"
#include "platform/win32/util.h"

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
// Renames the open entry `file` to `name` in the directory `dir`. With
// `flags` (nt::kRename*), by FileRenameInformationEx; without, by
// FileRenameInformation, over an entry of that name only when `replace`.
NTSTATUS RenameOpenEntry(HANDLE file, HANDLE dir, std::u16string_view name, bool replace, ULONG flags);

// The number the listing gives the entry (FileIdBothDirectoryInformation's
// FileId is this same index); 0 when it cannot be had.
uint64_t EntryNumber(HANDLE file);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_WIN32_NT_FILE_H_
