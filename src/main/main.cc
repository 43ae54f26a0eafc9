// Program entry.
#include <cstdio>
#include <exception>

#include "main/driver.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "platform/status.h"

int main(int argc, char** argv) {
  using namespace tidemirror;
  try {
    platform::InitializeProcess();
    platform::CatchInterrupts();
    const StatusWriter status = platform::DisplayIsTerminal() ? StatusWriter(platform::WriteDisplayStatus) : nullptr;
    return RunProgram(platform::SystemFileSystem(), platform::ProgramArguments(argc, argv), platform::WriteDisplayLine,
                      status);
  } catch (const platform::IoError& e) {
    // The number, as the run's own lines give it, and what it means: a
    // display closed early ("Broken pipe"), a full disk.
    std::fprintf(stderr, "%s\n", UnhandledReport(e, e.address(), platform::SystemMessageText(e.code())).c_str());
  } catch (const std::exception& e) {
    // Outside the synchronisation nothing catches a failure; it ends the
    // process with status 1.
    std::fprintf(stderr, "%s\n", UnhandledReport(e).c_str());
  } catch (...) {
    std::fprintf(stderr, "Exception of an unknown class in module tidemirror.\n");
  }
  return 1;
}
