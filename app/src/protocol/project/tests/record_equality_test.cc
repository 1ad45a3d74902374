/*
 * Checks the equality rules of the project records: every field takes part, floating fields
 * compare with IEEE ==, texts compare byte for byte, lists compare in order, and an absent
 * optional differs from a present empty one. Most checks edit one field of a filled-in record from
 * the full_* helpers and expect the result to differ from the unedited record in both directions.
 * Shared handles are compared by contents, and clip_lists_differ_ignoring_crossfades is checked to
 * skip only the crossfade lists. The last tests cover the helpers that detect, compare around and
 * clear the state texts of plugin slots on several track kinds.
 */
#include "korvanel/project/record_equality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "daw/core/json/io.h"
#include "korvanel/project/project_small_records.h"
#include "korvanel/project/track_side_records.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

using record_tests::read_buffered;

// A NaN makes any record holding it unequal to itself. The float and shared-record tests use this
// to show that equality does not short-cut on identity.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One edit of a record that must make it unequal to the unedited one.
template <typename T>
struct Change {
  // Label printed with a failing expectation, so the field whose edit went unnoticed can be found.
  const char* what;
  // A plain function pointer, so each change must be a lambda without captures, which converts to
  // it.
  void (*apply)(T&);
};

// MidiClip is compared through clip_record_eq and every other record through its ==, so the same
// helpers test both paths.
template <typename T>
bool same(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, MidiClip>) {
    return clip_record_eq(a, b);
  } else {
    return a == b;
  }
}

// Equal to a copy of itself, and unequal (both ways) after any one of the changes.
template <typename T>
void expect_every_change_matters(const T& base, std::initializer_list<Change<T>> changes) {
  // An unedited copy must compare equal; otherwise every later unequal result would prove nothing.
  const T copy = base;
  EXPECT_TRUE(same(base, copy));
  for (const Change<T>& change : changes) {
    // Each change starts from a fresh copy of base, so changes never pile up and each one alone
    // must make the difference.
    T changed = base;
    change.apply(changed);
    // Both argument orders are checked, so an equality that is not symmetric fails here.
    EXPECT_FALSE(same(changed, base)) << change.what;
    EXPECT_FALSE(same(base, changed)) << change.what;
    // The edited record must still equal its own copy, so the unequal results above come from a
    // real difference and not from a record that equals nothing.
    EXPECT_TRUE(same(changed, T(changed))) << change.what;
  }
}

// A float field compares by IEEE equality: a NaN is unequal to every value, itself included,
// and the two zeros are equal.
template <typename T, typename F>
void expect_ieee_float_field(const T& base, const char* what, F set) {
  // set writes the given double into one floating field; the base's other fields stay as they are.
  T nan_record = base;
  set(nan_record, kNaN);
  const T nan_copy = nan_record;
  // Comparing a record with itself still fails once it holds a NaN, so equality must compare field
  // values and cannot return early for the same object.
  EXPECT_FALSE(same(nan_record, nan_record)) << what;
  EXPECT_FALSE(same(nan_record, nan_copy)) << what;
  T positive_zero = base;
  set(positive_zero, 0.0);
  T negative_zero = base;
  set(negative_zero, -0.0);
  // 0.0 and -0.0 are equal under IEEE ==, so records differing only in that sign compare equal.
  EXPECT_TRUE(same(positive_zero, negative_zero)) << what;
}

// Every optional field of the target is set, so resetting any of them is a real change in the
// tests below.
AutomationTarget full_target() {
  return {"track-1", "pluginParam", 7, 1, "plug-1", 12, "Cutoff", 4, "return-1"};
}

AutomationPoint full_point() {
  return {"p", 1.0, 0.5, "exp"};
}

AutomationClip full_automation_clip() {
  // The second point leaves its curve absent, so the list holds a point with a curve and one
  // without.
  return {"auto-1", "Fade", full_target(), 4.0, 8.0, {full_point(), {"q", 2.0, 1.0, {}}}, "lane-1"};
}

// The markers list is present with one entry, which the marker changes below reach through ->at(0)
// and ->clear().
AudioClipWarp full_warp() {
  return {
      WarpMode::markers, 120.0, 0.9, 4800, std::vector<AudioWarpMarker>{{"w", 48000, 1.0}}, 0.25};
}

// Sets every field, optional ones included, so any reset or edit in the tests below changes the
// record.
AudioClip full_audio_clip() {
  AudioClip clip;
  clip.id = "a1";
  clip.start_beat = 2.0;
  clip.length_beats = 4.0;
  clip.audio_file = {"project", "kick.wav", "abc"};
  clip.source_offset_samples = -480;
  clip.gain_db = -3.0f;
  clip.fade_in_samples = 64;
  clip.fade_out_samples = 128;
  clip.fade_in_curve = FadeCurve::linear;
  clip.fade_out_curve = FadeCurve::exponential;
  clip.gain_envelope = std::vector<AudioClipGainPoint>{{"g", 0.5, -6.0f}};
  clip.warp = full_warp();
  clip.name = "Kick";
  clip.take_lane_id = "take-1";
  return clip;
}

