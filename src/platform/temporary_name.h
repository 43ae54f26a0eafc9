// The names the copies use while under way: hidden on both systems (POSIX:
// a leading dot; Windows also marks them hidden), and made only by this
// program. The mirror passes them over and removes those left by an
// interrupted run.
#ifndef TIDEMIRROR_PLATFORM_TEMPORARY_NAME_H_
#define TIDEMIRROR_PLATFORM_TEMPORARY_NAME_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tidemirror::platform {

std::u16string MakeTemporaryName(uint64_t random);
bool IsTemporaryName(std::u16string_view name);
// A number for a temporary name where the system gives no random one, from
// `seed` (a clock reading and the process's number): another at every call
// within the process, and mixed so that neighbouring seeds differ in every
// digit. Uniqueness is not left to it: the temporary file is created
// exclusively, and another number is drawn when the name is taken.
uint64_t TemporaryNumber(uint64_t seed);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_TEMPORARY_NAME_H_
