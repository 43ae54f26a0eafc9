// The command-line splitter: no argument is empty, no item keeps a quote,
// and items written back quoted and separated by blanks split into the
// same items.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/command_line.h"

using tidemirror::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string line = tidemirror::fuzz::Units(data, size);
  const std::vector<std::u16string> items = tidemirror::platform::SplitCommandLine(line);
  std::u16string rebuilt;
  for (const std::u16string& item : items) {
    Check(!item.empty() || &item == &items.front(), "no argument is empty");
    Check(item.find(u'"') == std::u16string::npos, "quotes are removed");
    Check(item.find(u'\0') == std::u16string::npos, "a zero ends the line");
    rebuilt += u"\"" + item + u"\" ";
  }
  Check(tidemirror::platform::SplitCommandLine(rebuilt) == items, "quoted items split back into themselves");
  return 0;
}
