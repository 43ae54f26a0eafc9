// The log file: a plain file written record by record, no buffering.
#ifndef TIDEMIRROR_PLATFORM_LOG_FILE_H_
#define TIDEMIRROR_PLATFORM_LOG_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace tidemirror::platform {

class LogFileHandle {
 public:
  LogFileHandle() = default;
  ~LogFileHandle() { Close(); }
  LogFileHandle(const LogFileHandle&) = delete;
  LogFileHandle& operator=(const LogFileHandle&) = delete;

  // Opens `name` (relative names resolve against the current directory) for
  // writing, others may read it meanwhile. With `append` an existing file is
  // kept and written at its end; otherwise it is created or emptied.
  Status Open(const std::u16string& name, bool append);
  Status Write(std::string_view bytes);
  void Close();
  bool is_open() const;

 private:
  // A file descriptor, or a Windows HANDLE; -1 when closed on both.
  intptr_t handle_ = -1;
};

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_LOG_FILE_H_
