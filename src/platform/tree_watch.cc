/*
 * Compares entry names with one environment variable, read at the first call and kept from then
 * on; unset or empty, it matches no name.
 */
#include "platform/tree_watch.h"

#include <cstdlib>
#include <optional>

#include "platform/text.h"

namespace tidemirror::platform {

bool IsForcedOverflow(std::u16string_view name) {
  static const std::optional<std::u16string> forced = []() -> std::optional<std::u16string> {
    const char* value = std::getenv("TIDEMIRROR_TEST_WATCH_OVERFLOW");
    if (value == nullptr || *value == 0) return std::nullopt;
    return BytesToUtf16(value);
  }();
  return forced && name == *forced;
}

}  // namespace tidemirror::platform
