// Outcome of one operating-system call: success, or the system's error code
// together with the operation and the path it was applied to.
#ifndef TIDEMIRROR_PLATFORM_STATUS_H_
#define TIDEMIRROR_PLATFORM_STATUS_H_

#include <cstdint>
#include <string>

namespace tidemirror::platform {

// Failures the program finds itself, which no system error code names.
enum class Finding : uint8_t {
  kNone,
  kChanged,    // an entry is no longer the one that was listed
  kOtherTree,  // a directory of one tree is the other tree's top directory
  kInterrupted,  // given up because the run was asked to stop
  kWatchLimit,   // the system allows no more watches of changes
  kRunOwnFile,   // the run's own log file, which the run keeps
};

// What a failure was, in terms that are the same on every system: what the
// program's own rules tell apart. The system's own code is kept beside it,
// for the message only.
enum class Code : uint8_t {
  kOk,
  kNotFound,
  kExists,
  kAccessDenied,
  kNotADirectory,
  kIsADirectory,
  kInvalid,    // an argument or a name the system will not take
  kNoSpace,    // the disk or a quota is full
  kNoHandles,  // descriptors or handles run out
  kNoMemory,
  // The network, the server or the medium is gone or does not answer (a
  // connection reset or timed out, no medium in the drive): a failure that
  // may clear by itself.
  kUnreachable,
  kIoError,  // an input/output error, of a disk or of a network file system
  kOther,
};

// The portable code of a system error code, and a system error code for a
// portable one (for failures made up by a test double, whose messages must
// still read right).
Code CodeOf(uint32_t system_code);
uint32_t SystemCodeOf(Code code);

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  static Status Error(uint32_t system_code, const char* op, std::u16string path = {}) {
    Status s;
    s.code_ = CodeOf(system_code);
    if (s.code_ == Code::kOk) s.code_ = Code::kOther;
    s.system_code_ = system_code;
    s.op_ = op;
    s.path_ = std::move(path);
    return s;
  }
  static Status Failure(Code code, const char* op, std::u16string path = {}) {
    Status s = Error(SystemCodeOf(code), op, std::move(path));
    s.code_ = code;
    return s;
  }
  static Status Found(Finding finding, const char* op, std::u16string path = {}) {
    Status s = Error(0, op, std::move(path));
    s.finding_ = finding;
    return s;
  }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  // The system's error code (errno on POSIX, GetLastError() on Windows):
  // for the message.
  uint32_t system_code() const { return system_code_; }
  const char* op() const { return op_; }
  const std::u16string& path() const { return path_; }
  Finding finding() const { return finding_; }

 private:
  Code code_ = Code::kOk;
  Finding finding_ = Finding::kNone;
  uint32_t system_code_ = 0;
  const char* op_ = "";
  std::u16string path_;
};

// The system's message for an error code: trailing characters up to U+0020
// and trailing full stops removed; empty when the system has no message.
std::u16string SystemMessageText(uint32_t code);

// The text an error line shows for a failure: the program's own for a
// finding, the system's message otherwise.
std::u16string MessageText(const Status& status);

// Whether a call failed for want of something it shares with others: room
// on the disk, descriptors or handles, memory.
bool IsResourceShortage(const Status& status);

// Whether a failure is one that a network or a removable medium can clear
// by itself, so that the same call may succeed a little later: the server
// or the medium out of reach, or an input/output error where the call went
// across a network (`on_network`; on a local disk it is the disk's). Never
// a refusal, a missing entry or a full disk, nor what the program found.
bool IsTransient(const Status& status, bool on_network);

// Removes trailing control characters, blanks and full stops (pure).
std::u16string TrimMessageText(std::u16string text);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_STATUS_H_
