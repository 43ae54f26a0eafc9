// Wildcard matching of names by the shell's own matcher.
#include <windows.h>
#include <shlwapi.h>

#include "platform/wildcard.h"
#include "platform/win32/util.h"

namespace tidemirror::platform {

bool MatchesWildcard(std::u16string_view name, std::u16string_view pattern) {
  // The matcher wants NUL-terminated strings.
  const std::wstring name_text = ToWide(name);
  const std::wstring pattern_text = ToWide(pattern);
  return PathMatchSpecW(name_text.c_str(), pattern_text.c_str()) != FALSE;
}

}  // namespace tidemirror::platform
