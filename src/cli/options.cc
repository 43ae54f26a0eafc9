#include "cli/options.h"

#include <string>

#include "engine/settings.h"

namespace tidemirror {

bool ApplyOption(std::u16string_view arg, Settings&, const DisplayWriter& display) {
  std::u16string name(arg.substr(1, arg.find(u':') == std::u16string_view::npos ? std::u16string_view::npos
                                                                                : arg.find(u':') - 1));
  for (char16_t& c : name) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  display(u"\r\nUnknown option: /" + name);
  return false;
}

}  // namespace tidemirror
