// Name collation with ICU, for the user's collation locale, letter case
// ignored (secondary strength).
#include <unicode/ucol.h>

#include <cstdlib>
#include <string>

#include "platform/collate.h"
#include "platform/posix_util.h"

namespace tidemirror::platform {
namespace {

UCollator* OpenCollator() {
  UErrorCode status = U_ZERO_ERROR;
  std::string locale = IcuLocaleId("LC_COLLATE");
  // ICU's collation for the C locale orders by code point, upper case apart
  // from lower case; names are compared without case, so it gets the root
  // collation instead.
  if (locale == "en_US_POSIX") locale.clear();
  UCollator* collator = ucol_open(locale.c_str(), &status);
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    collator = ucol_open("", &status);  // the root collation
  }
  if (U_FAILURE(status)) std::abort();  // ICU without its data cannot run
  ucol_setStrength(collator, UCOL_SECONDARY);
  return collator;
}

const UCollator* TheCollator() {
  static const UCollator* collator = OpenCollator();
  return collator;
}

}  // namespace

int CompareNames(std::u16string_view a, std::u16string_view b) {
  return ucol_strcoll(TheCollator(), a.data(), static_cast<int32_t>(a.size()), b.data(),
                      static_cast<int32_t>(b.size()));
}

}  // namespace tidemirror::platform
