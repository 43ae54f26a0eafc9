// The running process: its arguments, its file, and requests to the system.
#ifndef TIDEMIRROR_PLATFORM_PROCESS_H_
#define TIDEMIRROR_PLATFORM_PROCESS_H_

#include <chrono>
#include <string>
#include <vector>

namespace tidemirror::platform {

// Prepares the process for a run (signal and resource settings).
void InitializeProcess();

// The program's arguments without the program name; no argument is empty.
// Windows splits its own command line (SplitCommandLine); elsewhere the
// given argv is converted losslessly.
std::vector<std::u16string> ProgramArguments(int argc, char** argv);

// The full path of the running executable as the system reports it.
std::u16string ProgramFilePath();

// Keeps the system from sleeping until the process ends.
void KeepSystemAwake();

// The processor time the calling thread has used so far (user and
// system). Windows counts it in clock ticks (about 16 ms): only sums over
// many pieces of work tell much there.
std::chrono::nanoseconds ThreadCpuTime();
// The steps ThreadCpuTime() counts in.
std::chrono::nanoseconds ThreadCpuTimeGrain();

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_PROCESS_H_
