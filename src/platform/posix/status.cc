/*
 * Maps Linux errno values to the program's portable codes and back, and turns an errno value into
 * the system's message text as UTF-16.
 */
#include <cerrno>
#include <cstring>

#include "platform/status.h"
#include "platform/text.h"

namespace tidemirror::platform {

// Several errno values share one code, so the exact cause is lost here; a value not listed becomes
// kOther, not an error of its own.
Code CodeOf(uint32_t system_code) {
  switch (system_code) {
    case 0: return Code::kOk;
    case ENOENT: return Code::kNotFound;
    case EEXIST: return Code::kExists;
    case EACCES:
    case EPERM: return Code::kAccessDenied;
    case ENOTDIR: return Code::kNotADirectory;
    case EISDIR: return Code::kIsADirectory;
    case EINVAL:
    case ENAMETOOLONG: return Code::kInvalid;
    case ENOSPC:
    case EDQUOT: return Code::kNoSpace;
    case EMFILE:
    case ENFILE: return Code::kNoHandles;
    case ENOMEM: return Code::kNoMemory;
    case ETIMEDOUT:
    case ECONNRESET:
    case ECONNABORTED:
    case ECONNREFUSED:
    case ENOTCONN:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENOMEDIUM: return Code::kUnreachable;
    case EIO:
    case EREMOTEIO: return Code::kIoError;
    default: return Code::kOther;
  }
}

// Gives one representative errno per code, so a round trip may change the number: EPERM becomes
// kAccessDenied and comes back as EACCES.
uint32_t SystemCodeOf(Code code) {
  switch (code) {
    case Code::kOk: return 0;
    case Code::kNotFound: return ENOENT;
    case Code::kExists: return EEXIST;
    case Code::kAccessDenied: return EACCES;
    case Code::kNotADirectory: return ENOTDIR;
    case Code::kIsADirectory: return EISDIR;
    case Code::kInvalid: return EINVAL;
    case Code::kNoSpace: return ENOSPC;
    case Code::kNoHandles: return EMFILE;
    case Code::kNoMemory: return ENOMEM;
    case Code::kUnreachable: return ENOTCONN;
    case Code::kIoError: return EIO;
    case Code::kOther: break;
  }
  // Reached by kOther, which has no errno of its own; CodeOf reads this EIO back as kIoError.
  return EIO;
}

std::u16string SystemMessageText(uint32_t code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in buffer.
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  // The result must own its characters, since text may point into buffer, which ends with this
  // call.
  return TrimMessageText(BytesToUtf16(text));
}

}  // namespace tidemirror::platform
