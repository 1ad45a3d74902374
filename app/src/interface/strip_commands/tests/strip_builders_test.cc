/*
 * Tests the builders that turn mixer-strip values into audio commands, and reads each built
 * command back as text through testing::CommandText. Decibel values become linear factors clamped
 * to 0..4. Bus strips come as a fixed sequence on their slot nodes, and indices past 15 are
 * refused. Track values go by key in the order gain, pan, mute, solo, and routing sets the output
 * before the sends.
 */
#include "korvanel/interface/strip_commands/strip_builders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio_command_text.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/default_hash.h"

namespace korvanel::interface::strip_commands {
namespace {

using daw::audio_graph::track_input_node_id;
using protocol::TrackSendInput;
using Texts = std::vector<std::string>;

// Infinite decibels test both clamp ends: minus infinity gives a level of 0 and plus infinity a
// level of 4.
constexpr float kInf = std::numeric_limits<float>::infinity();

// The texts name each track's own id by the track.
class StripBuildersTest : public ::testing::Test {
 protected:
  // Only the routing commands address the tracks' input nodes, so only they print these labels;
  // strip values go by key and print as "key=reg" without any naming.
  StripBuildersTest() {
    text_.name(track_input_node_id("reg"), "reg:key");
    text_.name(track_input_node_id("inst"), "inst:key");
  }