ClipCcLane full_cc_lane() {
  return {"lane", CcMessageType::Cc, 7, {{"e", 0.5, 100, CcCurve::hold}}, "Volume", true};
}

MidiClip full_midi_clip() {
  MidiClip clip;
  clip.id = "m1";
  clip.start_beat = 4.0;
  clip.length_beats = 8.0;
  clip.notes = {{"n1", 60, 100, 0.0, 1.0}, {"n2", 64, 90, 1.0, 0.5}};
  clip.name = "Riff";
  clip.code = "notes()";
  clip.rendered_notes = std::vector<MidiNote>{{"r1", 62, 80, 0.0, 2.0}};
  // A render snapshot is present, so resetting its libs_hash is a change inside a present
  // optional.
  clip.render_snapshot = RenderSnapshot{"c", "n", "l", {}, {}, {}, {}};
  clip.render_contract_version = 2;
  clip.cc_lanes = {full_cc_lane()};
  // Rendered CC lanes are present but empty, so both resetting the optional and pushing a lane
  // count as changes.
  clip.rendered_cc_lanes = std::vector<ClipCcLane>{};
  clip.take_lane_id = "take-1";
  return clip;
}

// Each small record gets one change per field. For TakeLane the name is given another value, no
// value and an empty text, which are three distinct states.
TEST(RecordEquality, EveryFieldOfTheSmallRecordsTakesPart) {
  expect_every_change_matters<TakeLane>({"take-1", "Take"},
                                        {{"id", [](TakeLane& r) { r.id = "take-2"; }},
                                         {"name", [](TakeLane& r) { r.name = "take"; }},
                                         {"name absent", [](TakeLane& r) { r.name.reset(); }},
                                         {"name empty", [](TakeLane& r) { r.name = ""; }}});
  expect_every_change_matters<TrackCcLane>(
      {"l", CcMessageType::Cc, 7, "Volume"},
      {{"id", [](TrackCcLane& r) { r.id = "m"; }},
       {"messageType", [](TrackCcLane& r) { r.message_type = CcMessageType::PitchBend; }},
       {"ccNumber", [](TrackCcLane& r) { r.cc_number = 8; }},
       {"label", [](TrackCcLane& r) { r.label.reset(); }}});
  expect_every_change_matters<MidiCcEvent>(
      {"e", 0.5, 100, CcCurve::hold},
      {{"id", [](MidiCcEvent& r) { r.id = "E"; }},
       {"beat", [](MidiCcEvent& r) { r.beat = 0.25; }},
       {"value", [](MidiCcEvent& r) { r.value = 16383; }},
       {"curve", [](MidiCcEvent& r) { r.curve = CcCurve::linear; }}});
  // The events list is checked both for an edited element and for being emptied.
  expect_every_change_matters<ClipCcLane>(
      full_cc_lane(),
      {{"id", [](ClipCcLane& r) { r.id = "x"; }},
       {"messageType", [](ClipCcLane& r) { r.message_type = CcMessageType::ChannelAftertouch; }},
       {"ccNumber", [](ClipCcLane& r) { r.cc_number = 1; }},
       {"event", [](ClipCcLane& r) { r.events[0].value = 99; }},
       {"events", [](ClipCcLane& r) { r.events.clear(); }},
       {"label", [](ClipCcLane& r) { r.label.reset(); }},
       {"hidden", [](ClipCcLane& r) { r.hidden = false; }}});
  expect_every_change_matters<MidiNote>(
      {"n", 60, 100, 0.0, 1.0}, {{"id", [](MidiNote& r) { r.id = "N"; }},
                                 {"pitch", [](MidiNote& r) { r.pitch = 61; }},
                                 {"velocity", [](MidiNote& r) { r.velocity = 0; }},
                                 {"startBeat", [](MidiNote& r) { r.start_beat = 0.5; }},
                                 {"lengthBeats", [](MidiNote& r) { r.length_beats = 2.0; }}});
  // The colour change differs only in letter case, so no case folding is done.
  expect_every_change_matters<TrackGroup>({"g", "Strings", "#00ff00"},
                                          {{"id", [](TrackGroup& r) { r.id = "h"; }},
                                           {"name", [](TrackGroup& r) { r.name = "strings"; }},
                                           {"color", [](TrackGroup& r) { r.color = "#00FF00"; }}});
  expect_every_change_matters<ProjectMacro>(
      {"m", "Macro", 0.5, 0.25, 0.0, 1.0},
      {{"id", [](ProjectMacro& r) { r.id = "n"; }},
       {"name", [](ProjectMacro& r) { r.name = "macro"; }},
       {"value", [](ProjectMacro& r) { r.value = 0.75; }},
       {"defaultValue", [](ProjectMacro& r) { r.default_value = 0.5; }},
       {"min", [](ProjectMacro& r) { r.min = -1.0; }},
       {"max", [](ProjectMacro& r) { r.max = 2.0; }}});
}

