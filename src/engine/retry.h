// Trying again what failed for want of the network or the medium (/R, /W).
#ifndef TIDEMIRROR_ENGINE_RETRY_H_
#define TIDEMIRROR_ENGINE_RETRY_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/ordered_report.h"
#include "platform/status.h"
#include "report/activity_log.h"

namespace tidemirror {

struct RetryRule {
  int32_t times = 0;  // retries after the first try; 0: none
  std::chrono::milliseconds wait{0};

  // Runs `attempt`, and runs it again while it fails with a failure a
  // network or a removable medium can clear (platform::IsTransient; an
  // input/output error only `on_network`), up to `times` more times,
  // `wait` apart. Each retry is one kRetry line in `lines`, naming
  // `failed`, the failure line it would otherwise be, and `name`. A stop
  // asked for while it waits ends the tries. Returns the last try's status.
  platform::Status Run(Event failed, std::u16string_view name, bool on_network,
                       std::vector<OrderedReport::Line>* lines, const std::function<platform::Status()>& attempt) const;
};

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_RETRY_H_
