#include "main/driver.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>
#include <memory>
#include <new>

#include "cli/help.h"
#include "cli/options.h"
#include "cli/run_settings.h"
#include "engine/monitor.h"
#include "engine/synchronize.h"
#include "main/version.h"
#include "platform/console.h"
#include "platform/directory.h"
#include "platform/dry_run.h"
#include "platform/locale.h"
#include "platform/process.h"
#include "platform/text.h"

namespace tidemirror {
namespace {

constexpr int64_t kUnitsPerSecond = 10000000;

constexpr std::u16string_view kProtectedReason = u"The directory is a protected system folder";

constexpr std::u16string_view kNameAndVersion = u"Tidemirror " TIDEMIRROR_VERSION_TEXT;

void ShowBanner(const DisplayWriter& display) {
  display(u"\r\n" + std::u16string(kNameAndVersion));
  display(TIDEMIRROR_DESCRIPTION_TEXT);
  display(TIDEMIRROR_COPYRIGHT_TEXT);
  display(TIDEMIRROR_HOMEPAGE_TEXT);
}

// `--version` or `/VER` (in any letter case, as switches are) as the only
// argument: a command line that has no other meaning, since a run needs two
// directories.
bool AsksForVersion(const std::vector<std::u16string>& args) {
  if (args.size() != 1) return false;
  if (args[0] == u"--version") return true;
  std::u16string upper = args[0];
  for (char16_t& c : upper) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
  return upper == u"/VER";
}

std::u16string WithoutTrailingSeparator(const std::u16string& path) {
  if (!path.empty() && path.back() == platform::kPathSeparator) return path.substr(0, path.size() - 1);
  return path;
}

// Whether two directories are one, or one lies anywhere below the other,
// judged by what they are and not by how their paths are spelt. A source
// below its destination would be deleted as an entry the source lacks; a
// destination below its source is part of the source, which the mirror
// would change. Where the directories above one cannot be told, the two
// count as overlapping.
bool Overlap(platform::FileSystem& fs, platform::Directory& a, platform::Directory& b) {
  bool overlap = true;
  return !fs.TreesOverlap(a, b, &overlap).ok() || overlap;
}

// Why a directory named on the command line is refused, as the line that
// follows the refusal; empty when it is not. `dest` adds the test that no
// mirror is made into a system folder.
std::u16string_view RefusalReason(platform::FileSystem& fs, const std::u16string& path, bool dest) {
  if (fs.IsRelativePath(path)) return u"The path is not absolute";
  if (!fs.IsExistingDirectory(path)) {
    return fs.IsExistingEntry(path) ? u"The path is not a directory" : u"The path does not exist";
  }
  if (dest && fs.IsSystemFolder(path)) return kProtectedReason;
  return {};
}

// Writes a refusal of a directory named on the command line and its reason.
void Refuse(const DisplayWriter& display, std::u16string_view what, const std::u16string& typed,
            std::u16string_view reason) {
  display(u"\r\nInvalid " + std::u16string(what) + u" directory: " + typed);
  display(reason);
}

// Opens the two directories for the run. One that cannot be opened keeps
// its failure, which the run reports as its listing failure.
RunRoots OpenRoots(platform::FileSystem& fs, const RunSettings& settings) {
  RunRoots roots;
  std::unique_ptr<platform::Directory> dir;
  roots.source_failed = fs.OpenDirectoryPath(settings.SourceDir, &dir);
  roots.source = std::move(dir);
  roots.dest_failed = fs.OpenDirectoryPath(settings.DestDir, &dir);
  roots.dest = std::move(dir);
  return roots;
}

std::u16string StartLine() {
  const platform::LocalTime now = platform::LocalNow();
  return StartLineText(platform::DayName(now), platform::LongDate(now), platform::LongTime(now));
}

std::u16string StopLine() { return u"Stop: " + platform::LongTime(platform::LocalNow()) + u"\r\n"; }

// The name of the exception's class without its namespaces.
std::string ClassName(const std::exception& e) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : typeid(e).name();
  std::free(demangled);
  const size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::u16string CounterLine(std::u16string_view label, Counter value) {
  return std::u16string(label) + platform::Widen(std::to_string(value));
}

// The mirror, once or (/MON) for as long as the source is watched.
PassOutcome Mirror(platform::FileSystem& fs, const RunRoots& roots, const RunSettings& settings, ActivityLog& log) {
  const std::u16string dest_shown = settings.DestDir + platform::kPathSeparator;
  if (settings.Monitor.Enabled) return MonitorTree(fs, roots, dest_shown, settings.Mirror, settings.Monitor, log);
  return SynchronizeDirectory(fs, roots, dest_shown, settings.Mirror, log);
}

// Runs the synchronisation and its summary; an exception from either ends
// the synchronisation with one line. False when it did, or when a stop cut
// it short.
bool GuardedRun(platform::FileSystem& fs, const RunRoots& roots, const RunSettings& settings, ActivityLog& log) {
  std::u16string failure;
  try {
    const PassOutcome outcome = Mirror(fs, roots, settings, log);
    // The line takes the place of a progress line still shown.
    if (outcome.interrupted) log.LogLine(u"\r\nInterrupted: the run was stopped before it was done", true);
    for (const std::u16string& line : SummaryLines(log)) log.LogLine(line, true);
    return !outcome.interrupted;
  } catch (const std::bad_alloc&) {
    failure = u"Out of memory";
  } catch (const std::exception& e) {
    failure = platform::BytesToUtf16(e.what());
  }
  log.LogLine(u"\r\nEXCEPTION: " + failure + u"; synchronization terminated!", true);
  return false;
}

}  // namespace

CommandLine ParseCommandLine(platform::FileSystem& fs, const std::vector<std::u16string>& args,
                             RunSettings& settings, const DisplayWriter& display, RunRoots* roots) {
  bool help = args.empty();
  for (const std::u16string& arg : args) help = help || arg == u"/?";
  // A source without a destination is a command line that went wrong (an
  // empty variable, say), not a request for help: the help shows what a
  // run needs, and the run is refused.
  if (help || args.size() < 2) {
    ShowHelp(display);
    return help ? CommandLine::kHelp : CommandLine::kRefused;
  }
  settings.SourceDir = WithoutTrailingSeparator(args[0]);
  if (const std::u16string_view reason = RefusalReason(fs, settings.SourceDir, false); !reason.empty()) {
    Refuse(display, u"source", args[0], reason);
    return CommandLine::kRefused;
  }
  settings.DestDir = WithoutTrailingSeparator(args[1]);
  if (const std::u16string_view reason = RefusalReason(fs, settings.DestDir, true); !reason.empty()) {
    Refuse(display, u"destination", args[1], reason);
    return CommandLine::kRefused;
  }
  *roots = OpenRoots(fs, settings);
  if (roots->dest && fs.IsProtectedDirectory(*roots->dest)) {
    Refuse(display, u"destination", args[1], kProtectedReason);
    return CommandLine::kRefused;
  }
  if (fs.SameDirectoryText(settings.SourceDir, settings.DestDir) ||
      (roots->source && roots->dest && Overlap(fs, *roots->source, *roots->dest))) {
    display(u"\r\nInvalid combination of source and destination directories");
    return CommandLine::kRefused;
  }
  for (size_t i = 2; i < args.size(); ++i) {
    if (!ApplyOption(args[i], settings, display)) return CommandLine::kRefused;
  }
  return CommandLine::kRun;
}

// A long date that names the weekday itself (the English "dddd, MMMM d,
// yyyy") gets no second one before it.
std::u16string StartLineText(std::u16string_view day_name, std::u16string_view long_date,
                             std::u16string_view long_time) {
  std::u16string line = u"---------- Start: ";
  if (day_name.empty() || long_date.find(day_name) == long_date.npos) {
    line += day_name;
    line += u", ";
  }
  return line + std::u16string(long_date) + u", " + std::u16string(long_time) + u" ----------";
}

std::vector<std::u16string> SummaryLines(const ActivityLog& log) {
  std::vector<std::u16string> lines = {CounterLine(u"\r\nDirectories scanned: ", log.DirsScanned)};
  const std::pair<std::u16string_view, Counter> counters[] = {
      {u"Directories deleted: ", log.DirsDeleted}, {u"Directories created: ", log.DirsCreated},
      {u"Files deleted:       ", log.FilesDeleted}, {u"Files overwritten:   ", log.FilesOverwritten},
      {u"New files copied:    ", log.FilesCopied}, {u"Entries updated:     ", log.EntriesUpdated},
      // What /NW and /ND left as it differs: the trees do not match.
      {u"Changed files kept:  ", log.ChangedFilesKept}, {u"Extra entries kept:  ", log.ExtraEntriesKept},
      {u"Errors:              ", log.ErrorCount}, {u"Retries:             ", log.Retries},
  };
  bool any = false;
  for (const auto& [label, value] : counters) {
    if (value == 0) continue;
    lines.push_back(CounterLine(label, value));
    any = true;
  }
  if (!any) lines.push_back(u"Source and destination match");
  return lines;
}

int RunProgram(platform::FileSystem& fs, const std::vector<std::u16string>& args, const DisplayWriter& display,
               const StatusWriter& progress) {
  if (AsksForVersion(args)) {
    display(std::u16string(kNameAndVersion));
    platform::FlushDisplay();
    return kExitClean;
  }
  ShowBanner(display);
  RunSettings settings;
  RunRoots roots;
  const CommandLine command_line = ParseCommandLine(fs, args, settings, display, &roots);
  int status = command_line == CommandLine::kHelp ? kExitClean : kExitRefused;
  if (command_line == CommandLine::kRun) {
    platform::KeepSystemAwake();
    settings.Mirror.TimeTolerance = settings.TimeDiffSeconds * kUnitsPerSecond;
    // A dry run changes nothing in the destination: it is opened already,
    // and goes on as the dry run's.
    platform::DryRunFileSystem dry_run(fs);
    if (settings.DryRun) roots.dest = platform::DryRunFileSystem::Wrap(roots.dest);
    ActivityLog log(settings.Log, display, progress);
    log.OpenLogFile();
    log.LogLine(StartLine(), false);
    if (settings.DryRun) log.LogLine(u"\r\nDry run: nothing is changed", true);
    const bool completed = GuardedRun(settings.DryRun ? dry_run : fs, roots, settings, log);
    log.LogLine(StopLine(), false);
    log.CloseLogFile();
    status = completed && log.ErrorCount == 0 && !log.LogFileFailed ? kExitClean : kExitErrors;
  }
  platform::FlushDisplay();
  return status;
}

std::string UnhandledReport(std::string_view class_name, std::u16string_view module, const void* address,
                            std::string_view message) {
  std::string report = "Exception " + std::string(class_name) + " in module " + platform::Utf16ToUtf8(module);
  if (address != nullptr) {
    char digits[2 * sizeof(void*) + 1];
    std::snprintf(digits, sizeof digits, "%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)),
                  reinterpret_cast<uintptr_t>(address));
    report += " at " + std::string(digits);
  }
  return report + ".\n" + std::string(message) + ".";
}

std::string UnhandledReport(const std::exception& e, const void* address, std::u16string_view cause) {
  std::string message = e.what();
  if (!cause.empty()) message += " (" + platform::Utf16ToUtf8(cause) + ")";
  return UnhandledReport(ClassName(e), ProgramFileName(platform::ProgramFilePath(), u"\\/:"), address, message);
}

}  // namespace tidemirror
