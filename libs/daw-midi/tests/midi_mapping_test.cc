/*
 * Checks the MIDI mapping helpers: reading a takeover mode from optional text, normalizing a
 * mapping range, scaling a 0..127 controller value into that range, the soft-takeover update, and
 * the test of whether incoming MIDI belongs to a track. The soft-takeover update decides, from a
 * SoftTakeoverState it reads and writes, whether a controller message reaches a parameter. Those
 * cases pass a sequence of messages through one state object in order, because each decision
 * depends on what earlier messages stored.
 */
#include "daw/midi/midi_mapping.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace daw::midi {
namespace {

// NaN and infinite bounds check that non-finite input falls back to defaults instead of passing
// through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Only the exact lower-case names give Jump or Scaled. Any other text, including other
// capitalisation, empty text or no text at all, falls back to Pickup.
TEST(MidiMapping, TakeoverModeFromText) {
  EXPECT_EQ(takeover_mode_from_text("jump"), TakeoverMode::Jump);
  EXPECT_EQ(takeover_mode_from_text("scaled"), TakeoverMode::Scaled);
  EXPECT_EQ(takeover_mode_from_text("pickup"), TakeoverMode::Pickup);
  EXPECT_EQ(takeover_mode_from_text("Jump"), TakeoverMode::Pickup);
  EXPECT_EQ(takeover_mode_from_text(""), TakeoverMode::Pickup);
  EXPECT_EQ(takeover_mode_from_text(std::nullopt), TakeoverMode::Pickup);
}

TEST(MidiMapping, RangeNormalizeClampsDefaultsAndOrders) {
  struct Case {
    double min;
    double max;
    MappingRange range;
  };
  // NaN bounds default to 0 and 1, reversed bounds are swapped, values outside 0..1 are clamped,
  // and equal bounds are kept. For 3.0 and -2.0, swapping and clamping together give 0..1.
  const Case cases[] = {
      {0.2, 0.8, {0.2, 0.8}},  {0.8, 0.2, {0.2, 0.8}},    {kNaN, kNaN, {0.0, 1.0}},
      {-1.0, 3.0, {0.0, 1.0}}, {kInf, -kInf, {0.0, 1.0}}, {0.5, kNaN, {0.5, 1.0}},
      {kNaN, 0.3, {0.0, 0.3}}, {3.0, -2.0, {0.0, 1.0}},   {0.4, 0.4, {0.4, 0.4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min << " " << c.max);
    EXPECT_EQ(mapping_range_normalize(c.min, c.max), c.range);
  }
}

TEST(MidiMapping, ScaleValueIntoTheRange) {
  struct Case {
    std::uint8_t value;
    double min;
    double max;
    bool invert;
    double result;
  };
  // The value is placed over the normalized range, so 0 over 0.8..0.2 gives 0.2, and values above
  // 127 act as 127. Inverting counts from the top: 64 over -5..5, clamped to 0..1, gives (127 −
  // 64) / 127 = 63/127.
  const Case cases[] = {
      {127, 0.2, 0.8, false, 0.8},         {127, 0.2, 0.8, true, 0.2},
      {200, 0.2, 0.8, false, 0.8},         {255, 0.0, 1.0, true, 0.0},
      {64, 0.0, 1.0, false, 64.0 / 127.0}, {0, 0.2, 0.8, false, 0.2},
      {0, 0.8, 0.2, false, 0.2},           {0, 0.0, 1.0, true, 1.0},
      {127, kNaN, kNaN, false, 1.0},       {64, -5.0, 5.0, true, 63.0 / 127.0},
  };
  for (const Case& c : cases) {
    // int{} makes the uint8 print as a number rather than as a character.
    SCOPED_TRACE(testing::Message() << int{c.value} << " " << c.min << " " << c.max);
    EXPECT_DOUBLE_EQ(mapping_scale_value(c.value, c.min, c.max, c.invert), c.result);
  }
}

// One controller message against a parameter; `expected` is the value the mapping sends.
struct Step {
  double controller;
  // The parameter value read back in the same step; it is not used as a reference when known is
  // false.
  double parameter;
  // nullopt means the mapping must send nothing for this message.
  std::optional<double> expected;
  // False when the parameter's current value is not available to the mapping.
  bool known = true;
};

// Feeds the steps in order through one shared state, so later steps see what earlier ones stored.
// A mismatch in whether a value was sent stops the sequence, because the steps after it would then
// test a different state.
void run_steps(SoftTakeoverState& state, TakeoverMode mode, std::initializer_list<Step> steps) {
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "step " << index++ << ", controller " << step.controller);
    const std::optional<double> result =
        soft_takeover_update(state, mode, step.controller, step.known, step.parameter);
    ASSERT_EQ(result.has_value(), step.expected.has_value());
    if (result) {
      // The tolerance absorbs rounding in the Scaled arithmetic.
      EXPECT_NEAR(*result, *step.expected, 1e-12);
    }
  }
}

