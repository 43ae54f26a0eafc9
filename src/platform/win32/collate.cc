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

// The first eight bytes of the name's sort key for the same locale and
// flags. Sort keys compared byte by byte order as CompareStringW does, and
// end in a zero byte, their only one; so keys that differ in their first
// eight bytes settle the order, and a shorter key padded with zeros still
// comes first.
uint64_t NamePrefixKey(std::u16string_view name) {
  if (name.empty()) return 0;
  BYTE key[4096];
  const int size = LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | NORM_IGNORECASE, Units(name),
                                static_cast<int>(name.size()), reinterpret_cast<LPWSTR>(key), sizeof key);
  if (size <= 0) return 0;  // too long a key, say: the name goes by CompareNames alone
  uint64_t prefix = 0;
  for (int i = 0; i < 8; ++i) prefix = (prefix << 8) | (i < size ? key[i] : 0);
  return prefix;
}

}  // namespace tidemirror::platform
