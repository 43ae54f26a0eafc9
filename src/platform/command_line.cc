#include "platform/command_line.h"

namespace tidemirror::platform {

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> items;
  size_t i = 0;
  const auto separator = [&](size_t k) { return line[k] >= 1 && line[k] <= 0x20; };
  while (true) {
    while (i < line.size() && separator(i)) ++i;
    if (i >= line.size() || line[i] == 0) break;
    std::u16string item;
    while (i < line.size() && line[i] != 0 && !separator(i)) {
      if (line[i] == u'"') {
        ++i;
        while (i < line.size() && line[i] != u'"' && line[i] != 0) item.push_back(line[i++]);
        if (i < line.size() && line[i] == u'"') ++i;  // the closing quote
      } else {
        item.push_back(line[i++]);
      }
    }
    // The program name comes first even when it is empty; an argument never is.
    if (!item.empty() || items.empty()) items.push_back(std::move(item));
  }
  return items;
}

}  // namespace tidemirror::platform
