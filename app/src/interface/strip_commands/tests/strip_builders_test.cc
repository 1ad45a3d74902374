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

constexpr float kInf = std::numeric_limits<float>::infinity();

// An audio engine state with nothing running (the builders never submit), a registry and an
// instance map the cases fill.
class StripBuildersTest : public ::testing::Test {
 protected:
  StripBuildersTest() {
    text_.name(track_input_node_id("reg"), "reg:key");
    text_.name(track_input_node_id("inst"), "inst:key");
    text_.name(track_input_node_id("aud"), "aud:key");
    text_.name(track_input_node_id("gone"), "gone:key");
    text_.name(kClipNode, "clip");
    text_.name(kOtherClipNode, "clip2");
    text_.name(kInstrument, "instrument");
  }

  // "reg": a registered track with a clip; "inst": an unregistered instrument track; "gone":
  // a track whose clip node the registry still holds after the track was forgotten.
  void populate() {
    audio_.source_registry().insert("clip-1", "reg", kClipNode);
    audio_.source_registry().insert("clip-2", "gone", kOtherClipNode);
    audio_.source_registry().forget_track("gone");
    instances_.register_instrument(kInstrument, "inst", {}, latencies_);
  }

  static constexpr std::uint64_t kClipNode = 1001;
  static constexpr std::uint64_t kOtherClipNode = 1002;
  static constexpr std::uint64_t kInstrument = 2002;

  runtime::AudioEngineState audio_{runtime::AudioBackendFactory{}};
  plugin_instances::PluginInstanceMap instances_;
  plugin_instances::PluginLatencyRegistry latencies_;
  testing::CommandText text_;
};

TEST(StripLevels, DecibelsBecomeLinearFactorsWithinZeroToFour) {
  struct Case {
    float db;
    float level;
  } cases[] = {{0.0f, 1.0f},  {20.0f, 4.0f}, {12.0f, std::pow(10.0f, 0.6f)},
               {-kInf, 0.0f}, {kInf, 4.0f},  {std::numeric_limits<float>::quiet_NaN(), 0.0f},
               {-6.0f, std::pow(10.0f, -0.3f)}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(db_to_linear_level(c.db), c.level) << c.db;
  }
  const std::vector<TrackSendInput> sends{{2, -kInf, true}, {0, 20.0f, false}, {5, 0.0f, true}};
  const daw::mixer::SendList converted = to_mixer_sends(sends);
  ASSERT_EQ(converted.size(), 3u);
  EXPECT_EQ(converted[0], (daw::mixer::SendEntry{0.0f, 1.0f, 2, true}));
  EXPECT_EQ(converted[1], (daw::mixer::SendEntry{4.0f, 1.0f, 0, false}));
  EXPECT_EQ(converted[2], (daw::mixer::SendEntry{1.0f, 1.0f, 5, true}));
}

TEST_F(StripBuildersTest, BusStripsComeInTheirFixedOrderOnTheirSlotNodes) {
  testing::CommandText text;
  const std::vector<TrackSendInput> sends{{1, 0.0f, true}};
  EXPECT_EQ(text(*return_bus_strip_commands(3, -6.0f, 0.5f, true, sends)),
            (Texts{"volume return3 -6", "pan return3 0.5", "mute return3 on",
                   "sends return3 [1/1/r1/post]"}));
  EXPECT_EQ(daw::audio_graph::return_bus_node_id(3), ~std::uint64_t{0} - 4);
  EXPECT_EQ(text(*folder_bus_strip_commands(2, true, 7, 3.0f, -1.0f, false, true, {})),
            (Texts{"volume folder2 3", "pan folder2 -1", "mute folder2 off", "solo folder2 on",
                   "route folder2 under folder7", "sends folder2 []"}));
  // Without a parent the route clears it, whatever index came along.
  EXPECT_EQ(text(*folder_bus_strip_commands(0, false, 9, 0.0f, 0.0f, false, false, {}))[4],
            "route folder0 top");
}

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

