#include "korvanel/runtime/session/engine_clock.h"

#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace korvanel::runtime {
namespace {

TEST(EngineClock, TheTransportFollowsTheOutputsRecordAndFallsBackToItsOwn) {
  testing::EngineFixture fixture;
  EngineSession& session = fixture.engine.session;
  auto record = std::make_shared<TransportRecord>();
  engine_clock_use_audio_source(session, record);
  // No rate reported yet: 48000 is counted, and the transport does not move.
  EXPECT_EQ(session.clock_sample_rate(), 48000u);
  session.play(fixture.io());
  record->position = 24000;
  session.advance_cursor_to_now(fixture.sink);
  EXPECT_EQ(session.transport().position, 0.0);

  record->sample_rate = 48000;
  session.advance_cursor_to_now(fixture.sink);
  EXPECT_DOUBLE_EQ(session.transport().position, 1.0);  // half a second at 120 bpm
  EXPECT_EQ(session.clock_position_samples(), 24000u);
  EXPECT_EQ(session.transport_snapshot().sync_mode, daw::transport::TransportSyncMode::Internal);

  // The stream went: the engine's own clock from now, at the given rate.
  engine_clock_reset(session, 0);
  EXPECT_EQ(session.clock_sample_rate(), 48000u);
  fixture.pass(0.5);
  session.advance_cursor_to_now(fixture.sink);
  EXPECT_DOUBLE_EQ(session.transport().position, 2.0);
}

}  // namespace
}  // namespace korvanel::runtime
