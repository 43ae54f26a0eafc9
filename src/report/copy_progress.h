// The transient line that shows a long copy's progress on a terminal.
#ifndef TIDEMIRROR_REPORT_COPY_PROGRESS_H_
#define TIDEMIRROR_REPORT_COPY_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tidemirror {

// "  big.iso  37%  4.2 GB  210 MB/s": the name, the share copied, the size
// and the rate so far, in decimal units (pure). With `columns` (0: no
// limit) the line fits in fewer: a terminal that wraps a longer one leaves
// a stale line at each refresh. The name gives way first ("..." at its
// end), then the line is cut.
std::u16string ProgressText(std::u16string_view name, uint64_t done, uint64_t total, double seconds,
                            size_t columns = 0);

// When a copy's progress is shown: once it has run about a second, and
// then at most four times a second.
class ProgressPacer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressPacer(Clock::time_point start) : start_(start) {}

  // Whether to show the progress at `now`; if so, it counts as shown.
  bool Due(Clock::time_point now);
  double Seconds(Clock::time_point now) const { return std::chrono::duration<double>(now - start_).count(); }

 private:
  static constexpr auto kFirst = std::chrono::seconds(1);
  static constexpr auto kInterval = std::chrono::milliseconds(250);
  Clock::time_point start_;
  Clock::time_point last_{};
};

}  // namespace tidemirror

#endif  // TIDEMIRROR_REPORT_COPY_PROGRESS_H_
