#include <windows.h>

#include "platform/status.h"
#include "platform/win32_util.h"

namespace tidemirror::platform {
namespace {

// ERROR_DISK_QUOTA_EXCEEDED, which the MinGW headers lack.
constexpr DWORD kDiskQuotaExceeded = 1295;

}  // namespace

bool IsResourceShortage(const Status& status) {
  switch (status.code()) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kDiskQuotaExceeded:
    case ERROR_NOT_ENOUGH_QUOTA:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
      return status.finding() == Finding::kNone;
    default:
      return false;
  }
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
