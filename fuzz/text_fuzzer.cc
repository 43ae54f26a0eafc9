// Conversions: any bytes survive the way to UTF-16 and back unchanged; UTF-8
// made from any UTF-16 is valid; valid UTF-16 survives the way to UTF-8 and
// back. The input is used both as bytes and as UTF-16 code units.
#include <string>

#include "fuzz_input.h"
#include "platform/text.h"

using tidemirror::fuzz::Check;
namespace platform = tidemirror::platform;

namespace {

bool HasLoneSurrogate(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (text[i] >= 0xD800 && text[i] <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string decoded = platform::BytesToUtf16(bytes);
  Check(platform::Utf16ToBytes(decoded) == bytes, "bytes survive the way through UTF-16");

  const std::u16string units = tidemirror::fuzz::Units(data, size);
  const std::string utf8 = platform::Utf16ToUtf8(units);
  Check(!HasLoneSurrogate(platform::BytesToUtf16(utf8)), "UTF-8 made from UTF-16 is valid");
  if (!HasLoneSurrogate(units)) Check(platform::BytesToUtf16(utf8) == units, "valid UTF-16 survives the way through UTF-8");
  std::string appended = "x";
  platform::AppendUtf8(units, &appended);
  Check(appended == "x" + utf8, "appending adds the same bytes");
  return 0;
}
