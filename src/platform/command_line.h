// Splitting of a Windows command line into the program name and arguments.
#ifndef TIDEMIRROR_PLATFORM_COMMAND_LINE_H_
#define TIDEMIRROR_PLATFORM_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace tidemirror::platform {

// Every character from U+0001 to U+0020 separates items; a double quote
// starts a quoted run up to the next one (or the end) in which separators
// are ordinary; quotes are removed and there is no escape character, so a
// backslash before a closing quote stays. A pair of quotes where an item
// would begin gives no argument: no argument is ever empty. A zero unit
// ends the line, inside quotes too. The first item is the program name,
// empty only when the line says so (pure).
std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_COMMAND_LINE_H_