TEST_F(StripBuildersTest, TrackStripsGoByKeyWhenRegisteredElseNodeByNode) {
  populate();
  struct Case {
    const char* track;
    TrackStripValues values;
    Texts expected;
  } cases[] = {
      {"reg", {std::nullopt, std::nullopt, true, std::nullopt}, {"mute key=reg on"}},
      {"reg",
       {-3.0f, 0.25f, false, true},
       {"volume key=reg -3", "pan key=reg 0.25", "mute key=reg off", "solo key=reg on"}},
      {"inst", {-6.0f, std::nullopt, std::nullopt, true}, {"volume instrument -6",
                                                           "solo instrument on"}},
      {"gone", {std::nullopt, -0.5f, true, std::nullopt}, {"pan clip2 -0.5", "mute clip2 on"}},
      {"nobody", {0.0f, 0.0f, false, false}, {}},
      {"reg", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_(track_strip_commands(c.track, c.values, audio_, instances_)), c.expected)
        << c.track;
  }
}

TEST_F(StripBuildersTest, TheCommandsOfOneNodeStayTogether) {
  populate();
  // The instrument's track also has a clip node now, but is not registered.
  audio_.source_registry().insert("clip-3", "inst", kOtherClipNode + 1);
  audio_.source_registry().forget_track("inst");
  text_.name(kOtherClipNode + 1, "clip3");
  EXPECT_EQ(text_(track_strip_commands("inst", {-1.0f, 0.0f, std::nullopt, std::nullopt}, audio_,
                                       instances_)),
            (Texts{"volume clip3 -1", "pan clip3 0", "volume instrument -1", "pan instrument 0"}));
}

TEST_F(StripBuildersTest, TrackRoutesSetEveryStripNodesOutputThenTheKindsSendTargets) {
  populate();
  const std::vector<TrackSendInput> sends{{2, -kInf, true}};
  struct Case {
    const char* track;
    std::optional<std::string_view> kind;
    std::optional<std::uint8_t> folder;
    Texts expected;
  } cases[] = {
      {"reg", "audio", 3, {"output clip folder 3", "sends reg:key [0/1/r2/post]"}},
      {"reg", std::nullopt, std::nullopt, {"output clip master", "sends reg:key [0/1/r2/post]"}},
      {"reg", "midi", 1, {"output clip folder 1"}},
      {"inst", "instrument", 0, {"output instrument folder 0", "sends instrument [0/1/r2/post]"}},
      {"inst", "midi", std::nullopt, {"output instrument master"}},
      // An audio track's sends always go to its key node, registered or not.
      {"aud", "audio", std::nullopt, {"sends aud:key [0/1/r2/post]"}},
      {"nobody", "instrument", 2, {}},
      {"gone", "instrument", std::nullopt, {"output clip2 master", "sends clip2 [0/1/r2/post]"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_(track_routing_commands(c.track, c.kind, c.folder, sends, audio_, instances_)),
              c.expected)
        << c.track << " " << c.kind.value_or("none");
  }
  // An empty list clears the targets' sends.
  EXPECT_EQ(text_(track_routing_commands("reg", "audio", std::nullopt, {}, audio_, instances_)),
            (Texts{"output clip master", "sends reg:key []"}));
}

TEST_F(StripBuildersTest, StripNodesListEachIdOnceWithTheOwnerLast) {
  populate();
  EXPECT_EQ(collect_track_node_ids("inst", audio_, instances_), std::vector<std::uint64_t>{kInstrument});
  // The instrument's node registered as a source of its own track is not listed twice.
  audio_.source_registry().insert("inst-node", "inst", kInstrument);
  EXPECT_EQ(collect_track_node_ids("inst", audio_, instances_), std::vector<std::uint64_t>{kInstrument});
  EXPECT_TRUE(collect_track_node_ids("nobody", audio_, instances_).empty());
  EXPECT_EQ(select_send_target_nodes("x", "midi", 5, std::vector<std::uint64_t>{1, 2}),
            std::vector<std::uint64_t>{});
  EXPECT_EQ(select_send_target_nodes("x", "other", std::nullopt, std::vector<std::uint64_t>{1, 2}),
            (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(select_send_target_nodes("x", std::nullopt, 5, std::vector<std::uint64_t>{1, 2}),
            std::vector<std::uint64_t>{5});
}

}  // namespace
}  // namespace korvanel::interface::strip_commands