  testing::CommandText text_;
};

// The level is 10^(dB/20) kept within 0..4. For example, 12 dB gives 10^0.6, about 3.98, just
// under the cap, while 20 dB gives 10 and is cut to 4; -6 dB gives about 0.501 and NaN gives 0.
TEST(StripLevels, DecibelsBecomeLinearFactorsWithinZeroToFour) {
  struct Case {
    float db;
    float level;
  } cases[] = {{0.0f, 1.0f},
               {20.0f, 4.0f},
               {12.0f, std::pow(10.0f, 0.6f)},
               {-kInf, 0.0f},
               {kInf, 4.0f},
               {std::numeric_limits<float>::quiet_NaN(), 0.0f},
               {-6.0f, std::pow(10.0f, -0.3f)}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(db_to_linear_level(c.db), c.level) << c.db;
  }
  // Each input is a return index, a gain in decibels and a post-fader flag. The converted entry
  // holds the linear level, 1 in its second field, then the index and the flag, in the input
  // order.
  const std::vector<TrackSendInput> sends{{2, -kInf, true}, {0, 20.0f, false}, {5, 0.0f, true}};
  const daw::mixer::SendList converted = to_mixer_sends(sends);
  ASSERT_EQ(converted.size(), 3u);
  EXPECT_EQ(converted[0], (daw::mixer::SendEntry{0.0f, 1.0f, 2, true}));
  EXPECT_EQ(converted[1], (daw::mixer::SendEntry{4.0f, 1.0f, 0, false}));
  EXPECT_EQ(converted[2], (daw::mixer::SendEntry{1.0f, 1.0f, 5, true}));
}

// A local CommandText is enough here because bus nodes print by their slot names without any
// naming.
TEST_F(StripBuildersTest, BusStripsComeInTheirFixedOrderOnTheirSlotNodes) {
  testing::CommandText text;
  const std::vector<TrackSendInput> sends{{1, 0.0f, true}};
  EXPECT_EQ(text(*return_bus_strip_commands(3, -6.0f, 0.5f, true, sends)),
            (Texts{"volume return3 -6", "pan return3 0.5", "mute return3 on",
                   "sends return3 [1/1/r1/post]"}));
  // Return bus 3's node is a fixed id: the all-ones 64-bit value less 4.
  EXPECT_EQ(daw::audio_graph::return_bus_node_id(3), ~std::uint64_t{0} - 4);
  // Gives volume, pan, mute, solo, the route under folder 7, and then a sends command even for the
  // empty list.
  EXPECT_EQ(text(*folder_bus_strip_commands(2, true, 7, 3.0f, -1.0f, false, true, {})),
            (Texts{"volume folder2 3", "pan folder2 -1", "mute folder2 off", "solo folder2 on",
                   "route folder2 under folder7", "sends folder2 []"}));
  // Without a parent the route clears it, whatever index came along.
  EXPECT_EQ(text(*folder_bus_strip_commands(0, false, 9, 0.0f, 0.0f, false, false, {}))[4],
            "route folder0 top");
}

// Index 15 is the last accepted slot and 16 the first refused; 255, the largest uint8, fails the
// same way, with the index written into the error text.
TEST_F(StripBuildersTest, BusIndicesPastTheSlotsAreRefusedRatherThanNamingAnotherBus) {
  EXPECT_TRUE(return_bus_strip_commands(15, 0.0f, 0.0f, false, {}));
  EXPECT_TRUE(folder_bus_strip_commands(15, false, 0, 0.0f, 0.0f, false, false, {}));
  for (const std::uint8_t index : {16, 17, 255}) {
    EXPECT_EQ(return_bus_strip_commands(index, 0.0f, 0.0f, false, {}).error(),
              "return bus index out of range: " + std::to_string(index));
    EXPECT_EQ(folder_bus_strip_commands(index, false, 0, 0.0f, 0.0f, false, false, {}).error(),
              "folder bus index out of range: " + std::to_string(index));
  }
}

// Whether or not any node plays the track yet: the engine keeps the values in the track's
// record, which every node of the track plays whenever it joins.
TEST_F(StripBuildersTest, TrackStripsGoByKeyInTheOrderGainPanMuteSolo) {
  // Only the set fields of TrackStripValues give commands, so default values give an empty list.
  struct Case {
    const char* track;
    TrackStripValues values;
    Texts expected;
  } cases[] = {
      {"reg", {std::nullopt, std::nullopt, true, std::nullopt}, {"mute key=reg on"}},
      {"inst",
       {-3.0f, 0.25f, false, true},
       {"volume key=inst -3", "pan key=inst 0.25", "mute key=inst off", "solo key=inst on"}},
      {"reg", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_(track_strip_commands(c.track, c.values)), c.expected) << c.track;
  }
}

// A "midi" kind drops given sends, while "audio", "instrument" and no kind keep them; no folder
// means master, and the -inf dB send prints as level 0.
TEST_F(StripBuildersTest, TrackRoutesSetTheTracksOutputThenItsSendsWhenGiven) {
  const std::vector<TrackSendInput> sends{{2, -kInf, true}};
  struct Case {
    const char* track;
    std::optional<std::string_view> kind;
    std::optional<std::uint8_t> folder;
    bool with_sends;
    Texts expected;
  } cases[] = {
      {"reg", "audio", 3, true, {"output reg:key folder 3", "sends reg:key [0/1/r2/post]"}},
      {"reg",
       std::nullopt,
       std::nullopt,
       true,
       {"output reg:key master", "sends reg:key [0/1/r2/post]"}},
      {"reg", "midi", 1, true, {"output reg:key folder 1"}},
      {"inst", "instrument", 0, true, {"output inst:key folder 0", "sends inst:key [0/1/r2/post]"}},
      // An edit of the output alone leaves the sends (and a lane driving them) alone.
      {"inst", "instrument", 0, false, {"output inst:key folder 0"}},
  };
  for (const Case& c : cases) {
    // Passing nullopt leaves the sends as they are; an empty span, below, clears them.
    const auto given =
        c.with_sends ? std::optional<std::span<const TrackSendInput>>(sends) : std::nullopt;
    EXPECT_EQ(text_(track_routing_commands(c.track, c.kind, c.folder, given)), c.expected)
        << c.track << " " << c.kind.value_or("none");
  }
  // An empty list clears the track's sends.
  EXPECT_EQ(text_(track_routing_commands("reg", "audio", std::nullopt,
                                         std::span<const TrackSendInput>())),
            (Texts{"output reg:key master", "sends reg:key []"}));
  // A midi track has no send target, and an unknown kind falls back to the track's input node,
  // which matches the routing rows that keep their sends.
  EXPECT_EQ(send_target_node("x", "midi"), std::nullopt);
  EXPECT_EQ(send_target_node("x", std::nullopt), track_input_node_id("x"));
}

}  // namespace
}  // namespace korvanel::interface::strip_commands
