#include <windows.h>

#include "platform/status.h"
#include "platform/win32/util.h"

namespace tidemirror::platform {
namespace {

// ERROR_DISK_QUOTA_EXCEEDED and ERROR_DIRECTORY_NOT_SUPPORTED, which the
// MinGW headers lack.
constexpr DWORD kDiskQuotaExceeded = 1295;
constexpr DWORD kDirectoryNotSupported = 336;
// ERROR_NO_MEDIA_IN_DRIVE, ERROR_DEVICE_NOT_CONNECTED and the network's
// codes, which not every MinGW header has.
constexpr DWORD kNoMediaInDrive = 1112;
constexpr DWORD kDeviceNotConnected = 1167;
constexpr DWORD kConnectionRefused = 1225;
constexpr DWORD kNetworkUnreachable = 1231;
constexpr DWORD kHostUnreachable = 1232;
constexpr DWORD kConnectionAborted = 1236;

}  // namespace

Code CodeOf(uint32_t system_code) {
  switch (system_code) {
    case ERROR_SUCCESS: return Code::kOk;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return Code::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return Code::kExists;
    case ERROR_ACCESS_DENIED: return Code::kAccessDenied;
    case ERROR_DIRECTORY: return Code::kNotADirectory;
    case kDirectoryNotSupported: return Code::kIsADirectory;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_FILENAME_EXCED_RANGE: return Code::kInvalid;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kDiskQuotaExceeded:
    case ERROR_NOT_ENOUGH_QUOTA: return Code::kNoSpace;
    case ERROR_TOO_MANY_OPEN_FILES: return Code::kNoHandles;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES: return Code::kNoMemory;
    case ERROR_NOT_READY:           // no medium, or a device not ready yet
    case ERROR_REM_NOT_LIST:        // the remote computer is not available
    case ERROR_BAD_NETPATH:         // the server is not found (any more)
    case ERROR_NETWORK_BUSY:
    case ERROR_DEV_NOT_EXIST:       // the network resource is no longer available
    case ERROR_BAD_NET_RESP:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_NETNAME_DELETED:     // the share went, or its connection
    case ERROR_NET_WRITE_FAULT:
    case ERROR_SEM_TIMEOUT:         // the server did not answer in time
    case ERROR_VC_DISCONNECTED:
    case kNoMediaInDrive:
    case kDeviceNotConnected:
    case kConnectionRefused:
    case kNetworkUnreachable:
    case kHostUnreachable:
    case kConnectionAborted: return Code::kUnreachable;
    case ERROR_IO_DEVICE: return Code::kIoError;
    default: return Code::kOther;
  }
}

uint32_t SystemCodeOf(Code code) {
  switch (code) {
    case Code::kOk: return ERROR_SUCCESS;
    case Code::kNotFound: return ERROR_FILE_NOT_FOUND;
    case Code::kExists: return ERROR_FILE_EXISTS;
    case Code::kAccessDenied: return ERROR_ACCESS_DENIED;
    case Code::kNotADirectory: return ERROR_DIRECTORY;
    case Code::kIsADirectory: return kDirectoryNotSupported;
    case Code::kInvalid: return ERROR_INVALID_PARAMETER;
    case Code::kNoSpace: return ERROR_DISK_FULL;
    case Code::kNoHandles: return ERROR_TOO_MANY_OPEN_FILES;
    case Code::kNoMemory: return ERROR_NOT_ENOUGH_MEMORY;
    case Code::kUnreachable: return ERROR_NETNAME_DELETED;
    case Code::kIoError: return ERROR_IO_DEVICE;
    case Code::kOther: break;
  }
  return ERROR_GEN_FAILURE;
}

std::u16string SystemMessageText(uint32_t code) {
  wchar_t* buffer = nullptr;
  // The system allocates a buffer of the message's size; no message is cut.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return {};
  std::u16string text = FromWide(buffer, length);
  LocalFree(buffer);
  return TrimMessageText(std::move(text));
}

}  // namespace tidemirror::platform
