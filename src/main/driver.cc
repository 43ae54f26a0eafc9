#include "main/driver.h"

#include <exception>
#include <new>

#include "cli/help.h"
#include "cli/options.h"
#include "engine/settings.h"
#include "engine/synchronize.h"
#include "main/version.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/process.h"
#include "platform/text.h"

namespace tidemirror {
namespace {

constexpr int64_t kUnitsPerSecond = 10000000;

void ShowBanner(const DisplayWriter& display) {
  display(u"\r\nTidemirror " TIDEMIRROR_VERSION_TEXT);
  display(TIDEMIRROR_DESCRIPTION_TEXT);
  display(TIDEMIRROR_COPYRIGHT_TEXT);
  display(TIDEMIRROR_HOMEPAGE_TEXT);
}

std::u16string WithoutTrailingSeparator(const std::u16string& path) {
  if (!path.empty() && path.back() == platform::kPathSeparator) return path.substr(0, path.size() - 1);
  return path;
}

// Whether directory `inner` lies below directory `outer`. A source below
// its destination would be deleted by the mirror as an entry the source
// lacks, so that combination is refused too.
bool IsInside(const std::u16string& inner, const std::u16string& outer) {
  const std::u16string prefix = outer + platform::kPathSeparator;
  return inner.size() > prefix.size() && platform::SameDirectoryText(inner.substr(0, prefix.size()), prefix);
}

std::u16string StartLine() {
  const platform::LocalTime now = platform::LocalNow();
  return u"---------- Start: " + platform::DayName(now) + u", " + platform::LongDate(now) + u", " +
         platform::LongTime(now) + u" ----------";
}

std::u16string StopLine() { return u"Stop: " + platform::LongTime(platform::LocalNow()) + u"\r\n"; }

std::u16string CounterLine(std::u16string_view label, Counter value) {
  return std::u16string(label) + platform::Widen(std::to_string(value));
}

// Runs the synchronisation and its summary; an exception from either ends
// the synchronisation with one line.
void GuardedRun(Settings& settings, ActivityLog& log) {
  std::u16string failure;
  try {
    const std::u16string sep(1, platform::kPathSeparator);
    SynchronizeDirectory(settings.SourceDir + sep, settings.DestDir + sep, settings, log);
    for (const std::u16string& line : SummaryLines(log)) log.LogLine(line, true);
    return;
  } catch (const std::bad_alloc&) {
    failure = u"Out of memory";
  } catch (const std::exception& e) {
    failure = platform::BytesToUtf16(e.what());
  }
  log.LogLine(u"\r\nEXCEPTION: " + failure + u"; synchronization terminated!", true);
}

}  // namespace

bool ParseCommandLine(const std::vector<std::u16string>& args, Settings& settings, const DisplayWriter& display) {
  bool help = args.size() < 2;
  for (const std::u16string& arg : args) help = help || arg == u"/?";
  if (help) {
    ShowHelp(display);
    return false;
  }
  settings.SourceDir = WithoutTrailingSeparator(args[0]);
  if (platform::IsRelativePath(settings.SourceDir) || !platform::IsExistingDirectory(settings.SourceDir)) {
    display(u"\r\nInvalid source directory: " + args[0]);
    return false;
  }
  settings.DestDir = WithoutTrailingSeparator(args[1]);
  if (platform::IsRelativePath(settings.DestDir) || !platform::IsExistingDirectory(settings.DestDir) ||
      platform::IsSystemFolder(settings.DestDir)) {
    display(u"\r\nInvalid destination directory: " + args[1]);
    return false;
  }
  if (platform::SameDirectoryText(settings.SourceDir, settings.DestDir) ||
      IsInside(settings.SourceDir, settings.DestDir)) {
    display(u"\r\nInvalid combination of source and destination directories");
    return false;
  }
  for (size_t i = 2; i < args.size(); ++i) {
    if (!ApplyOption(args[i], settings, display)) return false;
  }
  return true;
}

std::vector<std::u16string> SummaryLines(const ActivityLog& log) {
  std::vector<std::u16string> lines = {CounterLine(u"\r\nDirectories scanned: ", log.DirsScanned)};
  const std::pair<std::u16string_view, Counter> counters[] = {
      {u"Directories deleted: ", log.DirsDeleted}, {u"Directories created: ", log.DirsCreated},
      {u"Files deleted:       ", log.FilesDeleted}, {u"Files overwritten:   ", log.FilesOverwritten},
      {u"New files copied:    ", log.FilesCopied}, {u"Errors:              ", log.ErrorCount},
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

int RunProgram(const std::vector<std::u16string>& args, const DisplayWriter& display) {
  ShowBanner(display);
  Settings settings;
  if (ParseCommandLine(args, settings, display)) {
    platform::KeepSystemAwake();
    settings.TimeTolerance = settings.TimeDiffSeconds * kUnitsPerSecond;
    settings.RootPending = true;
    ActivityLog log(settings, display);
    log.OpenLogFile();
    log.LogLine(StartLine(), false);
    GuardedRun(settings, log);
    log.LogLine(StopLine(), false);
    log.CloseLogFile();
  }
  platform::FlushDisplay();
  return 0;
}

}  // namespace tidemirror
