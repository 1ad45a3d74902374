/*
 * Pins down, by small cases, how compile_automation turns one automation clip into sampled
 * breakpoints, and how the whole-project helpers gather those lists. Each AutomationCompileTest
 * case builds clips with the helpers below against the fixture_project model. It compiles them
 * through a context made of a constant 60 bpm tempo map, a 1024 Hz rate, an instrument table and
 * fake_node_id, then compares samples, values and targets. Target cases check which track, bus,
 * plug-in slot and lane a clip resolves to, and sampling cases check the grid, the minimum change,
 * curves, clamping and clip bounds. AutomationProjectTest checks the render table and the playback
 * lookup, and the last tests check the order produced by collect_sorted_breakpoints.
 */
#include "korvanel/playback/automation_breakpoints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/tempo_map.h"
#include "korvanel/project/arrangement.h"
#include "korvanel/project/bus_track.h"
#include "korvanel/project/track_plugin.h"
#include "project_builders.h"

namespace korvanel::playback {
namespace {

using project::AutomationClip;
using project::AutomationPoint;
using Kind = AutomationTargetKind;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The saturated end position that the huge-span test expects when an end beat lies past the uint64
// range.
constexpr std::uint64_t kMaxSample = std::numeric_limits<std::uint64_t>::max();
// Table value for "inst"; "dup" maps to one more, so the two instrument tracks are told apart by
// their breakpoints' instrument_id.
constexpr std::uint64_t kInstrumentId = 777;

// 60 bpm at 1024 Hz: one beat is 1024 samples, one plug-in grid step, four mixer steps.
constexpr std::uint32_t kRate = 1024;

// Node ids for tracks outside the instrument table: 100 plus the id's length, so "audio" gets 105,
// below kInstrumentId, which the ordering test asserts before relying on it.
std::uint64_t fake_node_id(std::string_view track_id) noexcept {
  return 100 + track_id.size();
}

// --- small builders -------------------------------------------------------------------------

using testing::make_audio_track;
using testing::make_midi_track;

project::TrackPlugin plugin(std::string id) {
  project::TrackPlugin p;
  p.id = std::move(id);
  return p;
}

// An instrument track whose instrument "synth" is also the id of its third effect.
project::InstrumentTrack instrument_track(std::string id) {
  project::InstrumentTrack track = testing::make_instrument_track(std::move(id), "synth");
  // Two MIDI processors and three effects give slot kinds 1 and 2 more than one index each.
  track.midi_processors = {plugin("arp"), plugin("chorder")};
  track.effects = {plugin("eq"), plugin("comp"), plugin("synth")};
  return track;
}

project::AutomationLane lane(std::string id, bool bypass) {
  project::AutomationLane l;
  l.id = std::move(id);
  l.bypass = bypass;
  return l;
}

// A bus with the return role; index is the return index that a send breakpoint carries.
project::BusTrack return_bus(std::string id, std::uint8_t index) {
  project::BusTrack bus;
  bus.id = std::move(id);
  bus.role = project::BusRoleReturn{index};
  return bus;
}

AutomationPoint pt(double beat, double value, std::optional<std::string> curve = std::nullopt) {
  return testing::make_automation_point(beat, value, std::move(curve));
}

// Point beats are relative to start_beat; the default 16-beat length keeps every point of the
// default-length clips inside the clip.
AutomationClip clip(std::string kind, std::string track_id, std::vector<AutomationPoint> points,
                    double length_beats = 16.0, double start_beat = 0.0) {
  return testing::make_automation_clip("clip", testing::make_target(std::move(track_id), kind),
                                       start_beat, length_beats, std::move(points));
}

// Targets the instrument track "inst" with one point, so a resolved target gives exactly one
// breakpoint; param defaults to 42, and nullopt leaves the parameter id unset.
AutomationClip plugin_clip(std::string kind, std::string instance,
                           std::optional<std::uint32_t> param = 42) {
  AutomationClip c = clip(std::move(kind), "inst", {pt(0, 0.5)});
  c.target.plugin_instance_id = std::move(instance);
  c.target.param_id = param;
  return c;
}

// Targets the audio track with one point; a nullopt bus leaves the send bus id unset.
AutomationClip send_clip(std::string kind, std::optional<std::string> bus) {
  AutomationClip c = clip(std::move(kind), "audio", {pt(0, 0.5)});
  c.target.send_target_bus_id = std::move(bus);
  return c;
}

// The duplicates are deliberate: two "lane-off" lanes with different bypass flags, a MIDI and an
// instrument track both named "dup" with the MIDI one first, and two "ret-a" return buses with
// indices 3 and 9. The master-role "bus-m" is stored among the return buses too.
project::ProjectModel fixture_project() {
  project::ProjectModel model;
  project::AudioTrack audio = make_audio_track("audio");
  audio.automation_lanes = {lane("lane-live", false), lane("lane-off", true),
                            lane("lane-off", false)};
  model.tracks = {make_midi_track("midi"), audio, instrument_track("inst"), make_midi_track("dup"),
                  instrument_track("dup")};
  project::BusTrack master;
  master.id = "bus-m";
  master.role = project::BusRoleMaster{};
  model.return_buses = {master, return_bus("ret-a", 3), return_bus("ret-b", 5),
                        return_bus("ret-a", 9)};
  return model;
}

// A breakpoint reduced to position and value, so sampling tests compare lists without their
// targets; PrintTo lets gtest show it in failure messages.
struct SampleValue {
  std::uint64_t sample;
  float value;
  bool operator==(const SampleValue&) const = default;
};

void PrintTo(const SampleValue& sv, std::ostream* os) {
  *os << "(" << sv.sample << ", " << sv.value << ")";
}

std::vector<SampleValue> samples_and_values(const std::vector<AutomationBreakpoint>& list) {
  std::vector<SampleValue> out;
  for (const AutomationBreakpoint& bp : list)
    out.push_back({bp.sample, bp.value});
  return out;
}

// Each test gets a fresh fixture_project, so a test may edit model_ before compiling without
// affecting others.
class AutomationCompileTest : public ::testing::Test {
 protected:
  // Returns a new list for each call, so the outputs of repeated compiles of one clip can be
  // compared.
  std::vector<AutomationBreakpoint> compile(const AutomationClip& c) const {
    std::vector<AutomationBreakpoint> out;
    compile_automation(model_, c, context_, out);
    return out;
  }

