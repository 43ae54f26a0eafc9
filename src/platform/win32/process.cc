#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/win32/util.h"

namespace tidemirror::platform {

void InitializeProcess() {}  // a console program needs nothing more

// The program splits its own command line: argv, as the C runtime makes it,
// follows other rules for quotes and backslashes.
std::vector<std::u16string> ProgramArguments(int, char**) {
  const wchar_t* line = GetCommandLineW();
  std::vector<std::u16string> args = SplitCommandLine(FromWide(line));
  if (!args.empty()) args.erase(args.begin());  // the program name
  return args;
}

std::u16string ProgramFilePath() {
  // Long paths do not fit MAX_PATH; grow the buffer until the name does.
  std::wstring path(MAX_PATH, L'\0');
  while (path.size() < 65536) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) break;
    if (n < path.size()) return FromWide(path.data(), n);
    path.resize(path.size() * 2);
  }
  return u"tidemirror.exe";
}

void KeepSystemAwake() { SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED); }

std::chrono::nanoseconds ThreadCpuTime() {
  FILETIME created, ended, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user)) return {};
  const auto units = [](const FILETIME& t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
  return std::chrono::nanoseconds((units(kernel) + units(user)) * 100);
}

// The clock interrupt's period, which thread times are counted in.
std::chrono::nanoseconds ThreadCpuTimeGrain() {
  DWORD adjustment = 0, increment = 0;
  BOOL disabled = FALSE;
  if (!GetSystemTimeAdjustment(&adjustment, &increment, &disabled) || increment == 0) {
    return std::chrono::microseconds(15625);
  }
  return std::chrono::nanoseconds(uint64_t{increment} * 100);
}

}  // namespace tidemirror::platform
