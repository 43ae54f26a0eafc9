// Keeping a mirror in step with its source: a first pass over the whole
// tree, then, each time the source changes, a pass over the directories
// the changes touched, until a stop is asked for.
#ifndef TIDEMIRROR_ENGINE_MONITOR_H_
#define TIDEMIRROR_ENGINE_MONITOR_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "engine/synchronize.h"

namespace tidemirror {

class ActivityLog;
struct Settings;

struct MonitorSettings {
  bool Enabled = false;       // /MON
  int32_t FullPassMinutes = 24 * 60;  // /MON:minutes: a full pass at least this often
  bool operator==(const MonitorSettings&) const = default;
};

// Changes are gathered until the source has been quiet this long (an
// editor's save, an unpacked archive, a copied folder are one pass), but no
// longer than kLongestSettle after the first, so that a source that never
// rests is still mirrored every couple of seconds.
inline constexpr std::chrono::milliseconds kSettle{200};
inline constexpr std::chrono::milliseconds kLongestSettle{1500};
// Without a watch (none to be had, or lost), a full pass this often.
inline constexpr std::chrono::seconds kPassWithoutWatch{60};

// Mirrors as SynchronizeDirectory does, then keeps watching `roots.source`
// through `fs` and mirrors what changes, with the same rules, lines and
// counts, into the one `log`, until a stop is asked for. Watch lines (the
// watch begun, a full pass and why) go to the log too. The outcome is the
// last pass's: interrupted when the stop cut a pass short.
PassOutcome MonitorTree(platform::FileSystem& fs, const RunRoots& roots, const std::u16string& dest_shown,
                        const Settings& settings, const MonitorSettings& monitor, ActivityLog& log);

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_MONITOR_H_
