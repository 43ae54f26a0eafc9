// Name collation by the user locale, letter case ignored.
#include <windows.h>

#include "platform/collate.h"

namespace tidemirror::platform {
namespace {

// The system refuses a null pointer even for an empty string.
const wchar_t* Units(std::u16string_view text) {
  return text.empty() ? L"" : reinterpret_cast<const wchar_t*>(text.data());
}

}  // namespace

int CompareNames(std::u16string_view a, std::u16string_view b) {
  return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, Units(a), static_cast<int>(a.size()), Units(b),
                        static_cast<int>(b.size())) -
         CSTR_EQUAL;
}

}  // namespace tidemirror::platform
