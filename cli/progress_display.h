#ifndef ZURERUZ_CLI_PROGRESS_DISPLAY_H_
#define ZURERUZ_CLI_PROGRESS_DISPLAY_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace cli {

// Shows how much of the new table a run has read, as one line on a terminal
// that is rewritten in place ("\r"). Nothing is shown during the first
// `delay` of the run, so short runs leave no trace, and nothing at all when
// the display is disabled (the stream is not a terminal).
class ProgressDisplay {
 public:
  using Clock = std::chrono::steady_clock;

  // `label` follows the percentage, e.g. "zureruz-cli: 42% of new.csv".
  // `now` reads the clock; the start of the run is the time of construction.
  ProgressDisplay(std::ostream& out, std::string label, bool enabled,
                  std::function<Clock::time_point()> now = Clock::now,
                  Clock::duration delay = std::chrono::seconds(1));

  // Reports `done` of `total` bytes read; rewrites the line when the
  // percentage it shows changes.
  void Update(uint64_t done, uint64_t total);

  // Removes the line, if one is shown, leaving the cursor at its start.
  void Clear();

 private:
  std::ostream& out_;
  std::string label_;
  bool enabled_;
  std::function<Clock::time_point()> now_;
  Clock::time_point show_after_;
  int shown_percent_ = -1;  // -1: no line on the terminal
  size_t shown_length_ = 0;
};

}  // namespace cli

#endif  // ZURERUZ_CLI_PROGRESS_DISPLAY_H_
