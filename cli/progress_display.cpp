#include "cli/progress_display.h"

#include <algorithm>
#include <utility>

#include "cli/program_name.h"

namespace cli {

ProgressDisplay::ProgressDisplay(std::ostream& out, std::string label, bool enabled,
                                 std::function<Clock::time_point()> now, Clock::duration delay)
    : out_(out), label_(std::move(label)), enabled_(enabled), now_(std::move(now)) {
  if (enabled_) show_after_ = now_() + delay;
}

void ProgressDisplay::Update(uint64_t done, uint64_t total) {
  if (!enabled_) return;
  const uint64_t percent = total == 0 ? 100 : std::min<uint64_t>(done, total) * 100 / total;
  if (static_cast<int>(percent) == shown_percent_) return;
  // The clock is read only while the line is not yet shown: once it is, a
  // changed percentage is all that matters.
  if (shown_percent_ < 0 && now_() < show_after_) return;
  std::string line = std::string(kMessagePrefix) + std::to_string(percent) + "% of " + label_;
  // Pad over a longer earlier line, should the count ever go back.
  const size_t length = line.size();
  if (length < shown_length_) line.append(shown_length_ - length, ' ');
  out_ << '\r' << line << std::flush;
  shown_percent_ = static_cast<int>(percent);
  shown_length_ = std::max(shown_length_, length);
}

void ProgressDisplay::Clear() {
  if (shown_percent_ < 0) return;
  out_ << '\r' << std::string(shown_length_, ' ') << '\r' << std::flush;
  shown_percent_ = -1;
  shown_length_ = 0;
}

}  // namespace cli
