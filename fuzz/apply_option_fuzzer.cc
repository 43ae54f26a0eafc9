// Switches: each one is accepted silently or refused with exactly one of
// the two messages; /TD always ends within 0 to 65535; a refused switch
// changes nothing. The input holds several switches, split at zero units.
#include <algorithm>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/run_settings.h"
#include "fuzz_input.h"

using tidemirror::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string input = tidemirror::fuzz::Units(data, size);
  tidemirror::RunSettings settings;
  size_t start = 0;
  while (start <= input.size()) {
    const size_t end = std::min(input.find(u'\0', start), input.size());
    const std::u16string arg = input.substr(start, end - start);
    start = end + 1;
    std::vector<std::u16string> shown;
    const tidemirror::RunSettings before = settings;
    const bool accepted = tidemirror::ApplyOption(arg, settings, [&](std::u16string_view line) { shown.emplace_back(line); });
    Check(settings.TimeDiffSeconds >= 0 && settings.TimeDiffSeconds <= 65535, "/TD within 0 to 65535");
    if (accepted) {
      Check(shown.empty(), "an accepted switch shows nothing");
      continue;
    }
    Check(shown.size() == 1, "a refused switch shows one message");
    Check(shown[0] == u"\r\nInvalid option: " + arg || shown[0].starts_with(u"\r\nUnknown option: /"),
          "the message is one of the two");
    Check(before == settings, "a refused switch changes nothing");
    break;  // the command line ends at the first refused switch
  }
  return 0;
}
