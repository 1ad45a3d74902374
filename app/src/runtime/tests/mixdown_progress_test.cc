// The page's mixdown progress sink: the two counts only, at most one event every 33 ms, the
// first and the last always.

#include "korvanel/runtime/mixdown_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_emitter.h"

namespace korvanel::runtime {
namespace {

using namespace std::chrono_literals;

TEST(MixdownProgressReporter, ThrottlesBetweenTheFirstAndTheLast) {
  auto emitter = std::make_shared<korvanel::testing::RecordingEmitter>();
  auto now = std::chrono::steady_clock::time_point{};
  // The reporter reads time only through this clock, so moving `now` between calls sets the gap
  // the throttle sees.
  MixdownProgressReporter report(emitter, [&now] { return now; });
  struct Step {
    std::chrono::milliseconds after;
    std::uint64_t rendered;
  };
  // Cumulative times are 0, 1, 21, 54, 64, 104 and 105 ms. 0 is sent as the first. 1 and 21 are
  // within 33 ms of it and are dropped. 54 is sent. 64 is only 10 ms later and is dropped. 104 is
  // 50 ms after 54 and is sent. 105 is sent because rendered equals total.
  const Step steps[] = {{0ms, 0},      {1ms, 12288},  {20ms, 24576}, {33ms, 36864},
                        {10ms, 49152}, {40ms, 61440}, {1ms, 70000}};
  for (const Step& step : steps) {
    now += step.after;
    report(step.rendered, 70000);
  }
  std::vector<std::string> payloads;
  for (const auto& event : emitter->events()) {
    EXPECT_EQ(event.name, "mixdown:progress");
    payloads.push_back(event.payload);
  }
  EXPECT_EQ(payloads, (std::vector<std::string>{
                          R"({"renderedFrames":0,"totalFrames":70000})",
                          R"({"renderedFrames":36864,"totalFrames":70000})",
                          R"({"renderedFrames":61440,"totalFrames":70000})",
                          R"({"renderedFrames":70000,"totalFrames":70000})"}));
}

TEST(MixdownProgressReporter, NowhereToSendIsNothing) {
  // With no emitter the call has nowhere to send, and it passes by returning without crashing.
  MixdownProgressReporter(nullptr)(0, 10);
}

}  // namespace
}  // namespace korvanel::runtime