TEST(RecordEquality, EveryFieldOfTheAutomationRecordsTakesPart) {
  using T = AutomationTarget;
  expect_every_change_matters<T>(
      full_target(), {{"trackId", [](T& r) { r.track_id = "track-2"; }},
                      // The kind is text: letter case matters.
                      {"kind case", [](T& r) { r.kind = "PluginParam"; }},
                      {"ccNumber", [](T& r) { r.cc_number = 8; }},
                      {"ccNumber absent", [](T& r) { r.cc_number.reset(); }},
                      {"channel", [](T& r) { r.channel = 0; }},
                      {"pluginInstanceId", [](T& r) { r.plugin_instance_id = "plug-2"; }},
                      {"paramId", [](T& r) { r.param_id = 13; }},
                      {"label", [](T& r) { r.label = ""; }},
                      {"stepCount", [](T& r) { r.step_count.reset(); }},
                      {"sendTargetBusId", [](T& r) { r.send_target_bus_id = "return-2"; }}});
  expect_every_change_matters<AutomationPoint>(
      full_point(), {{"id", [](AutomationPoint& r) { r.id = ""; }},
                     {"beat", [](AutomationPoint& r) { r.beat = 1.5; }},
                     {"value", [](AutomationPoint& r) { r.value = 0.0; }},
                     // Free text, not a name: "Exp" is another curve text.
                     {"curve case", [](AutomationPoint& r) { r.curve = "Exp"; }},
                     {"curve absent", [](AutomationPoint& r) { r.curve.reset(); }}});
  // The lane's target is changed through one nested field, so the comparison must reach into the
  // target.
  expect_every_change_matters<AutomationLane>(
      {"lane-1", "Volume", full_target(), true},
      {{"id", [](AutomationLane& r) { r.id = "lane-2"; }},
       {"name", [](AutomationLane& r) { r.name.reset(); }},
       {"target", [](AutomationLane& r) { r.target.kind = "gain"; }},
       {"bypass", [](AutomationLane& r) { r.bypass = false; }}});
  // The points list is checked for a changed element, a swapped order and emptying, so it compares
  // element by element in order.
  expect_every_change_matters<AutomationClip>(
      full_automation_clip(),
      {{"id", [](AutomationClip& r) { r.id = "auto-2"; }},
       {"name", [](AutomationClip& r) { r.name.reset(); }},
       {"target", [](AutomationClip& r) { r.target.param_id.reset(); }},
       {"startBeat", [](AutomationClip& r) { r.start_beat = 0.0; }},
       {"lengthBeats", [](AutomationClip& r) { r.length_beats = 4.0; }},
       {"point", [](AutomationClip& r) { r.points[1].value = 0.0; }},
       {"points order", [](AutomationClip& r) { std::swap(r.points[0], r.points[1]); }},
       {"points empty", [](AutomationClip& r) { r.points.clear(); }},
       {"laneId", [](AutomationClip& r) { r.lane_id.reset(); }}});
}