  project::ProjectModel model_ = fixture_project();
  // Constant 60 bpm, so beat b falls at sample 1024 * b.
  daw::TempoMap tempo_ = daw::TempoMap::constant(60.0);
  InstrumentTable instruments_{{"inst", kInstrumentId}, {"dup", kInstrumentId + 1}};
  // Declared after tempo_ and instruments_, which it is built from, so those members are
  // initialized first; it passes fake_node_id in place of the default node id function.
  AutomationCompileContext context_{tempo_, kRate, instruments_, &fake_node_id};
};

// --- targets --------------------------------------------------------------------------------

TEST_F(AutomationCompileTest, DefaultNodeIdFunctionIsTheMixerTrackInput) {
  // The three-argument constructor leaves track_node_id at the mixer's track_input_node_id, and a
  // gain breakpoint on the audio track carries that function's id.
  const AutomationCompileContext context(tempo_, kRate, instruments_);
  EXPECT_EQ(context.track_node_id, &daw::audio_graph::track_input_node_id);
  std::vector<AutomationBreakpoint> out;
  compile_automation(model_, clip("gain", "audio", {pt(0, 0.5)}), context, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].target.node_id, daw::audio_graph::track_input_node_id("audio"));
}

// find_track_by_id picks the id by track kind: audio tracks through the node id function whatever
// the table holds, instrument tracks only through the table, MIDI tracks and unknown ids never.
// Only the first track with the id is considered.
TEST_F(AutomationCompileTest, FindTrackByIdByTrackKind) {
  const InstrumentTable empty;
  struct Case {
    std::string_view id;
    const InstrumentTable* table;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"midi", &instruments_, std::nullopt},
      {"audio", &instruments_, fake_node_id("audio")},
      {"audio", &empty, fake_node_id("audio")},
      {"inst", &instruments_, kInstrumentId},
      {"inst", &empty, std::nullopt},
      {"missing", &instruments_, std::nullopt},
      // The first track with the id is a MIDI track.
      {"dup", &instruments_, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_track_by_id(model_.tracks, c.id, *c.table, &fake_node_id), c.expected) << c.id;
  }
}

