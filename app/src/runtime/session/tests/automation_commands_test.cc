/*
 * Checks how automation breakpoints become audio commands. The input node of "track-a" gets the
 * key-addressed command forms and any other node gets node-addressed ones. Gain 1.0 maps to +6 dB
 * and 0 to an infinite dB value, pan maps 0..1 onto -1..1 with clamping, and switches turn on from
 * 0.5 up. Send levels are linear and a full send trim is about 1.9953. Plugin parameters keep the
 * normalized value, and the converted-value builders pass their values through unchanged.
 */
#include "korvanel/runtime/session/automation_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "daw/audio_graph/mixer_node_ids.h"

namespace korvanel::runtime {
namespace {

using daw::scheduler::AutomationBreakpoint;
using daw::scheduler::AutomationBreakpointTarget;
using daw::scheduler::AutomationTargetKind;
using Kind = AutomationTargetKind;

constexpr NodeId kOtherNode = 77;

// A mixer breakpoint for track "track-a" on `node` with the given value, on bus 0 unless one is
// given.
AutomationBreakpoint mixer_point(Kind kind, NodeId node, float value, std::uint8_t bus = 0) {
  return {AutomationBreakpointTarget::mixer(kind, "track-a", node, bus), 0, value};
}

// The node whose commands are expected in key form, addressed by "track-a".
NodeId input_node() {
  return daw::audio_graph::track_input_node_id("track-a");
}

// A copy of the command's payload of kind T.
template <typename T>
T as(const AudioCommand& command) {
  const T* value = std::get_if<T>(&command.payload);
  if (value == nullptr) ADD_FAILURE() << "kind " << int(command.kind());
  // On a wrong kind, the test failure is recorded and a default `T` is returned, so the test keeps
  // running instead of crashing.
  return value != nullptr ? *value : T{};
}

TEST(AutomationCommands, TrackInputNodeTakesTheKeyForm) {
  const AudioCommand keyed =
      automation_point_to_audio_command(mixer_point(Kind::Gain, input_node(), 1.0f), 12);
  const auto volume = as<cmd::SetVolumeByKey>(keyed);
  ASSERT_NE(volume.key, nullptr);
  EXPECT_EQ(*volume.key, "track-a");
  EXPECT_EQ(volume.frame_offset, 12u);
  EXPECT_FLOAT_EQ(volume.db, 6.0f);

  const AudioCommand by_node =
      automation_point_to_audio_command(mixer_point(Kind::Gain, kOtherNode, 1.0f), 12);
  EXPECT_EQ(as<cmd::SetVolume>(by_node).node, kOtherNode);
  EXPECT_FLOAT_EQ(as<cmd::SetVolume>(by_node).db, 6.0f);

  EXPECT_EQ(*as<cmd::SetGainTrimByKey>(automation_point_to_audio_command(
                                           mixer_point(Kind::GainTrim, input_node(), 0.5f), 3))
                 .key,
            "track-a");
  EXPECT_EQ(as<cmd::SetGainTrim>(
                automation_point_to_audio_command(mixer_point(Kind::GainTrim, kOtherNode, 0.5f), 3))
                .frame_offset,
            3u);
  // A gain of 0 yields an infinite dB value.
  EXPECT_TRUE(std::isinf(as<cmd::SetVolume>(automation_point_to_audio_command(
                                                mixer_point(Kind::Gain, kOtherNode, 0.0f), 0))
                             .db));
}

TEST(AutomationCommands, PanMapsTheUnitRange) {
  const struct {
    float value;
    float pan;
  } cases[] = {{0.0f, -1.0f}, {0.5f, 0.0f}, {1.0f, 1.0f}, {1.5f, 1.0f}};
  for (const auto& c : cases) {
    const AudioCommand command =
        automation_point_to_audio_command(mixer_point(Kind::Pan, kOtherNode, c.value), 5);
    EXPECT_FLOAT_EQ(as<cmd::SetPan>(command).pan, c.pan) << c.value;
    EXPECT_EQ(as<cmd::SetPan>(command).frame_offset, 5u);
  }
  const AudioCommand keyed =
      automation_point_to_audio_command(mixer_point(Kind::Pan, input_node(), 0.0f), 0);
  EXPECT_FLOAT_EQ(as<cmd::SetPanByKey>(keyed).pan, -1.0f);
}

TEST(AutomationCommands, SwitchesTurnAtOneHalf) {
  EXPECT_TRUE(as<cmd::SetMute>(
                  automation_point_to_audio_command(mixer_point(Kind::Mute, kOtherNode, 0.5f), 0))
                  .muted);
  EXPECT_FALSE(as<cmd::SetMute>(automation_point_to_audio_command(
                                    mixer_point(Kind::Mute, kOtherNode, 0.4999f), 0))
                   .muted);
  const auto keyed = as<cmd::SetMuteByKey>(
      automation_point_to_audio_command(mixer_point(Kind::Mute, input_node(), 0.9f), 0));
  EXPECT_TRUE(keyed.muted);
  EXPECT_EQ(*keyed.key, "track-a");

  // The bypass target carries node 42, target 2 and slot 3, which must come out in those same
  // fields.
  const AudioCommand bypass = automation_point_to_audio_command(
      {AutomationBreakpointTarget::plugin_bypass(42, 2, 3), 0, 0.5f}, 9);
  EXPECT_TRUE(as<cmd::SetPluginBypass>(bypass).bypassed);
  EXPECT_EQ(as<cmd::SetPluginBypass>(bypass).target, 2);
  EXPECT_EQ(as<cmd::SetPluginBypass>(bypass).slot, 3);
  EXPECT_EQ(as<cmd::SetPluginBypass>(bypass).node, 42u);
}

TEST(AutomationCommands, SendsTakeLinearGainOnTheirBus) {
  const auto silent = as<cmd::SetSendLevel>(
      automation_point_to_audio_command(mixer_point(Kind::Send, kOtherNode, 0.0f, 4), 0));
  EXPECT_EQ(silent.level, 0.0f);
  EXPECT_EQ(silent.target, 4);
  EXPECT_EQ(silent.node, kOtherNode);
  // The fader's top is +6 dB.
  const auto full = as<cmd::SetSendTrim>(
      automation_point_to_audio_command(mixer_point(Kind::SendTrim, input_node(), 1.0f, 2), 0));
  // 10^(6/20) ≈ 1.99526 as linear gain.
  EXPECT_NEAR(full.trim, 1.9953f, 1e-4f);
  EXPECT_EQ(full.target, 2);
  // A NaN value maps to a silent send.
  EXPECT_EQ(automation_value_to_send_level(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST(AutomationCommands, PluginParameterKeepsTheNormalizedValue) {
  const AudioCommand command = automation_point_to_audio_command(
      {AutomationBreakpointTarget::plugin_param(42, 1, 2, 1001), 0, 0.25f}, 17);
  const auto parameter = as<cmd::SetPluginParameter>(command);
  EXPECT_EQ(parameter.target, 1);
  EXPECT_EQ(parameter.slot, 2);
  EXPECT_EQ(parameter.parameter, 1001u);
  EXPECT_EQ(parameter.value, 0.25f);
  EXPECT_EQ(parameter.sample_offset, 17u);
  EXPECT_EQ(parameter.node, 42u);
}

TEST(AutomationCommands, ConvertedValueBuilders) {
  // The builders take already converted values: -3 dB and pan 0.25 pass through as given.
  EXPECT_EQ(
      *as<cmd::SetVolumeByKey>(automation_volume_command("track-a", input_node(), -3.0f, 1)).key,
      "track-a");
  EXPECT_EQ(as<cmd::SetPan>(automation_pan_command("track-a", kOtherNode, 0.25f, 1)).pan, 0.25f);
  EXPECT_EQ(
      as<cmd::SetPanByKey>(automation_pan_command("track-a", input_node(), 0.25f, 6)).frame_offset,
      6u);
}

}  // namespace
}  // namespace korvanel::runtime
