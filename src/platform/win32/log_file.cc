#include <windows.h>

#include "platform/log_file.h"
#include "platform/win32/identity.h"
#include "platform/win32/util.h"

namespace tidemirror::platform {
namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

Status LogFileHandle::Open(const std::u16string& name, bool append) {
  Close();
  // Others may read the log while the run goes on.
  FileHandle file(CreateFileW(AsWide(name), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return Status::Error(GetLastError(), "CreateFileW", name);
  // The move takes its high half too: without it the end of a log past
  // 4 GiB cannot be reached, and the run would overwrite the log's start.
  // For the same reason a failed move refuses the file.
  LONG high = 0;
  SetLastError(NO_ERROR);  // a position whose low half looks like the failure value is no failure
  if (append && SetFilePointer(file.get(), 0, &high, FILE_END) == INVALID_SET_FILE_POINTER) {
    const DWORD error = GetLastError();
    if (error != NO_ERROR) return Status::Error(error, "SetFilePointer", name);
  }
  // The run's own file, wherever the destination holds it.
  HoldFile(file.get());
  handle_ = reinterpret_cast<intptr_t>(file.release());
  return Status();
}

Status LogFileHandle::Write(std::string_view bytes) {
  if (!WriteAllBytes(AsHandle(handle_), bytes.data(), bytes.size())) return Status::Error(GetLastError(), "WriteFile");
  return Status();
}

void LogFileHandle::Close() {
  if (handle_ != -1) {
    ReleaseFile(AsHandle(handle_));
    CloseHandle(AsHandle(handle_));
  }
  handle_ = -1;
}

bool LogFileHandle::is_open() const { return handle_ != -1; }

}  // namespace tidemirror::platform
