/*
 * Pins the exact event names and payload bytes of the three event builders, including empty
 * inputs, the largest 64-bit bucket index and a NaN peak.
 */
#include "korvanel/interface/commands/event_payloads.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvanel::interface::commands {
namespace {

TEST(EventPayloads, ExactBytes) {
  // The -> reaches into the daw::Result, so each of these calls is expected to succeed.
  EXPECT_EQ(initial_programs_sent_event({{"t1", "t2"}})->payload, R"({"trackIds":["t1","t2"]})");
  EXPECT_EQ(initial_programs_sent_event({})->payload, R"({"trackIds":[]})");
  const auto status = audio_status_changed_event({"loading"});
  EXPECT_EQ(status->name, "audio:status-changed");
  EXPECT_EQ(status->payload, R"({"status":"loading"})");

  // 18446744073709551615 is 2^64 - 1, the largest u64; it must come out as that exact integer, not
  // a rounded double.
  const RecordingCaptureProgress progress{"t1",
                                          4.0,
                                          48000,
                                          256,
                                          18446744073709551615u,
                                          {0.5f, std::numeric_limits<float>::quiet_NaN(), 0.1f},
                                          1024};
  const auto event = recording_capture_progress_event({progress});
  EXPECT_EQ(event->name, "recording:capture-progress");
  // The NaN peak has no JSON form and is written as null.
  EXPECT_EQ(event->payload,
            R"([{"trackId":"t1","startBeats":4.0,"sampleRate":48000,"bucketFrames":256,)"
            R"("firstBucketIndex":18446744073709551615,"peaks":[0.5,null,0.1],"frames":1024}])");
  EXPECT_EQ(recording_capture_progress_event({})->payload, "[]");
}

}  // namespace
}  // namespace korvanel::interface::commands
