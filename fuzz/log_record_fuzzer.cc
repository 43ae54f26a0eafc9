// Log records: at most 1024 bytes with the line end; the text whole when its
// UTF-8 form has up to 1022 bytes, less its last character at exactly 1023,
// empty beyond; never a broken character.
#include <string>

#include "fuzz_input.h"
#include "platform/text.h"
#include "report/activity_log.h"

using tidemirror::fuzz::Check;
namespace platform = tidemirror::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text = tidemirror::fuzz::Units(data, size);
  const std::string record = tidemirror::MakeLogRecord(text);
  Check(record.size() >= 2 && record.size() <= 1024, "a record fits the buffer");
  Check(record.ends_with("\r\n"), "a record ends with CR LF");
  const std::string body = record.substr(0, record.size() - 2);
  const std::string whole = platform::Utf16ToUtf8(text);
  if (whole.size() <= 1022) {
    Check(body == whole, "a short text is kept whole");
  } else if (whole.size() == 1023) {
    Check(whole.starts_with(body), "the kept part is the start of the text");
    const size_t lost = whole.size() - body.size();
    Check(lost >= 1 && lost <= 4, "exactly one character is lost");
    const unsigned char lead = static_cast<unsigned char>(whole[body.size()]);
    Check((lead & 0xC0) != 0x80, "the lost part starts at a character");
    for (size_t i = body.size() + 1; i < whole.size(); ++i) {
      Check((static_cast<unsigned char>(whole[i]) & 0xC0) == 0x80, "the lost part is one character");
    }
  } else {
    Check(body.empty(), "a long text leaves an empty record");
  }
  return 0;
}
