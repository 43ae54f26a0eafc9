/*
 * Repeats an attempt that fails transiently, collecting the retry lines for the caller instead of
 * reporting them.
 */
#include "engine/retry.h"

#include <string>

#include "platform/interrupt.h"

namespace tidemirror {

platform::Status RetryRule::Run(Event failed, std::u16string_view name, bool on_network,
                                std::vector<OrderedReport::Line>* lines,
                                const std::function<platform::Status()>& attempt) const {
  platform::Status status = attempt();
  for (int32_t retry = 1; retry <= times && platform::IsTransient(status, on_network); ++retry) {
    // Added before the wait, with the failure that led to it: when `times` is 2, three transient
    // failures leave two lines.
    lines->push_back({Event::kRetry, std::u16string(name), status, {failed, retry, times}});
    if (platform::WaitForStop(wait)) break;
    status = attempt();
  }
  return status;
}

}  // namespace tidemirror