TEST(RecordEquality, EveryFieldOfTheAudioRecordsTakesPart) {
  expect_every_change_matters<AudioFileRef>({"project", "kick.wav", "abc"},
                                            {{"source", [](AudioFileRef& r) { r.source = "app"; }},
                                             {"path", [](AudioFileRef& r) { r.path = "Kick.wav"; }},
                                             {"hash", [](AudioFileRef& r) { r.hash.reset(); }}});
  // gain_db is a float; -6.0f and -6.5f are both exact in 32 bits, so the change is not lost to
  // rounding.
  expect_every_change_matters<AudioClipGainPoint>(
      {"g", 0.5, -6.0f}, {{"id", [](AudioClipGainPoint& r) { r.id = "h"; }},
                          {"beat", [](AudioClipGainPoint& r) { r.beat = 1.0; }},
                          {"gainDb", [](AudioClipGainPoint& r) { r.gain_db = -6.5f; }}});
  expect_every_change_matters<AudioWarpMarker>(
      {"w", 48000, 1.0}, {{"id", [](AudioWarpMarker& r) { r.id = "v"; }},
                          {"sourceFrame", [](AudioWarpMarker& r) { r.source_frame = 48001; }},
                          {"beat", [](AudioWarpMarker& r) { r.beat = 1.5; }}});
  using W = AudioClipWarp;
  expect_every_change_matters<W>(
      full_warp(), {{"mode", [](W& r) { r.mode = WarpMode::follow; }},
                    {"sourceBpm", [](W& r) { r.source_bpm = 121.0; }},
                    {"sourceBpmConfidence", [](W& r) { r.source_bpm_confidence.reset(); }},
                    {"sourceDownbeatFrame", [](W& r) { r.source_downbeat_frame = 0; }},
                    {"marker", [](W& r) { r.markers->at(0).source_frame = 1; }},
                    // An empty marker list is not an absent one.
                    {"markers empty", [](W& r) { r.markers->clear(); }},
                    {"markers absent", [](W& r) { r.markers.reset(); }},
                    {"markerBeatOffset", [](W& r) { r.marker_beat_offset = 0.0; }}});
  using A = AudioClip;
  // Every clip field has a change, including the nested file reference, envelope and warp.
  // Optional fields that the fixture sets are both edited and reset.
  expect_every_change_matters<A>(
      full_audio_clip(),
      {{"id", [](A& r) { r.id = "a2"; }},
       {"startBeat", [](A& r) { r.start_beat = 3.0; }},
       {"lengthBeats", [](A& r) { r.length_beats = 5.0; }},
       {"audioFile", [](A& r) { r.audio_file.hash = "abd"; }},
       {"sourceOffsetSamples", [](A& r) { r.source_offset_samples = 480; }},
       {"gainDb", [](A& r) { r.gain_db = -3.5f; }},
       {"fadeInSamples", [](A& r) { r.fade_in_samples.reset(); }},
       {"fadeOutSamples", [](A& r) { r.fade_out_samples = 0; }},
       // A linear curve that is set is not an absent one.
       {"fadeInCurve", [](A& r) { r.fade_in_curve.reset(); }},
       {"fadeOutCurve", [](A& r) { r.fade_out_curve = FadeCurve::equal_power; }},
       {"gainEnvelope point", [](A& r) { r.gain_envelope->at(0).gain_db = 0.0f; }},
       {"gainEnvelope empty", [](A& r) { r.gain_envelope->clear(); }},
       {"gainEnvelope absent", [](A& r) { r.gain_envelope.reset(); }},
       {"warp", [](A& r) { r.warp->mode = WarpMode::off; }},
       {"warp absent", [](A& r) { r.warp.reset(); }},
       {"name", [](A& r) { r.name = "kick"; }},
       {"takeLaneId", [](A& r) { r.take_lane_id.reset(); }}});
  using X = AudioClipCrossfade;
  expect_every_change_matters<X>({"x", "a1", "a2", 0.5, FadeCurve::equal_power},
                                 {{"id", [](X& r) { r.id = "y"; }},
                                  {"leftClipId", [](X& r) { r.left_clip_id = "a0"; }},
                                  {"rightClipId", [](X& r) { r.right_clip_id = "a3"; }},
                                  {"lengthBeats", [](X& r) { r.length_beats = 1.0; }},
                                  {"curve", [](X& r) { r.curve = FadeCurve::linear; }}});
}

TEST(RecordEquality, MidiClipEqualityComparesAllTwelveFields) {
  using M = MidiClip;
  // There is at least one change for each of the twelve fields that full_midi_clip sets. The notes
  // are checked for an element edit and for order, and a trailing space in code counts as a
  // change.
  expect_every_change_matters<M>(
      full_midi_clip(),
      {{"id", [](M& r) { r.id = "m2"; }},
       {"startBeat", [](M& r) { r.start_beat = 0.0; }},
       {"lengthBeats", [](M& r) { r.length_beats = 4.0; }},
       {"note", [](M& r) { r.notes[1].velocity = 91; }},
       {"notes order", [](M& r) { std::swap(r.notes[0], r.notes[1]); }},
       {"name", [](M& r) { r.name.reset(); }},
       {"code", [](M& r) { r.code = "notes() "; }},
       // A present but empty rendered list is not an absent one.
       {"renderedNotes empty", [](M& r) { r.rendered_notes->clear(); }},
       {"renderedNotes absent", [](M& r) { r.rendered_notes.reset(); }},
       {"renderSnapshot", [](M& r) { r.render_snapshot->libs_hash.reset(); }},
       {"renderContractVersion", [](M& r) { r.render_contract_version = 1; }},
       {"ccLanes", [](M& r) { r.cc_lanes[0].hidden = false; }},
       {"renderedCcLanes absent", [](M& r) { r.rendered_cc_lanes.reset(); }},
       {"renderedCcLanes", [](M& r) { r.rendered_cc_lanes->push_back(full_cc_lane()); }},
       {"takeLaneId", [](M& r) { r.take_lane_id = "take-2"; }}});
}