// Jump sends the controller value whatever the parameter holds, even when the parameter is
// unknown, and records that value as both the last output and the last controller.
TEST(SoftTakeover, JumpAlwaysSendsTheControllerValue) {
  SoftTakeoverState state;
  run_steps(state, TakeoverMode::Jump, {{0.1, 0.9, 0.1}, {0.7, 0.1, 0.7}, {0.2, 0.0, 0.2, false}});
  EXPECT_TRUE(state.has_output);
  EXPECT_EQ(state.last_output, 0.2);
  EXPECT_EQ(state.last_controller, 0.2);
}

// 0.1 and 0.3 stay below the 0.5 parameter, and 0.6 passes it, so the pickup catches and sends
// 0.6. From then on, a reading equal to the last value sent keeps the pickup, and every move is
// sent.
TEST(SoftTakeover, PickupWaitsUntilTheControllerCrossesTheParameter) {
  SoftTakeoverState state;
  run_steps(state, TakeoverMode::Pickup,
            {{0.1, 0.5, std::nullopt},
             {0.3, 0.5, std::nullopt},
             {0.6, 0.5, 0.6},
             // Caught: the parameter now follows, each reading being the last value sent.
             {0.2, 0.6, 0.2},
             {0.9, 0.2, 0.9}});
  EXPECT_TRUE(state.picked_up);
}

// Landing exactly on the parameter, here 0.5 coming from above, counts as crossing it.
TEST(SoftTakeover, PickupCrossingFromAbove) {
  SoftTakeoverState state;
  run_steps(state, TakeoverMode::Pickup,
            {{0.9, 0.5, std::nullopt}, {0.7, 0.5, std::nullopt}, {0.5, 0.5, 0.5}});
}

TEST(SoftTakeover, PickupWithinTwoStepsCatchesAtOnce) {
  SoftTakeoverState state;
  run_steps(state, TakeoverMode::Pickup, {{0.51, 0.5, 0.51}});
  EXPECT_TRUE(state.picked_up);

  SoftTakeoverState outside;
  run_steps(outside, TakeoverMode::Pickup, {{0.5 + kPickupTolerance * 1.01, 0.5, std::nullopt}});
  EXPECT_FALSE(outside.picked_up);
}

// With the parameter unknown there is nothing to wait for, so the first message catches.
TEST(SoftTakeover, PickupWithoutAnyReferenceCatchesAtOnce) {
  SoftTakeoverState state;
  run_steps(state, TakeoverMode::Pickup, {{0.9, 0.0, 0.9, /*known=*/false}});
  EXPECT_TRUE(state.picked_up);
}

// 0.6 equals the parameter and catches at once. The third reading is 0.2, not the 0.62 just sent,
// so the pickup is dropped. 0.65 and 0.4 stay above 0.2 and are held back until 0.1 crosses it
// from above.
TEST(SoftTakeover, PickupIsLostWhenTheParameterMovesFromElsewhere) {
  SoftTakeoverState state;
  run_steps(state, TakeoverMode::Pickup,
            {{0.6, 0.6, 0.6},
             {0.62, 0.6, 0.62},
             // Automation moved the parameter to 0.2: the controller must catch it again.
             {0.65, 0.2, std::nullopt},
             {0.4, 0.2, std::nullopt},
             {0.1, 0.2, 0.1}});
}

