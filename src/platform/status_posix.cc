#include <cerrno>
#include <cstring>

#include "platform/status.h"
#include "platform/text.h"

namespace tidemirror::platform {

bool IsResourceShortage(const Status& status) {
  switch (status.code()) {
    case ENOSPC:
    case EDQUOT:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      return status.finding() == Finding::kNone;
    default:
      return false;
  }
}

std::u16string SystemMessageText(uint32_t code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in buffer.
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  return TrimMessageText(BytesToUtf16(text));
}

}  // namespace tidemirror::platform