// Mixer kinds on audio and instrument tracks resolve to a mixer target with the track id and node
// id; a MIDI or missing track yields no breakpoint at all.
TEST_F(AutomationCompileTest, MixerTargetsCarryTrackAndNodeId) {
  struct Case {
    std::string kind;
    std::string track;
    std::optional<std::uint64_t> node_id;
    Kind expected_kind;
  } cases[] = {
      {"gain", "audio", fake_node_id("audio"), Kind::Gain},
      {"pan", "audio", fake_node_id("audio"), Kind::Pan},
      {"mute", "inst", kInstrumentId, Kind::Mute},
      {"gainTrim", "inst", kInstrumentId, Kind::GainTrim},
      {"gain", "midi", std::nullopt, Kind::Gain},
      {"pan", "missing", std::nullopt, Kind::Pan},
  };
  for (const Case& c : cases) {
    const auto out = compile(clip(c.kind, c.track, {pt(0, 0.5)}));
    // Unresolved cases expect an empty list, not a breakpoint with an empty target.
    if (!c.node_id) {
      EXPECT_TRUE(out.empty()) << c.kind << " " << c.track;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << c.kind;
    EXPECT_EQ(out[0].target,
              AutomationBreakpointTarget::mixer(c.expected_kind, c.track, *c.node_id))
        << c.kind;
  }

  // An instrument track without a table entry has no strip to drive.
  const InstrumentTable empty;
  const AutomationCompileContext context(tempo_, kRate, empty, &fake_node_id);
  std::vector<AutomationBreakpoint> out;
  compile_automation(model_, clip("gain", "inst", {pt(0, 0.5)}), context, out);
  EXPECT_TRUE(out.empty());
}

TEST_F(AutomationCompileTest, UnknownKindsYieldNothing) {
  // Kind names are matched exactly, so the case variants "Gain" and "pluginparam", and the
  // "midiCc" kind, give nothing here.
  for (const char* kind : {"midiCc", "Gain", "volume", "", "pluginparam"}) {
    AutomationClip c = plugin_clip(kind, "synth");
    // Every target field is filled in, so a missing field cannot be why a kind is dropped.
    c.target.track_id = "audio";
    c.target.send_target_bus_id = "ret-a";
    EXPECT_TRUE(compile(c).empty()) << kind;
  }
}

TEST_F(AutomationCompileTest, SendResolvesTheFirstReturnBusWithTheId) {
  struct Case {
    std::string kind;
    std::optional<std::string> bus;
    std::optional<std::uint8_t> return_index;
  } cases[] = {
      {"send", "ret-a", 3},  // the first of two buses with this id
      {"sendTrim", "ret-b", 5},
      {"send", "bus-m", std::nullopt},  // a master-role bus is no return
      {"send", "ret-x", std::nullopt},
      {"sendTrim", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto out = compile(send_clip(c.kind, c.bus));
    if (!c.return_index) {
      EXPECT_TRUE(out.empty()) << c.kind << " " << c.bus.value_or("(none)");
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    const Kind kind = c.kind == "send" ? Kind::Send : Kind::SendTrim;
    EXPECT_EQ(out[0].target, AutomationBreakpointTarget::mixer(kind, "audio", fake_node_id("audio"),
                                                               *c.return_index));
  }

  // Beyond the cases, a send from a MIDI track and a send made after the return buses are cleared
  // both yield nothing.
  AutomationClip on_midi = send_clip("send", "ret-a");
  on_midi.target.track_id = "midi";
  EXPECT_TRUE(compile(on_midi).empty());

  model_.return_buses.clear();
  EXPECT_TRUE(compile(send_clip("send", "ret-a")).empty());
}

// As the cases show, slot kind 0 is the instrument, 1 the MIDI processors and 2 the effects, with
// the plug-in's position in its list as index. pluginBypass needs no parameter id but pluginParam
// does, and an unknown or unset instance resolves to nothing.
TEST_F(AutomationCompileTest, PluginSlotResolution) {
  struct Slot {
    std::uint8_t kind;
    std::uint8_t index;
  };
  struct Case {
    std::string kind;
    std::optional<std::string> instance;
    std::optional<std::uint32_t> param;
    std::optional<Slot> slot;
  } cases[] = {
      // "synth" is also the third effect: the instrument is compared first.
      {"pluginParam", "synth", 42, Slot{0, 0}},
      {"pluginParam", "arp", 42, Slot{1, 0}},
      {"pluginParam", "chorder", 42, Slot{1, 1}},
      {"pluginParam", "eq", 42, Slot{2, 0}},
      {"pluginParam", "comp", 42, Slot{2, 1}},
      {"pluginBypass", "comp", std::nullopt, Slot{2, 1}},
      {"pluginParam", "comp", std::nullopt, std::nullopt},  // a parameter needs its id
      {"pluginParam", "nope", 42, std::nullopt},
      {"pluginBypass", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Built with an empty instance and then overwritten, so that the case with no instance id can
    // be expressed.
    AutomationClip automation = plugin_clip(c.kind, "", c.param);
    automation.target.plugin_instance_id = c.instance;
    const auto out = compile(automation);
    const std::string label = c.kind + " " + c.instance.value_or("(none)");
    if (!c.slot) {
      EXPECT_TRUE(out.empty()) << label;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << label;
    // A parameter target expects the case's parameter id; a bypass target carries none.
    const auto expected =
        c.kind == "pluginParam"
            ? AutomationBreakpointTarget::plugin_param(kInstrumentId, c.slot->kind, c.slot->index,
                                                       *c.param)
            : AutomationBreakpointTarget::plugin_bypass(kInstrumentId, c.slot->kind, c.slot->index);
    EXPECT_EQ(out[0].target, expected) << label;
  }
}

TEST_F(AutomationCompileTest, PluginSlotTrackAndTableRules) {
  // Plug-ins are looked up among instrument tracks only, so the MIDI track that comes first
  // with the same id does not hide the instrument track.
  AutomationClip on_dup = plugin_clip("pluginParam", "eq");
  on_dup.target.track_id = "dup";
  const auto out = compile(on_dup);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].target.instrument_id, kInstrumentId + 1);
  // Lanes, though, are those of the first track with the id: a bypassed lane of the
  // instrument track does not silence the clip.
  std::get<project::InstrumentTrack>(model_.tracks[4]).automation_lanes = {lane("dup-off", true)};
  // tracks[3], the MIDI "dup", has no lane "dup-off", so nothing silences the clip and its output
  // equals the earlier one.
  on_dup.lane_id = "dup-off";
  EXPECT_EQ(compile(on_dup), out);

  // A plug-in target on an audio track resolves to nothing, even with an instance id that exists
  // on "inst".
  AutomationClip on_audio = plugin_clip("pluginBypass", "eq");
  on_audio.target.track_id = "audio";
  EXPECT_TRUE(compile(on_audio).empty());

  // A table without "inst" leaves the instrument track with no id, so even a valid plug-in clip
  // yields nothing.
  const InstrumentTable other{{"someone-else", 1}};
  const AutomationCompileContext context(tempo_, kRate, other, &fake_node_id);
  std::vector<AutomationBreakpoint> none;
  compile_automation(model_, plugin_clip("pluginParam", "eq"), context, none);
  EXPECT_TRUE(none.empty());
}

// With 300 effects, indices past 255 saturate instead of wrapping: fx-254 keeps 254, and fx-299 is
// stored as 255 where wrapping would give 43.
TEST_F(AutomationCompileTest, SlotIndexIsCappedAt255) {
  auto& track = std::get<project::InstrumentTrack>(model_.tracks[2]);
  track.effects.clear();
  for (int i = 0; i < 300; ++i)
    track.effects.push_back(plugin("fx-" + std::to_string(i)));
  for (const auto& [instance, index] : {std::pair{"fx-254", 254}, std::pair{"fx-299", 255}}) {
    const auto out = compile(plugin_clip("pluginBypass", instance));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].target.slot_index, index) << instance;
  }
}

// Only lanes of the clip's own track are looked at. No lane id, or an id with no lane, leaves the
// clip playing; of the two "lane-off" lanes, the bypassed one comes first.
TEST_F(AutomationCompileTest, LaneBypassSilencesOnlyAnExistingBypassedLane) {
  struct Case {
    std::optional<std::string> lane_id;
    bool silenced;
  } cases[] = {
      {std::nullopt, false},
      {"lane-live", false},
      {"lane-off", true},  // the first lane with the id decides
      {"no-such-lane", false},
  };
  for (const Case& c : cases) {
    AutomationClip automation = clip("gain", "audio", {pt(0, 0.5)});
    automation.lane_id = c.lane_id;
    EXPECT_EQ(compile(automation).empty(), c.silenced) << c.lane_id.value_or("(none)");
  }
}

// --- sampling -------------------------------------------------------------------------------

TEST_F(AutomationCompileTest, LinearMixerRampOverOneKilosample) {
  // Start beat 2 puts the clip at sample 2048. The one-beat ramp is cut into four mixer steps of
  // 256 samples, each adding 0.25, and ends on the point itself at 3072.
  const auto out = compile(clip("gain", "audio", {pt(0, 0), pt(1, 1)}, 4, /*start_beat=*/2));
  EXPECT_EQ(samples_and_values(out),
            (std::vector<SampleValue>{
                {2048, 0.0f}, {2304, 0.25f}, {2560, 0.5f}, {2816, 0.75f}, {3072, 1.0f}}));
  for (const AutomationBreakpoint& bp : out)
    EXPECT_EQ(bp.target.kind, Kind::Gain);
}

// The same ramp shape on a plug-in parameter steps every 1024 samples: four beats give four steps
// of 0.25 from sample 0 to 4096.
TEST_F(AutomationCompileTest, PluginParameterRampUsesTheCoarserGrid) {
  AutomationClip automation = plugin_clip("pluginParam", "eq");
  automation.points = {pt(0, 0), pt(4, 1)};
  EXPECT_EQ(samples_and_values(compile(automation)),
            (std::vector<SampleValue>{
                {0, 0.0f}, {1024, 0.25f}, {2048, 0.5f}, {3072, 0.75f}, {4096, 1.0f}}));
}

TEST_F(AutomationCompileTest, MinimumChangeIsMeasuredFromTheLastEmittedValue) {
  // Each grid step moves a quarter of the minimum change, so every fourth step is emitted.
  struct Case {
    const char* name;
    AutomationClip automation;
    std::vector<SampleValue> expected;
  };
  // mixer_rise is 2^-11 spread over 16 mixer steps, 2^-15 a step, against a mixer minimum of
  // 2^-13; plugin_rise is 2^-8 over 16 plug-in steps, 2^-12 a step, against a minimum of 2^-10.
  const double mixer_rise = 16 * std::ldexp(1.0, -15);
  const double plugin_rise = 16 * std::ldexp(1.0, -12);
  AutomationClip mixer = clip("pan", "audio", {pt(0, 0), pt(4, mixer_rise)});
  AutomationClip plugin = plugin_clip("pluginParam", "synth");
  plugin.points = {pt(0, 0), pt(16, plugin_rise)};
  // too_small rises 2^-14 in all, less than one mixer minimum change, so only its two points are
  // kept.
  AutomationClip too_small = clip("gain", "audio", {pt(0, 0), pt(4, std::ldexp(1.0, -14))});
  // A change of 2^-13 per mixer step is kept on every step; 2^-11 per plug-in step is not.
  AutomationClip mixer_fine = clip("gain", "audio", {pt(0, 0), pt(1, 4 * std::ldexp(1.0, -13))});
  AutomationClip plugin_fine = plugin_clip("pluginParam", "synth");
  // The end point at sample 2048 is emitted even though the step before it was dropped, so it
  // carries the whole change of 2^-10.
  plugin_fine.points = {pt(0, 0), pt(2, 2 * std::ldexp(1.0, -11))};

  // Expected values are the doubles narrowed to float, as breakpoints store them.
  const auto f = [](double v) { return static_cast<float>(v); };
  const Case cases[] = {
      {"mixer",
       mixer,
       {{0, 0.0f},
        {1024, f(std::ldexp(1.0, -13))},
        {2048, f(std::ldexp(1.0, -12))},
        {3072, f(3 * std::ldexp(1.0, -13))},
        {4096, f(mixer_rise)}}},
      {"plugin",
       plugin,
       {{0, 0.0f},
        {4096, f(std::ldexp(1.0, -10))},
        {8192, f(std::ldexp(1.0, -9))},
        {12288, f(3 * std::ldexp(1.0, -10))},
        {16384, f(plugin_rise)}}},
      {"below minimum", too_small, {{0, 0.0f}, {4096, f(std::ldexp(1.0, -14))}}},
      {"mixer fine",
       mixer_fine,
       {{0, 0.0f},
        {256, f(std::ldexp(1.0, -13))},
        {512, f(std::ldexp(1.0, -12))},
        {768, f(3 * std::ldexp(1.0, -13))},
        {1024, f(std::ldexp(1.0, -11))}}},
      {"plugin fine", plugin_fine, {{0, 0.0f}, {2048, f(std::ldexp(1.0, -10))}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(samples_and_values(compile(c.automation)), c.expected) << c.name;
  }
}

// The curve sits on the segment's end point and shapes the three inner mixer steps between 0.2 and
// 0.6; each lambda gives the fraction that curve should reach.
TEST_F(AutomationCompileTest, CurveShapesTheIntermediateValues) {
  struct Case {
    std::optional<std::string> curve;
    double (*shape)(double);
  } cases[] = {
      {std::nullopt, [](double f) { return f; }},
      {"linear", [](double f) { return f; }},
      {"exp", [](double f) { return std::pow(f, 2.7); }},
      {"expInv", [](double f) { return 1.0 - std::pow(1.0 - f, 2.7); }},
      {"scurve", [](double f) { return f * f * (3.0 - 2.0 * f); }},
      {"EXP", [](double f) { return f; }},  // unknown text is linear
  };
  for (const Case& c : cases) {
    const auto out = compile(clip("gain", "audio", {pt(0, 0.2), pt(1, 0.6, c.curve)}));
    const std::string label = c.curve.value_or("(none)");
    ASSERT_EQ(out.size(), 5u) << label;
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(out[k].sample, 256u * k) << label;
      // Step k sits at fraction k/4 of the segment; for example, k = 2 under scurve gives a
      // fraction of 0.5 and a value of 0.2 + 0.5 * 0.4 = 0.4.
      EXPECT_FLOAT_EQ(out[k].value, static_cast<float>(0.2 + c.shape(k / 4.0) * 0.4)) << label;
    }
    EXPECT_EQ(out.back().sample, 1024u);
    EXPECT_FLOAT_EQ(out.back().value, 0.6f);
  }
}

// The hold curve on the beat-2 point keeps 0 until sample 2048, then jumps to 1; the next linear
// segment falls from 1 to 0.5 in steps of 0.125.
TEST_F(AutomationCompileTest, HoldJumpsAtTheNextPoint) {
  const auto out = compile(clip("gain", "audio", {pt(0, 0), pt(2, 1, "hold"), pt(3, 0.5)}));
  // The hold segment has no steps; the linear one after it does.
  EXPECT_EQ(
      samples_and_values(out),
      (std::vector<SampleValue>{
          {0, 0.0f}, {2048, 1.0f}, {2304, 0.875f}, {2560, 0.75f}, {2816, 0.625f}, {3072, 0.5f}}));
}

// Mute and plug-in bypass are switch kinds: whatever the curve, only the points themselves are
// emitted, with no grid steps between them.
TEST_F(AutomationCompileTest, SwitchKindsYieldOnlyTheirPoints) {
  for (const char* curve : {"linear", "exp", "scurve", "expInv"}) {
    AutomationClip mute = clip("mute", "audio", {pt(0, 0), pt(4, 1, curve), pt(8, 0, curve)});
    AutomationClip bypass = plugin_clip("pluginBypass", "arp");
    bypass.points = mute.points;
    for (const AutomationClip& automation : {mute, bypass}) {
      EXPECT_EQ(samples_and_values(compile(automation)),
                (std::vector<SampleValue>{{0, 0.0f}, {4096, 1.0f}, {8192, 0.0f}}))
          << automation.target.kind << " " << curve;
    }
  }
}

// Points are ordered by beat before compiling, and the two beat-1 points keep their given order,
// 0.2 before 0.8.
TEST_F(AutomationCompileTest, PointsAreSortedStablyByBeat) {
  AutomationClip automation =
      clip("mute", "audio", {pt(2, 0.9), pt(1, 0.2), pt(0, 0.1), pt(1, 0.8)});
  EXPECT_EQ(samples_and_values(compile(automation)),
            (std::vector<SampleValue>{{0, 0.1f}, {1024, 0.2f}, {1024, 0.8f}, {2048, 0.9f}}));

  // On a sampled kind two points at one beat give no steps between them either.
  automation.target.kind = "gain";
  automation.points = {pt(1, 0.25), pt(1, 0.75)};
  EXPECT_EQ(samples_and_values(compile(automation)),
            (std::vector<SampleValue>{{1024, 0.25f}, {1024, 0.75f}}));
}

// Values are clamped to 0..1, NaN becomes 0, and each infinity goes to the nearer bound.
TEST_F(AutomationCompileTest, ValuesAreClampedAndNaNCountsAsZero) {
  struct Case {
    double value;
    float stored;
  } cases[] = {{-0.5, 0.0f}, {1.7, 1.0f}, {kNaN, 0.0f}, {kInf, 1.0f}, {-kInf, 0.0f}, {0.3, 0.3f}};
  for (const Case& c : cases) {
    const auto out = compile(clip("gain", "audio", {pt(0, c.value)}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].value, c.stored) << c.value;
  }

  // A NaN end ramps like 0; NaN at both ends is flat.
  EXPECT_EQ(
      samples_and_values(compile(clip("gain", "audio", {pt(0, kNaN), pt(1, 1)}))),
      (std::vector<SampleValue>{{0, 0.0f}, {256, 0.25f}, {512, 0.5f}, {768, 0.75f}, {1024, 1.0f}}));
  // -3 clamps to 0, like the NaN start, so the segment is flat and only its two points are
  // emitted.
  EXPECT_EQ(samples_and_values(compile(clip("gain", "audio", {pt(0, kNaN), pt(1, -3)}))),
            (std::vector<SampleValue>{{0, 0.0f}, {1024, 0.0f}}));
  // Out-of-range ends ramp between their clamped values.
  EXPECT_EQ(
      samples_and_values(compile(clip("gain", "audio", {pt(0, -2), pt(1, 5)}))),
      (std::vector<SampleValue>{{0, 0.0f}, {256, 0.25f}, {512, 0.5f}, {768, 0.75f}, {1024, 1.0f}}));
}

TEST_F(AutomationCompileTest, OnlyPointsInsideTheClipPlay) {
  // The clip starts at beat 1 and lasts 4 beats. Relative beats 0 and 4 are kept, as samples 1024
  // and 5120, while -0.001, the double just above 4, and NaN are dropped.
  const auto out = compile(
      clip("mute", "audio",
           {pt(-0.001, 1), pt(0, 0.25), pt(4, 0.5), pt(std::nextafter(4.0, 5.0), 1), pt(kNaN, 1)},
           /*length_beats=*/4, /*start_beat=*/1));
  EXPECT_EQ(samples_and_values(out), (std::vector<SampleValue>{{1024, 0.25f}, {5120, 0.5f}}));

  // A clip whose points all lie outside it, or that has no points, yields an empty list.
  EXPECT_TRUE(compile(clip("gain", "audio", {pt(5, 1), pt(-1, 1)}, 4)).empty());
  EXPECT_TRUE(compile(clip("gain", "audio", {})).empty());
}

// compile_automation appends, so the default breakpoint already in the list stays first.
TEST_F(AutomationCompileTest, AppendsToTheCallersList) {
  std::vector<AutomationBreakpoint> out(1);
  compile_automation(model_, clip("mute", "audio", {pt(1, 1)}), context_, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], AutomationBreakpoint{});
  EXPECT_EQ(out[1].sample, 1024u);
}

// A damaged project must not stall the engine thread or wrap sample positions.
TEST_F(AutomationCompileTest, HugeSpansFinishWithBoundedOutput) {
  struct Case {
    const char* name;
    double end_beat;
  } cases[] = {
      {"a year-long ramp", 1e15},               // about 1e18 samples
      {"an end at the largest sample", 1e300},  // saturates
  };
  for (const Case& c : cases) {
    // An infinite clip length keeps the far end point inside the clip.
    const auto out = compile(clip("gain", "audio", {pt(0, 0), pt(c.end_beat, 1)}, kInf));
    ASSERT_GE(out.size(), 2u) << c.name;
    // Linear and monotonic: at most one breakpoint per minimum change, plus the ends.
    EXPECT_LE(out.size(), 8192u + 2u) << c.name;
    for (std::size_t i = 1; i < out.size(); ++i) {
      ASSERT_LT(out[i - 1].sample, out[i].sample) << c.name << " at " << i;
      ASSERT_LE(out[i - 1].value, out[i].value) << c.name << " at " << i;
    }
    EXPECT_EQ(out.back().value, 1.0f);
    // 1e300 beats lie past the uint64 range, so the end sample saturates at the largest value.
    if (c.end_beat == 1e300) {
      EXPECT_EQ(out.back().sample, kMaxSample);
    }
  }

  // A segment ending at the largest sample keeps its grid and ends there.
  const std::uint64_t near_end = kMaxSample - 8191;  // 2^64 - 8192, a whole sample in doubles
  const auto out = compile(
      clip("gain", "audio", {pt(static_cast<double>(near_end) / kRate, 0), pt(1e300, 1)}, kInf));
  // From near_end to the largest sample is 8191 samples. That gives 32 mixer steps at near_end +
  // 256k for k = 0..31 (a 32nd would land 8192 past), then the saturated end point.
  ASSERT_EQ(out.size(), 33u);
  for (std::size_t k = 0; k < 32; ++k)
    EXPECT_EQ(out[k].sample, near_end + 256 * k) << k;
  EXPECT_EQ(out.back().sample, kMaxSample);
  EXPECT_EQ(out.back().value, 1.0f);
}

// --- whole project --------------------------------------------------------------------------

project::Arrangement arrangement(std::string id,
                                 std::vector<std::vector<AutomationClip>> clips_per_entry) {
  // Each inner list becomes one entry whose track id is always "audio", whatever tracks its clips
  // target.
  project::Arrangement a;
  a.id = std::move(id);
  for (auto& clips : clips_per_entry) {
    project::ArrangementClipsForTrack entry;
    entry.track_id = "audio";
    entry.automation_clips = std::move(clips);
    a.clips_by_track.emplace_back(std::move(entry));
  }
  return a;
}

AutomationClip with_id(AutomationClip c, std::string id) {
  c.id = std::move(id);
  return c;
}

class AutomationProjectTest : public AutomationCompileTest {
 protected:
  // An inactive "other" arrangement and the active "main" with two entries. Ids repeat: "dup"
  // appears in both entries, and "kept" is first a playing clip, then a gain clip on the MIDI
  // track, which yields nothing, as "silent" does.
  void SetUp() override {
    model_.active_arrangement_id = "main";
    model_.arrangements = {
        arrangement("other", {{with_id(clip("mute", "audio", {pt(0, 1)}), "elsewhere")}}),
        arrangement("main", {{with_id(clip("mute", "audio", {pt(0, 0.25)}), "dup"),
                              with_id(clip("gain", "midi", {pt(0, 1)}), "silent"),
                              with_id(clip("mute", "audio", {pt(0, 1)}), "kept")},
                             {with_id(clip("mute", "audio", {pt(1, 0.75)}), "dup"),
                              with_id(clip("gain", "midi", {pt(0, 1)}), "kept")}}),
    };
  }
};

TEST_F(AutomationProjectTest, RenderTableHoldsTheLastNonEmptyListPerId) {
  const AutomationTable table = compile_automation_for_render(model_, context_);
  // Only "dup" and "kept" remain: "silent" compiles to nothing, and "elsewhere" lives in the
  // inactive arrangement.
  ASSERT_EQ(table.size(), 2u);
  // A later clip with the same id replaces the earlier list...
  EXPECT_EQ(samples_and_values(table.at("dup")), (std::vector<SampleValue>{{1024, 0.75f}}));
  // ...but one that yields nothing leaves it.
  EXPECT_EQ(samples_and_values(table.at("kept")), (std::vector<SampleValue>{{0, 1.0f}}));
  EXPECT_FALSE(table.contains("silent"));
  EXPECT_FALSE(table.contains("elsewhere"));

  // Every arrangement carrying the active id is read, later ones replacing earlier lists.
  model_.arrangements.push_back(
      arrangement("main", {{with_id(clip("mute", "audio", {pt(2, 0.5)}), "dup")}}));
  EXPECT_EQ(samples_and_values(compile_automation_for_render(model_, context_).at("dup")),
            (std::vector<SampleValue>{{2048, 0.5f}}));

  model_.active_arrangement_id = "none";
  EXPECT_TRUE(compile_automation_for_render(model_, context_).empty());
}

// Unlike the render table, playback takes the first clip with the id, so "dup" gives 0.25 at
// sample 0; a clip that compiles to nothing gives nullopt, not an empty list.
TEST_F(AutomationProjectTest, PlaybackCompilesTheFirstClipWithTheId) {
  const auto dup = compile_automation_for_playback(model_, "dup", context_);
  ASSERT_TRUE(dup.has_value());
  EXPECT_EQ(samples_and_values(*dup), (std::vector<SampleValue>{{0, 0.25f}}));

  EXPECT_FALSE(compile_automation_for_playback(model_, "silent", context_).has_value());
  EXPECT_FALSE(compile_automation_for_playback(model_, "elsewhere", context_).has_value());
  EXPECT_FALSE(compile_automation_for_playback(model_, "unknown", context_).has_value());
  // Only the first arrangement with the active id is searched.
  model_.arrangements.push_back(
      arrangement("main", {{with_id(clip("mute", "audio", {pt(2, 0.5)}), "late")}}));
  EXPECT_FALSE(compile_automation_for_playback(model_, "late", context_).has_value());
  model_.active_arrangement_id = "none";
  EXPECT_FALSE(compile_automation_for_playback(model_, "dup", context_).has_value());
}

// The table is keyed by these ids, and their key order differs from the expected target order, so
// the result cannot come from table order alone. The expected list sorts by sample, then puts
// mixer gain before pan before sends by return index, plug-in parameters by slot kind, slot index
// and parameter id, and bypass last.
TEST_F(AutomationCompileTest, SortedOrderAcrossKindsAndSlots) {
  // Moves every clip's single point to beat 1, sample 1024; "z-earlier" bypasses this helper and
  // keeps its beat-0 point.
  const auto at = [](AutomationClip c, std::string id) {
    c.points = {pt(1, 0.5)};
    return with_id(std::move(c), std::move(id));
  };
  AutomationClip param_low = plugin_clip("pluginParam", "comp", 1);
  AutomationClip param_high = plugin_clip("pluginParam", "comp", 2);
  AutomationTable table;
  for (const AutomationClip& c : {
           at(plugin_clip("pluginParam", "eq"), "a-effect0"),
           at(plugin_clip("pluginParam", "arp"), "b-midi-processor0"),
           at(plugin_clip("pluginParam", "synth"), "c-instrument"),
           at(param_high, "d-param2"),
           at(param_low, "e-param1"),
           at(plugin_clip("pluginBypass", "synth"), "f-bypass"),
           at(send_clip("send", "ret-b"), "g-send5"),
           at(send_clip("send", "ret-a"), "h-send3"),
           at(clip("pan", "audio", {}), "i-pan"),
           at(clip("gain", "inst", {}), "j-gain-inst"),  // larger node id than the audio track
           at(clip("gain", "audio", {}), "k-gain-audio"),
           with_id(clip("gain", "audio", {pt(0, 0.5)}), "z-earlier"),
       }) {
    std::vector<AutomationBreakpoint> list;
    compile_automation(model_, c, context_, list);
    ASSERT_EQ(list.size(), 1u) << c.id;
    table.emplace(c.id, std::move(list));
  }
  const std::vector<AutomationBreakpoint> sorted = collect_sorted_breakpoints(table);

  const std::uint64_t audio = fake_node_id("audio");
  ASSERT_LT(audio, kInstrumentId);
  ASSERT_EQ(sorted.size(), 12u);
  EXPECT_EQ(sorted[0].sample, 0u);  // the earlier sample first, whatever its id
  // Within gain, "audio" with node id 105 comes before "inst" with 777, though its id
  // "k-gain-audio" comes later in the table.
  const std::vector<AutomationBreakpointTarget> expected = {
      AutomationBreakpointTarget::mixer(Kind::Gain, "audio", audio),
      AutomationBreakpointTarget::mixer(Kind::Gain, "audio", audio),
      AutomationBreakpointTarget::mixer(Kind::Gain, "inst", kInstrumentId),
      AutomationBreakpointTarget::mixer(Kind::Pan, "audio", audio),
      AutomationBreakpointTarget::mixer(Kind::Send, "audio", audio, 3),
      AutomationBreakpointTarget::mixer(Kind::Send, "audio", audio, 5),
      AutomationBreakpointTarget::plugin_param(kInstrumentId, 0, 0, 42),
      AutomationBreakpointTarget::plugin_param(kInstrumentId, 1, 0, 42),
      AutomationBreakpointTarget::plugin_param(kInstrumentId, 2, 0, 42),
      AutomationBreakpointTarget::plugin_param(kInstrumentId, 2, 1, 1),
      AutomationBreakpointTarget::plugin_param(kInstrumentId, 2, 1, 2),
      AutomationBreakpointTarget::plugin_bypass(kInstrumentId, 0, 0),
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(sorted[i].target, expected[i]) << i;
    if (i > 0) {
      EXPECT_EQ(sorted[i].sample, 1024u) << i;
    }
  }
}

// "b" is filled first, yet "a"'s breakpoint at sample 10 comes before "b"'s; with equal sample and
// target, the order in which the table yields its lists decides. Within "b", the sample-5 point
// moves to the front.
TEST(CollectSortedBreakpoints, TiesKeepTheTableOrder) {
  AutomationTable table;
  const auto target = AutomationBreakpointTarget::mixer(Kind::Gain, "t", 1);
  table["b"] = {AutomationBreakpoint{target, 10, 0.2f}, AutomationBreakpoint{target, 5, 0.1f}};
  table["a"] = {AutomationBreakpoint{target, 10, 0.9f}};
  const auto sorted = collect_sorted_breakpoints(table);
  EXPECT_EQ(samples_and_values(sorted),
            (std::vector<SampleValue>{{5, 0.1f}, {10, 0.9f}, {10, 0.2f}}));
  EXPECT_TRUE(collect_sorted_breakpoints({}).empty());
}

}  // namespace
}  // namespace korvanel::playback