// A reading 0.00005 away from the 0.6 just sent still counts as following, so 0.9 is sent at once.
TEST(SoftTakeover, SmallParameterDriftKeepsThePickup) {
  SoftTakeoverState state;
  run_steps(state, TakeoverMode::Pickup, {{0.6, 0.6, 0.6}, {0.9, 0.60005, 0.9}, {0.1, 0.9, 0.1}});
}

// The unknown reading does not drop the pickup. The known reading 0.1 that follows it does not
// drop it either, even though it is far from the 0.7 just sent.
TEST(SoftTakeover, UnknownParameterNeverCountsAsMovedFromElsewhere) {
  SoftTakeoverState state;
  run_steps(state, TakeoverMode::Pickup,
            {{0.6, 0.6, 0.6}, {0.7, 0.0, 0.7, /*known=*/false}, {0.8, 0.1, 0.8}});
}

// Each move is stretched or shrunk so that both ends meet. Going from 0.2 to 0.4 uses 0.2 of the
// 0.8 of room above the controller, so the parameter covers the same share of its own 0.5 of room
// and reaches 0.625. Going back to 0.2 uses 0.2 of the 0.4 below, so the parameter drops by half
// of 0.625, to 0.3125. The last step uses all 0.8 above 0.2, which takes the parameter all the way
// to 1.0.
TEST(SoftTakeover, ScaledMovesProportionallyUntilBothMeet) {
  SoftTakeoverState state;
  run_steps(state, TakeoverMode::Scaled,
            {// The first message only records where the controller is.
             {0.2, 0.5, std::nullopt},
             {0.4, 0.5, 0.5 + 0.5 * 0.2 / 0.8},
             {0.2, 0.625, 0.625 - 0.2 * 0.625 / 0.4},
             // No movement: the parameter stays at the last value sent.
             {0.2, 0.3125, 0.3125},
             // Both reach the top together.
             {1.0, 0.3125, 1.0}});
  // After the run, the state holds the final controller position for the next message.
  EXPECT_TRUE(state.has_controller);
  EXPECT_EQ(state.last_controller, 1.0);
}

