// Test helper: a filter list in one readable line.
#ifndef TIDEMIRROR_ENGINE_FILTERS_TESTING_H_
#define TIDEMIRROR_ENGINE_FILTERS_TESTING_H_

#include <string>

#include "engine/filters.h"
#include "platform/text.h"

namespace tidemirror {

// "-" when absent, else "[a|\root-only|...]".
inline std::string Describe(const FilterList& list) {
  if (!list) return "-";
  std::string text = "[";
  for (const Pattern& p : *list) {
    if (text.size() > 1) text += "|";
    text += (p.RootOnly ? "\\" : "") + platform::Utf16ToUtf8(p.Text);
  }
  return text + "]";
}

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_FILTERS_TESTING_H_
