/*
 * Turns a Status into the text a user reads and into the answers that steer what happens after a
 * failure. A finding is looked at before any code, since the program's own verdict has no system
 * error behind it.
 */
#include "platform/status.h"

namespace tidemirror::platform {

std::u16string MessageText(const Status& status) {
  switch (status.finding()) {
    case Finding::kChanged: return u"Changed since it was listed";
    case Finding::kOtherTree: return u"The directory is part of the other tree";
    case Finding::kInterrupted: return u"The run was stopped";
    case Finding::kWatchLimit: return u"The system's limit of watches for changes is reached (fs.inotify.max_user_watches)";
    case Finding::kRunOwnFile: return u"The run's own log file";
    case Finding::kNone: break;
  }
  return SystemMessageText(status.system_code());
}

bool IsResourceShortage(const Status& status) {
  if (status.finding() != Finding::kNone) return false;
  switch (status.code()) {
    case Code::kNoSpace:
    case Code::kNoHandles:
    case Code::kNoMemory:
      return true;
    default:
      return false;
  }
}

// An input/output error counts only with `on_network` set; an unreachable server or medium counts
// either way.
bool IsTransient(const Status& status, bool on_network) {
  if (status.finding() != Finding::kNone) return false;
  return status.code() == Code::kUnreachable || (status.code() == Code::kIoError && on_network);
}

// Stops at the first character from the end that is kept, so "v1.2." gives "v1.2"; text of blanks
// and stops alone ends up empty.
std::u16string TrimMessageText(std::u16string text) {
  while (!text.empty() && (text.back() <= u' ' || text.back() == u'.')) text.pop_back();
  return text;
}

}  // namespace tidemirror::platform