// When the controller had no room left in the direction it moved, the result is the end of the
// range it moved toward. Otherwise the proportional result is held within 0..1: moving from 0.5 to
// 1.5 lifts the parameter by 0.5 × 1.0 / 0.5 = 1.0, to 1.5, which is capped at 1.
TEST(SoftTakeover, ScaledAtTheEndsOfTheRange) {
  struct Case {
    const char* name;
    double previous;
    double controller;
    double reference;
    double result;
  };
  const Case cases[] = {
      {"no room above the controller", 1.0, 1.5, 0.3, 1.0},
      {"no room below the controller", 0.0, -0.5, 0.3, 0.0},
      {"result capped at 1", 0.5, 1.5, 0.5, 1.0},
      {"result raised to 0", 0.5, -0.5, 0.5, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each case makes the first message only record the previous position.
    SoftTakeoverState state;
    run_steps(state, TakeoverMode::Scaled,
              {{c.previous, c.reference, std::nullopt}, {c.controller, c.reference, c.result}});
  }
}

// An unknown parameter makes Scaled send the controller value, even on a first message, which
// otherwise sends nothing.
TEST(SoftTakeover, ScaledWithoutAReferenceFollowsTheController) {
  SoftTakeoverState state;
  run_steps(state, TakeoverMode::Scaled, {{0.3, 0.0, 0.3, /*known=*/false}});
}

// A plug-in that reports NaN must not have NaN sent back to it.
TEST(SoftTakeover, ParameterThatIsNotFiniteCountsAsUnknown) {
  // In both modes a NaN reading counts as unknown, so each controller value passes straight
  // through and the state keeps parameter_known false.
  for (const TakeoverMode mode : {TakeoverMode::Scaled, TakeoverMode::Pickup}) {
    SoftTakeoverState state;
    run_steps(state, mode, {{0.2, kNaN, 0.2}, {0.4, kNaN, 0.4}});
    EXPECT_FALSE(state.parameter_known);
  }
}

// A missing source matches nothing, and a named source matches only the same device key, compared
// exactly, whether or not that key is in devices. "__all__" matches any incoming device that is a
// key of devices, and is not itself such a key. The channel is compared only when the filter is
// on. An enabled auto-input selection further limits the match to the track it names, and matches
// nothing when it names none.
TEST(TrackMidiInputMatches, DeviceChannelAndAutoInput) {
  const std::map<std::string, int> devices = {{"dev-a", 1}, {"dev-b", 2}};
  const std::optional<AutoInputSelection> none;
  const std::optional<AutoInputSelection> auto_off = AutoInputSelection{false, "track-2"};
  const std::optional<AutoInputSelection> auto_track_1 = AutoInputSelection{true, "track-1"};
  const std::optional<AutoInputSelection> auto_track_2 = AutoInputSelection{true, "track-2"};
  const std::optional<AutoInputSelection> auto_nothing = AutoInputSelection{true, std::nullopt};
  struct Case {
    const char* name;
    std::optional<std::string_view> source;
    bool filter;
    std::uint8_t source_channel;
    std::string incoming;
    std::uint8_t incoming_channel;
    // Refers to the optionals declared above, which outlive this table.
    const std::optional<AutoInputSelection>& auto_input;
    bool matches;
  };
  const Case cases[] = {
      {"no source", std::nullopt, false, 0, "dev-a", 0, none, false},
      {"same device", "dev-a", false, 0, "dev-a", 5, none, true},
      {"other device", "dev-a", false, 0, "dev-b", 0, none, false},
      {"device keys are exact", "dev-a", false, 0, "DEV-A", 0, none, false},
      {"a source need not be current", "dev-x", false, 0, "dev-x", 0, none, true},
      {"all, current device", "__all__", false, 0, "dev-b", 0, none, true},
      {"all, device not current", "__all__", false, 0, "dev-x", 0, none, false},
      {"all is not a device", "__all__", false, 0, "__all__", 0, none, false},
      {"channel filter, same channel", "dev-a", true, 3, "dev-a", 3, none, true},
      {"channel filter, other channel", "dev-a", true, 3, "dev-a", 4, none, false},
      {"channel ignored without filter", "dev-a", false, 3, "dev-a", 4, none, true},
      {"auto input off", "dev-a", false, 0, "dev-a", 0, auto_off, true},
      {"auto input, this track", "dev-a", false, 0, "dev-a", 0, auto_track_1, true},
      {"auto input, other track", "dev-a", false, 0, "dev-a", 0, auto_track_2, false},
      {"auto input, no track", "dev-a", false, 0, "dev-a", 0, auto_nothing, false},
      {"auto input cannot widen a device", "dev-a", false, 0, "dev-b", 0, auto_track_1, false},
      {"auto input cannot widen a channel", "dev-a", true, 1, "dev-a", 2, auto_track_1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "track-1" is the track under test, so auto_track_1 selects it and auto_track_2 does not.
    EXPECT_EQ(track_midi_input_matches("track-1", c.source, c.filter, c.source_channel, c.incoming,
                                       c.incoming_channel, devices, c.auto_input),
              c.matches);
  }

  // The device lookup works with an unordered_map as well as with std::map.
  const std::unordered_map<std::string, int> hashed = {{"dev-a", 1}};
  EXPECT_TRUE(track_midi_input_matches("track-1", "__all__", false, 0, "dev-a", 0, hashed, none));
  EXPECT_FALSE(track_midi_input_matches("track-1", "__all__", false, 0, "dev-b", 0, hashed, none));
}

}  // namespace
}  // namespace daw::midi
