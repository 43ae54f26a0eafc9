// The parts of the native file interface (ntdll) that the directory service
// uses and MinGW's winternl.h leaves out, and the few status codes it tests.
// The native calls take a name as counted text relative to an open
// directory, and parse nothing in it: no drive letters, no device names, no
// trailing dots or blanks removed.
#ifndef TIDEMIRROR_PLATFORM_WIN32_NT_H_
#define TIDEMIRROR_PLATFORM_WIN32_NT_H_

#include <windows.h>
#include <winternl.h>

extern "C" {
NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc_routine, PVOID apc_context,
                                    PIO_STATUS_BLOCK io, PVOID buffer, ULONG length,
                                    FILE_INFORMATION_CLASS information_class, BOOLEAN return_single_entry,
                                    PUNICODE_STRING file_name, BOOLEAN restart_scan);
}

namespace tidemirror::platform::nt {

// Named here rather than taken from ntstatus.h, which clashes with the
// definitions windows.h makes.
constexpr NTSTATUS kStatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006);
constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000F);
constexpr NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035);

constexpr NTSTATUS kStatusNotImplemented = static_cast<NTSTATUS>(0xC0000002);
constexpr NTSTATUS kStatusInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003);
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS kStatusNotSupported = static_cast<NTSTATUS>(0xC00000BB);

inline bool Succeeded(NTSTATUS status) { return status >= 0; }

// The rename that may replace a file still open elsewhere, and a read-only
// one (Windows 10 1809 and later, on NTFS): FileRenameInformationEx, whose
// record is FILE_RENAME_INFORMATION with flags in place of ReplaceIfExists.
constexpr FILE_INFORMATION_CLASS kFileRenameInformationEx = static_cast<FILE_INFORMATION_CLASS>(65);
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;
constexpr ULONG kRenameIgnoreReadOnly = 0x40;

// GetFileInformationByHandleEx's class for the 128-bit file ID (Windows 8
// and later), which the headers offer only to programs that require them.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
struct FileIdInfo {
  ULONGLONG volume_serial_number;
  BYTE file_id[16];
};

}  // namespace tidemirror::platform::nt

#endif  // TIDEMIRROR_PLATFORM_WIN32_NT_H_