// Each floating field, whether top-level or nested in a list or optional, goes through the NaN and
// signed-zero checks. Default-built bases work here because only the set field varies.
TEST(RecordEquality, FloatsCompareByIeeeEquality) {
  expect_ieee_float_field(MidiNote{}, "note start",
                          [](MidiNote& r, double v) { r.start_beat = v; });
  expect_ieee_float_field(MidiNote{}, "note length",
                          [](MidiNote& r, double v) { r.length_beats = v; });
  expect_ieee_float_field(MidiCcEvent{}, "cc beat", [](MidiCcEvent& r, double v) { r.beat = v; });
  expect_ieee_float_field(full_cc_lane(), "lane event beat",
                          [](ClipCcLane& r, double v) { r.events[0].beat = v; });
  expect_ieee_float_field(full_point(), "point beat",
                          [](AutomationPoint& r, double v) { r.beat = v; });
  expect_ieee_float_field(full_point(), "point value",
                          [](AutomationPoint& r, double v) { r.value = v; });
  expect_ieee_float_field(full_automation_clip(), "automation start",
                          [](AutomationClip& r, double v) { r.start_beat = v; });
  expect_ieee_float_field(full_automation_clip(), "automation length",
                          [](AutomationClip& r, double v) { r.length_beats = v; });
  expect_ieee_float_field(full_automation_clip(), "automation point",
                          [](AutomationClip& r, double v) { r.points[1].value = v; });
  expect_ieee_float_field(AudioClipGainPoint{}, "gain point beat",
                          [](AudioClipGainPoint& r, double v) { r.beat = v; });
  // The float gain fields take the double through static_cast. NaN and both zeros survive the
  // narrowing, so the same checks hold at 32 bits.
  expect_ieee_float_field(
      AudioClipGainPoint{}, "gain point gain",
      [](AudioClipGainPoint& r, double v) { r.gain_db = static_cast<float>(v); });
  expect_ieee_float_field(AudioWarpMarker{}, "marker beat",
                          [](AudioWarpMarker& r, double v) { r.beat = v; });
  expect_ieee_float_field(full_warp(), "source tempo",
                          [](AudioClipWarp& r, double v) { r.source_bpm = v; });
  expect_ieee_float_field(full_warp(), "tempo confidence",
                          [](AudioClipWarp& r, double v) { r.source_bpm_confidence = v; });
  expect_ieee_float_field(full_warp(), "marker offset",
                          [](AudioClipWarp& r, double v) { r.marker_beat_offset = v; });
  expect_ieee_float_field(full_audio_clip(), "audio start",
                          [](AudioClip& r, double v) { r.start_beat = v; });
  expect_ieee_float_field(full_audio_clip(), "audio length",
                          [](AudioClip& r, double v) { r.length_beats = v; });
  expect_ieee_float_field(full_audio_clip(), "audio gain",
                          [](AudioClip& r, double v) { r.gain_db = static_cast<float>(v); });
  expect_ieee_float_field(full_audio_clip(), "envelope point", [](AudioClip& r, double v) {
    r.gain_envelope->at(0).gain_db = static_cast<float>(v);
  });
  expect_ieee_float_field(full_audio_clip(), "warp marker",
                          [](AudioClip& r, double v) { r.warp->markers->at(0).beat = v; });
  expect_ieee_float_field(AudioClipCrossfade{}, "crossfade length",
                          [](AudioClipCrossfade& r, double v) { r.length_beats = v; });
  expect_ieee_float_field(ProjectMacro{}, "macro value",
                          [](ProjectMacro& r, double v) { r.value = v; });
  expect_ieee_float_field(ProjectMacro{}, "macro default",
                          [](ProjectMacro& r, double v) { r.default_value = v; });
  expect_ieee_float_field(ProjectMacro{}, "macro min",
                          [](ProjectMacro& r, double v) { r.min = v; });
  expect_ieee_float_field(ProjectMacro{}, "macro max",
                          [](ProjectMacro& r, double v) { r.max = v; });
  expect_ieee_float_field(full_midi_clip(), "clip start",
                          [](MidiClip& r, double v) { r.start_beat = v; });
  expect_ieee_float_field(full_midi_clip(), "clip length",
                          [](MidiClip& r, double v) { r.length_beats = v; });
  expect_ieee_float_field(full_midi_clip(), "rendered note",
                          [](MidiClip& r, double v) { r.rendered_notes->at(0).start_beat = v; });
  expect_ieee_float_field(ArrangementLoopRange{}, "loop start",
                          [](ArrangementLoopRange& r, double v) { r.start_beat = v; });
}

TEST(RecordEquality, GainsCompareAtThirtyTwoBits) {
  // These asserts pin the gain fields to float, which the rounding checks below depend on.
  static_assert(std::is_same_v<decltype(AudioClip::gain_db), float>);
  static_assert(std::is_same_v<decltype(AudioClipGainPoint::gain_db), float>);
  // Two texts that differ as 64-bit numbers read to the same 32-bit gain.
  const auto a = read_buffered<AudioClipGainPoint>(R"(["g", 0, 0.1])").value();
  const auto b = read_buffered<AudioClipGainPoint>(R"(["g", 0, 0.100000001])").value();
  EXPECT_EQ(a, b);
  AudioClip clip = full_audio_clip();
  // The read gains are copied into a full clip to show that the clip-level gain field follows the
  // same 32-bit rule.
  clip.gain_db = a.gain_db;
  AudioClip other = clip;
  other.gain_db = b.gain_db;
  EXPECT_EQ(clip, other);
  // One 32-bit step apart is unequal.
  other.gain_db = std::nextafter(clip.gain_db, 1.0f);
  EXPECT_NE(clip, other);
}

