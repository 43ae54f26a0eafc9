#include "platform/status.h"

namespace tidemirror::platform {

std::u16string TrimMessageText(std::u16string text) {
  while (!text.empty() && (text.back() <= u' ' || text.back() == u'.')) text.pop_back();
  return text;
}

}  // namespace tidemirror::platform
