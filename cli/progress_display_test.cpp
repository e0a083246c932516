/*
 * Tests ProgressDisplay with a fake clock. RunSteps sets the time for each step and then calls
 * Update or Clear. It compares only the bytes that call appended to the stream.
 */
#include "cli/progress_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace cli {
namespace {

using std::chrono::milliseconds;

// One call and what it must add to the stream.
struct Step {
  // Milliseconds after construction at which Update runs. A value of -1 calls Clear instead, and
  // then done and total are ignored.
  int at_ms;  // -1: Clear()
  uint64_t done;
  uint64_t total;
  std::string output;
};

void RunSteps(bool enabled, const std::vector<Step>& steps) {
  // The clock's epoch serves as the start. The lambda reads `now` by reference, so setting it
  // before each call moves the display's clock, and with the default 1 s delay lines may appear
  // from 1000 ms on.
  const ProgressDisplay::Clock::time_point start;
  ProgressDisplay::Clock::time_point now = start;
  std::ostringstream out;
  ProgressDisplay progress(out, "new.csv", enabled, [&now] { return now; });
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const Step& step = steps[i];
    const size_t before = out.str().size();
    if (step.at_ms < 0) {
      progress.Clear();
    } else {
      now = start + milliseconds(step.at_ms);
      progress.Update(step.done, step.total);
    }
    EXPECT_EQ(out.str().substr(before), step.output);
  }
}

// Spaces as long as the longest line shown, the 100% one, which is what Clear writes over it.
const std::string kBlank(std::string("zureruz-cli: 100% of new.csv").size(), ' ');

TEST(ProgressDisplayTest, ShowsPercentageInPlaceAfterTheDelayAndClearsIt) {
  // Nothing appears at 900 ms. At 1200 ms, 205 of 1000 is 20% by integer division, the same
  // percentage already shown, so nothing is rewritten.
  RunSteps(true, {
                     {900, 10, 100, ""},  // a short run leaves no trace
                     {1100, 20, 100, "\rzureruz-cli: 20% of new.csv"},
                     {1200, 205, 1000, ""},  // still 20%
                     {1300, 5, 10, "\rzureruz-cli: 50% of new.csv"},
                     {1400, 100, 100, "\rzureruz-cli: 100% of new.csv"},
                     {-1, 0, 0, "\r" + kBlank + "\r"},
                     {-1, 0, 0, ""},
                 });
}

TEST(ProgressDisplayTest, EmptyTableCountsAsDoneAndShortRunsClearNothing) {
  // A total of 0 counts as 100%. Clear before any line is shown writes nothing and leaves the
  // delay in force, so the line first appears at 2000 ms.
  RunSteps(true, {
                     {500, 0, 0, ""},
                     {-1, 0, 0, ""},
                     {2000, 0, 0, "\rzureruz-cli: 100% of new.csv"},
                 });
}

TEST(ProgressDisplayTest, ShowsNothingWhenDisabled) {
  RunSteps(false, {
                      {5000, 20, 100, ""},
                      {6000, 100, 100, ""},
                      {-1, 0, 0, ""},
                  });
}

}  // namespace
}  // namespace cli