TEST(RecordEquality, AbsentWarpIsNotAnAllAbsentWarp) {
  // An absent warp must differ from a default-built one, even when every field of the default warp
  // is itself absent or default.
  AudioClip without = full_audio_clip();
  without.warp.reset();
  AudioClip with_empty = without;
  with_empty.warp = AudioClipWarp{};
  EXPECT_NE(without, with_empty);
  // Read from documents the same way.
  const auto read = [](const char* extra) {
    // Builds a clip document with only the required fields and appends extra before the closing
    // brace, so each extra text must be empty or begin with a comma. The .value() call assumes the
    // read succeeds.
    return read_buffered<AudioClip>(std::string(R"({"id": "a", "startBeat": 0, "lengthBeats": 1,
        "audioFile": {"source": "project", "path": "a.wav"})") +
                                    extra + "}")
        .value();
  };
  // A key present as {} or [] differs from a missing key, but an explicit null reads the same as a
  // missing one.
  EXPECT_NE(read(""), read(R"(, "warp": {})"));
  EXPECT_NE(read(""), read(R"(, "gainEnvelope": [])"));
  EXPECT_EQ(read(""), read(R"(, "warp": null, "gainEnvelope": null)"));
  // Inside a warp, an empty markers list differs from none, the same rule one level down.
  EXPECT_NE(read(R"(, "warp": {})"), read(R"(, "warp": {"markers": []})"));
}

TEST(RecordEquality, TextsAreComparedByteForByte) {
  // Precomposed and decomposed spellings of the same letter are different texts.
  EXPECT_NE((TrackGroup{"g", "Caf\xC3\xA9", "#fff"}), (TrackGroup{"g", "Cafe\xCC\x81", "#fff"}));
  // A trailing space is a difference; no trimming is done.
  EXPECT_NE((TakeLane{"t", "a"}), (TakeLane{"t", "a "}));
  // Case also matters for a kind text other than the fixture's.
  AutomationTarget gain = full_target();
  gain.kind = "gain";
  AutomationTarget upper = gain;
  upper.kind = "Gain";
  EXPECT_NE(gain, upper);
}

// For any record type, empty lists are equal, length matters, order matters, and a repeated
// element is not collapsed. first and second must differ for the order check to mean anything.
template <typename T>
void expect_list_rules(const T& first, const T& second) {
  const std::vector<T> empty;
  EXPECT_EQ(empty, std::vector<T>{});
  EXPECT_NE(empty, std::vector<T>{first});
  EXPECT_EQ((std::vector<T>{first, second}), (std::vector<T>{first, second}));
  EXPECT_NE((std::vector<T>{first, second}), (std::vector<T>{second, first}));
  EXPECT_NE((std::vector<T>{first}), (std::vector<T>{first, first}));
}

TEST(RecordEquality, ListsCompareInOrder) {
  expect_list_rules(TakeLane{"a", {}}, TakeLane{"b", {}});
  expect_list_rules(TrackCcLane{"a", CcMessageType::Cc, 1, {}},
                    TrackCcLane{"b", CcMessageType::Cc, 1, {}});
  // The second element is default-built, which differs from the filled lane.
  expect_list_rules(full_cc_lane(), ClipCcLane{});
  expect_list_rules(MidiNote{"a", 60, 100, 0.0, 1.0}, MidiNote{"b", 60, 100, 0.0, 1.0});
  expect_list_rules(full_point(), AutomationPoint{});
  expect_list_rules(AutomationLane{"a", {}, full_target(), false},
                    AutomationLane{"b", {}, full_target(), false});
  expect_list_rules(full_automation_clip(), AutomationClip{});
  expect_list_rules(AudioClipGainPoint{"a", 0.0, 0.0f}, AudioClipGainPoint{"b", 0.0, 0.0f});
  expect_list_rules(AudioWarpMarker{"a", 0, 0.0}, AudioWarpMarker{"b", 0, 0.0});
  expect_list_rules(full_audio_clip(), AudioClip{});
  expect_list_rules(AudioClipCrossfade{"a", "l", "r", 1.0, FadeCurve::linear},
                    AudioClipCrossfade{"b", "l", "r", 1.0, FadeCurve::linear});
  expect_list_rules(TrackGroup{"a", "", ""}, TrackGroup{"b", "", ""});
  expect_list_rules(ProjectMacro{"a", "", 0, 0, 0, 0}, ProjectMacro{"b", "", 0, 0, 0, 0});
}

