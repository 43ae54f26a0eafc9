#include "platform/console.h"

#include <string>

namespace tidemirror::platform {

IoError::IoError(unsigned code) : std::runtime_error("I/O error " + std::to_string(code)), code_(code) {}

}  // namespace tidemirror::platform
