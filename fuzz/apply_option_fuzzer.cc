// Switches: each one is accepted silently or refused with exactly one of
// the two messages; /TD always ends within 0 to 65535; a refused switch
// changes nothing. The input holds several switches, split at zero units.
#include <algorithm>
#include <string>
#include <vector>

#include "cli/options.h"
#include "engine/settings.h"
#include "fuzz_input.h"

using tidemirror::fuzz::Check;

namespace {

bool SameSettings(const tidemirror::Settings& a, const tidemirror::Settings& b) {
  const auto patterns = [](const tidemirror::FilterList& list) {
    std::vector<std::pair<std::u16string, bool>> out;
    if (list) {
      for (const auto& p : *list) out.emplace_back(p.Text, p.RootOnly);
    }
    return std::make_pair(list.has_value(), out);
  };
  return patterns(a.IncludeDirs) == patterns(b.IncludeDirs) && patterns(a.IncludeFiles) == patterns(b.IncludeFiles) &&
         patterns(a.ExcludeDirs) == patterns(b.ExcludeDirs) && patterns(a.ExcludeFiles) == patterns(b.ExcludeFiles) &&
         a.ResetAttributes == b.ResetAttributes && a.NoDelete == b.NoDelete && a.NoOverwrite == b.NoOverwrite &&
         a.TimeDiffSeconds == b.TimeDiffSeconds && a.LogToDisplay == b.LogToDisplay &&
         a.LogFileName == b.LogFileName && a.LogFileAppend == b.LogFileAppend;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string input = tidemirror::fuzz::Units(data, size);
  tidemirror::Settings settings;
  size_t start = 0;
  while (start <= input.size()) {
    const size_t end = std::min(input.find(u'\0', start), input.size());
    const std::u16string arg = input.substr(start, end - start);
    start = end + 1;
    std::vector<std::u16string> shown;
    const tidemirror::Settings before = settings;
    const bool accepted = tidemirror::ApplyOption(arg, settings, [&](std::u16string_view line) { shown.emplace_back(line); });
    Check(settings.TimeDiffSeconds >= 0 && settings.TimeDiffSeconds <= 65535, "/TD within 0 to 65535");
    if (accepted) {
      Check(shown.empty(), "an accepted switch shows nothing");
      continue;
    }
    Check(shown.size() == 1, "a refused switch shows one message");
    Check(shown[0] == u"\r\nInvalid option: " + arg || shown[0].starts_with(u"\r\nUnknown option: /"),
          "the message is one of the two");
    Check(SameSettings(before, settings), "a refused switch changes nothing");
    break;  // the command line ends at the first refused switch
  }
  return 0;
}