// SharedRecord handles built separately from the same clip are distinct records by same_record,
// yet equal by contents.
TEST(RecordEquality, SharedRecordsCompareByContents) {
  MidiClip clip = full_midi_clip();
  const SharedRecord<MidiClip> a(clip);
  const SharedRecord<MidiClip> b(clip);
  EXPECT_FALSE(a.same_record(b));
  EXPECT_EQ(a, b);

  // A NaN makes a shared clip unequal even to the handle it shares with.
  clip.notes[0].start_beat = kNaN;
  const SharedRecord<MidiClip> nan(clip);
  // Copying a handle shares the record, as the next check confirms.
  const SharedRecord<MidiClip> nan_too = nan;
  EXPECT_TRUE(nan.same_record(nan_too));
  // Equality still compares contents here, so the NaN note makes the handle unequal to its own
  // copy.
  EXPECT_NE(nan, nan_too);

  ArrangementClipsForTrack entry;
  entry.track_id = "t";
  entry.midi_clips = {nan};
  const SharedRecord<ArrangementClipsForTrack> shared_entry(entry);
  const SharedRecord<ArrangementClipsForTrack> same_entry = shared_entry;
  // The NaN carries up through a shared track entry and then through an Arrangement copy, so
  // nested shared handles also compare by contents.
  EXPECT_NE(shared_entry, same_entry);
  Arrangement arrangement;
  arrangement.clips_by_track = {shared_entry};
  const Arrangement copy = arrangement;
  EXPECT_NE(arrangement, copy);
}

// Builds a track entry with one clip of each kind and a crossfade whose left side is a1, the id
// that full_audio_clip gives its clip.
ArrangementClipsForTrack entry_with_everything(std::string track_id) {
  ArrangementClipsForTrack entry;
  entry.track_id = std::move(track_id);
  entry.midi_clips = {SharedRecord<MidiClip>(full_midi_clip())};
  entry.audio_clips = {full_audio_clip()};
  entry.automation_clips = {full_automation_clip()};
  entry.audio_crossfades = {{"x", "a1", "a2", 0.5, FadeCurve::linear}};
  return entry;
}

using Entries = std::vector<SharedRecord<ArrangementClipsForTrack>>;

// Wraps each entry in its own new SharedRecord, so two calls with equal entries give distinct
// handles with equal contents.
Entries entries_of(std::initializer_list<ArrangementClipsForTrack> entries) {
  Entries out;
  for (const ArrangementClipsForTrack& entry : entries)
    out.emplace_back(entry);
  return out;
}

// Edits to the crossfade list alone must never count as a difference. Edits to the track id or to
// any clip list must count, in either argument order.
TEST(ClipListsDifferIgnoringCrossfades, OnlyCrossfadesMayDiffer) {
  const Entries base = entries_of({entry_with_everything("t1"), entry_with_everything("t2")});
  // Distinct handles with equal contents do not differ.
  const Entries rebuilt = entries_of({entry_with_everything("t1"), entry_with_everything("t2")});
  EXPECT_FALSE(clip_lists_differ_ignoring_crossfades(base, rebuilt));
  EXPECT_FALSE(clip_lists_differ_ignoring_crossfades(Entries{}, Entries{}));

  using E = ArrangementClipsForTrack;
  // Each case edits the second entry and states whether the lists must then differ.
  const struct {
    const char* what;
    void (*change)(E&);
    bool differ;
  } cases[] = {
      {"crossfade curve", [](E& e) { e.audio_crossfades[0].curve = FadeCurve::exponential; },
       false},
      {"crossfades cleared", [](E& e) { e.audio_crossfades.clear(); }, false},
      {"crossfade added",
       [](E& e) {
         e.audio_crossfades.push_back({"y", "a2", "a3", 1.0, FadeCurve::linear});
       },
       false},
      {"track id", [](E& e) { e.track_id = "T2"; }, true},
      {"midi clip", [](E& e) { e.midi_clips[0].mutate().take_lane_id.reset(); }, true},
      {"midi clip added",
       [](E& e) { e.midi_clips.push_back(SharedRecord<MidiClip>(full_midi_clip())); }, true},
      {"midi clips cleared", [](E& e) { e.midi_clips.clear(); }, true},
      {"audio clip", [](E& e) { e.audio_clips[0].gain_db = 0.0f; }, true},
      {"audio clips cleared", [](E& e) { e.audio_clips.clear(); }, true},
      {"automation clip", [](E& e) { e.automation_clips[0].points[0].curve = "hold"; }, true},
      {"automation clip added", [](E& e) { e.automation_clips.emplace_back(); }, true},
  };
  for (const auto& c : cases) {
    Entries changed = base;
    // Only the second entry is edited, through mutate(). base keeps the unedited contents, which
    // the cases expecting a difference depend on.
    c.change(changed[1].mutate());
    EXPECT_EQ(clip_lists_differ_ignoring_crossfades(base, changed), c.differ) << c.what;
    EXPECT_EQ(clip_lists_differ_ignoring_crossfades(changed, base), c.differ) << c.what;
    // The untouched entry is still shared; only the changed one was copied.
    EXPECT_TRUE(changed[0].same_record(base[0])) << c.what;
  }
}

