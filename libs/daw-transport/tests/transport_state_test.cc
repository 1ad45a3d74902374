/*
 * Tests TransportState on a 120 bpm tempo map, where half a second is one quarter. It covers
 * stepping only while playing, the internal and external clocks, stopping at the end, loop
 * wrapping, and clamping of seek and loop bounds. playing_at builds a playing state at a given
 * position with no end.
 */
#include "daw/transport/transport_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace daw::transport {
namespace {

namespace step = transport_step;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TransportState playing_at(double position) {
  TransportState state = TransportState::create(120.0, kInfinity);
  // Seeking before setting the status also puts the insertion marker at the start position.
  state.seek(position);
  state.status = TransportStatus::Playing;
  return state;
}

TEST(TransportState, StartsStoppedAtZeroWithoutEnd) {
  const TransportState state = TransportState::create(120.0, kInfinity);
  EXPECT_EQ(state.status, TransportStatus::Stopped);
  EXPECT_EQ(state.position, 0.0);
  EXPECT_EQ(state.insertion_marker, 0.0);
  EXPECT_EQ(state.end_position, kInfinity);
  EXPECT_FALSE(state.loop_enabled);
  EXPECT_DOUBLE_EQ(state.tempo_map.bpm_at(0.0), 120.0);
}

TEST(TransportState, AdvancesOnlyWhilePlaying) {
  TransportState state = TransportState::create(120.0, kInfinity);
  EXPECT_EQ(state.advance_by_seconds(1.0), TransportStep{});
  state.status = TransportStatus::Paused;
  EXPECT_EQ(state.advance_to_samples(48000, 48000), TransportStep{});
  EXPECT_EQ(state.position, 0.0);
}

TEST(TransportState, InternalAndExternalClocksMoveByTheTempoMap) {
  TransportState internal = playing_at(1.0);
  // From quarter 1, 0.5 s is one quarter, so the state reaches 2.0 with delta 1.
  EXPECT_EQ(internal.advance_by_seconds(0.5), (TransportStep{step::Advance{2.0, 1.0}}));
  EXPECT_EQ(internal.position, 2.0);
  // A clock that went backwards does not move the transport back.
  EXPECT_EQ(internal.advance_by_seconds(-1.0), (TransportStep{step::Advance{2.0, 0.0}}));

  TransportState external = playing_at(0.0);
  // 96000 samples at 48000 per second is 2 s, which is 4 quarters.
  EXPECT_EQ(external.advance_to_samples(96000, 48000), (TransportStep{step::Advance{4.0, 4.0}}));
  // A zero rate gives no step and no division by zero.
  EXPECT_EQ(external.advance_to_samples(96000, 0), TransportStep{});
}

TEST(TransportState, EndGoesBackToTheInsertionMarkerAndStops) {
  TransportState state = TransportState::create(120.0, 8.0);
  state.seek(6.0);
  state.status = TransportStatus::Playing;
  // From 6, 1.5 s is 3 quarters, reaching 9, past the end at 8; the position goes back to the
  // marker 6 that seek set.
  EXPECT_EQ(state.advance_by_seconds(1.5), TransportStep{step::End{8.0}});
  EXPECT_EQ(state.position, 6.0);
  EXPECT_EQ(state.status, TransportStatus::Stopped);
}

TEST(TransportState, LoopWrapReducesByTheLoopLength) {
  struct Case {
    double from;
    double seconds;
    double expected_position;
  };
  // Loop [4, 8): 0.5 s is one quarter at 120 bpm.
  for (const Case& c : {Case{7.0, 0.5, 4.0}, Case{7.0, 1.0, 5.0}, Case{7.0, 5.5, 6.0}}) {
    TransportState state = playing_at(c.from);
    state.set_loop(true, 4.0, 8.0);
    const TransportStep result = state.advance_by_seconds(c.seconds);
    const auto* wrap = std::get_if<step::LoopWrap>(&result);
    ASSERT_NE(wrap, nullptr) << c.seconds;
    EXPECT_EQ(wrap->loop_end, 8.0);
    EXPECT_EQ(wrap->loop_start, 4.0);
    // delta is the unwrapped distance: seconds × 2 quarters per second.
    EXPECT_DOUBLE_EQ(wrap->delta, c.seconds * 2.0);
    EXPECT_DOUBLE_EQ(wrap->position, c.expected_position) << c.seconds;
    EXPECT_EQ(state.position, wrap->position);
  }
  // Starting past the loop end plays on; a switched-off loop never wraps.
  TransportState past = playing_at(9.0);
  past.set_loop(true, 4.0, 8.0);
  // Started at 9, the loop end was never crossed in this step, so no wrap happens.
  EXPECT_TRUE(std::holds_alternative<step::Advance>(past.advance_by_seconds(1.0)));
  TransportState off = playing_at(7.0);
  off.set_loop(false, 4.0, 8.0);
  EXPECT_TRUE(std::holds_alternative<step::Advance>(off.advance_by_seconds(1.0)));
}

TEST(TransportState, SeekAndLoopBoundsStayInRange) {
  TransportState state = TransportState::create(120.0, 16.0);
  const struct {
    double given;
    double kept;
  } cases[] = {{-3.0, 0.0}, {20.0, 16.0}, {5.5, 5.5}, {std::nan(""), 0.0}, {-kInfinity, 0.0}};
  for (const auto& c : cases) {
    state.seek(c.given);
    EXPECT_EQ(state.position, c.kept) << c.given;
    EXPECT_EQ(state.insertion_marker, c.kept) << c.given;
  }
  // Loop bounds are clamped like seeks, to [0, 16].
  state.set_loop(true, -1.0, 40.0);
  EXPECT_TRUE(state.loop_enabled);
  EXPECT_EQ(state.loop_start, 0.0);
  EXPECT_EQ(state.loop_end, 16.0);
}

}  // namespace
}  // namespace daw::transport