TEST(ClipListsDifferIgnoringCrossfades, NaNAndLengthMismatch) {
  ArrangementClipsForTrack entry = entry_with_everything("t");
  entry.automation_clips[0].points[0].beat = kNaN;
  const Entries with_nan = entries_of({entry});
  // Comparing a list with itself still finds a difference when a compared clip holds a NaN, so the
  // function does not short-cut on identical handles.
  EXPECT_TRUE(clip_lists_differ_ignoring_crossfades(with_nan, with_nan));
  // A NaN only in a crossfade is not looked at.
  ArrangementClipsForTrack crossfade_nan = entry_with_everything("t");
  crossfade_nan.audio_crossfades[0].length_beats = kNaN;
  const Entries only_crossfade = entries_of({crossfade_nan});
  // If crossfades were compared, the NaN would make this true, as with with_nan above.
  EXPECT_FALSE(clip_lists_differ_ignoring_crossfades(only_crossfade, only_crossfade));
  // Lists of different lengths differ.
  const Entries one = entries_of({entry_with_everything("t")});
  EXPECT_TRUE(clip_lists_differ_ignoring_crossfades(one, Entries{}));
  EXPECT_TRUE(clip_lists_differ_ignoring_crossfades(Entries{}, one));
}

}  // namespace
}  // namespace korvanel::project

namespace korvanel::project {
namespace {

// Builds a plugin slot with both state texts and a display name set, so the tests can see that
// clearing removes the texts and keeps the name.
TrackPlugin slot_with_state(std::string id) {
  TrackPlugin slot;
  slot.id = std::move(id);
  slot.state_base64 = "U1RBVEU=";
  slot.controller_state_base64 = "Q1RSTA==";
  slot.display_name = "Synth";
  return slot;
}

// carries_plugin_state reports whether any slot holds a state text, equal_ignoring_plugin_state
// compares with those two texts left out, and clear_plugin_state resets them. All three are
// checked on bus, folder bus, instrument and audio tracks.
TEST(PluginState, ClearingTakesOutOnlyTheTwoStateTexts) {
  BusTrack bus;
  bus.id = "ret";
  bus.effects = {slot_with_state("a"), slot_with_state("b")};
  BusTrack plain = bus;
  for (TrackPlugin& slot : plain.effects) {
    slot.state_base64.reset();
    slot.controller_state_base64.reset();
  }
  // The state texts do take part in plain ==.
  EXPECT_FALSE(bus == plain);
  EXPECT_TRUE(carries_plugin_state(bus));
  EXPECT_TRUE(equal_ignoring_plugin_state(bus, plain));
  BusTrack cleared = bus;
  clear_plugin_state(cleared);
  EXPECT_EQ(cleared, plain);
  // Clearing keeps the rest of each slot, the display name included.
  EXPECT_EQ(cleared.effects[1].display_name, "Synth");

  FolderBusTrack folder;
  folder.effects = {slot_with_state("f")};
  clear_plugin_state(folder);
  EXPECT_FALSE(carries_plugin_state(folder));

  InstrumentTrack instrument;
  instrument.midi_processors = {slot_with_state("m")};
  instrument.instrument = slot_with_state("i");
  instrument.effects = {slot_with_state("e")};
  // track is a copy taken now, so later edits to instrument's slots show up only in
  // Track(instrument).
  Track track = instrument;
  for (TrackPlugin* slot : {&instrument.midi_processors[0], &*instrument.instrument,
                            &instrument.effects[0]}) {
    Track one_slot = track;
    // Clearing the Track reaches all three slot places: MIDI processors, instrument and effects.
    clear_plugin_state(one_slot);
    EXPECT_FALSE(carries_plugin_state(one_slot));
    slot->bypassed = true;  // any other member still counts
    // With bypassed set in one slot of instrument only, the two tracks must differ even when state
    // texts are ignored.
    EXPECT_FALSE(equal_ignoring_plugin_state(Track(instrument), track));
    slot->bypassed = false;
  }
  AudioTrack audio;
  audio.effects = {slot_with_state("x")};
  Track audio_track = audio;
  EXPECT_TRUE(carries_plugin_state(audio_track));
  clear_plugin_state(audio_track);
  EXPECT_FALSE(carries_plugin_state(audio_track));
}

// Two tracks with the same id but different kinds compare unequal, while a track still equals
// itself.
TEST(PluginState, TracksOfDifferentKindsAreNeverEqual) {
  MidiTrack midi;
  midi.id = "t";
  AudioTrack audio;
  audio.id = "t";
  EXPECT_FALSE(equal_ignoring_plugin_state(Track(midi), Track(audio)));
  EXPECT_TRUE(equal_ignoring_plugin_state(Track(midi), Track(midi)));
}

}  // namespace
}  // namespace korvanel::project
