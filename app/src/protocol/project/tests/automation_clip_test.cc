/*
 * Checks how automation points and clips are read from and written to JSON, how a point's curve
 * text maps to a CcCurve, which stored points a clip selects, and when a clip's lane bypass
 * silences it. The helpers build a gain-target clip on track-1 starting at beat 8. The tests feed
 * JSON text in object or array form to the shared record helpers. Each case is compared against
 * its written compact or pretty text, its round-trip result, or its error message in the buffered
 * and parsed read modes. The selection and bypass tests call select_automation_points and
 * automation_clip_lane_bypassed directly on built clips.
 */
#include "korvanel/project/automation_clip.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "daw/core/json/io.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

using daw::json::ReadMode;
using record_tests::ErrorCase;
using record_tests::expect_errors_in_both_modes;
using record_tests::expect_round_trip;
using record_tests::expect_written;
using record_tests::read_in;

// NaN fails every ordered comparison, and the selection tests expect it to be dropped both as a
// point beat and as a clip length.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a target on track-1 with the given kind; cc number, channel and the other optionals stay
// unset, so only the two required keys are written.
AutomationTarget target(std::string kind) {
  AutomationTarget t;
  t.track_id = "track-1";
  t.kind = std::move(kind);
  return t;
}

// Builds a clip with id auto-1, a gain target, start beat 8 and a length of 4 unless one is given.
// Point beats count from the clip start, so with length 4 a point at beat 4 sits at the end and
// one at beat 5 lies past it.
AutomationClip clip_with_points(std::vector<AutomationPoint> points, double length = 4.0) {
  AutomationClip clip;
  clip.id = "auto-1";
  clip.target = target("gain");
  clip.start_beat = 8.0;
  clip.length_beats = length;
  clip.points = std::move(points);
  return clip;
}

// Sets every optional field and mixes point forms: p1 has no curve, p2 a lower-case name, and the
// third an empty id with the capitalised text Hold, which is written back unchanged even though it
// resolves to linear.
AutomationClip full_clip() {
  AutomationClip clip = clip_with_points(
      {{"p1", 0.0, 0.25, std::nullopt}, {"p2", 2.5, 1.0, "exp"}, {"", 4.0, 0.0, "Hold"}});
  clip.name = "Fade";
  clip.target.cc_number = 7;
  clip.lane_id = "lane-1";
  return clip;
}

TEST(AutomationPoint, WrittenForm) {
  // A missing id reads as the empty id and is written back; an absent curve is left out and
  // any curve text is kept as it is.
  expect_written<AutomationPoint>(R"({"beat": 1, "value": 0.5})",
                                  R"({"id":"","beat":1.0,"value":0.5})");
  // A null curve is treated as absent, so it is not written.
  expect_written<AutomationPoint>(R"({"id": "p", "beat": 0, "value": 1, "curve": null})",
                                  R"({"id":"p","beat":0.0,"value":1.0})");
  // Keys may come in any order; the output follows declaration order, keeps the sign of -0.0 and
  // writes numbers as floats, so 1 becomes 1.0.
  expect_written<AutomationPoint>(R"({"curve": "Exp-ish", "value": -0.5, "beat": -0.0})",
                                  R"({"id":"","beat":-0.0,"value":-0.5,"curve":"Exp-ish"})");
  // The pretty form indents two spaces per level and puts a space after each colon.
  EXPECT_EQ(daw::json::to_pretty(AutomationPoint{"p", 0.5, 1.0, "scurve"}),
            "{\n  \"id\": \"p\",\n  \"beat\": 0.5,\n  \"value\": 1.0,\n  \"curve\": \"scurve\"\n}");
}

TEST(AutomationPoint, RoundTripsInObjectAndArrayForms) {
  // Three elements are enough because the curve slot is optional in the array form; two elements
  // fail, as the error test shows.
  expect_round_trip(AutomationPoint{"p", 0.5, 1.0, std::nullopt}, R"(["p", 0.5, 1])");
  // An explicit null in the fourth slot also reads as no curve.
  expect_round_trip(AutomationPoint{"p", 0.5, 1.0, std::nullopt}, R"(["p", 0.5, 1, null])");
  // An integer beat of 3 reads as 3.0, and the curve text is kept.
  expect_round_trip(AutomationPoint{"", 3.0, 0.0, "hold"}, R"(["", 3, 0, "hold"])");
}

// Each message here is expected to be the same from the buffered and parsed read modes; the
// surplus-element case below is the one that differs.
TEST(AutomationPoint, ReadingErrors) {
  const ErrorCase cases[] = {
      {R"({"id": null, "beat": 0, "value": 0})", "invalid type: null, expected a string"},
      {R"({"id": "p", "value": 0})", "missing field `beat`"},
      {R"({"id": "p", "beat": 0})", "missing field `value`"},
      {R"({"beat": null, "value": 0})", "invalid type: null, expected f64"},
      {R"({"beat": "1", "value": 0})", R"(invalid type: string "1", expected f64)"},
      {R"({"beat": 0, "value": 0, "curve": 2})", "invalid type: integer `2`, expected a string"},
      {"[]", "invalid length 0, expected struct AutomationPoint with 4 elements"},
      {R"(["p"])", "invalid length 1, expected struct AutomationPoint with 4 elements"},
      {R"(["p", 0.5])", "invalid length 2, expected struct AutomationPoint with 4 elements"},
      // The first element is the id, so a bare beat and value do not read.
      {"[0.5, 1]", "invalid type: floating point `0.5`, expected a string"},
      {"0.5", "invalid type: floating point `0.5`, expected struct AutomationPoint"},
  };
  expect_errors_in_both_modes<AutomationPoint>(cases);
  // Five elements exceed the four slots, and the two modes word this error differently, so each
  // mode is checked on its own.
  const char* surplus = R"(["p", 0, 0, null, null])";
  EXPECT_EQ(read_in<AutomationPoint>(ReadMode::buffered, surplus).error(),
            "invalid length 5, expected 4 elements in sequence");
  EXPECT_EQ(read_in<AutomationPoint>(ReadMode::parsed, surplus).error(),
            "invalid length 5, expected fewer elements in array");
}

TEST(AutomationClip, WrittenForm) {
  // No name, no lane, no points: "points" is still written, as [].
  expect_written<AutomationClip>(
      R"({"target": {"trackId": "t", "kind": "gain"}, "points": [], "lengthBeats": 4,
          "startBeat": 0, "id": "a", "name": null, "laneId": null, "extra": {"x": [1]}})",
      R"({"id":"a","target":{"trackId":"t","kind":"gain"},"startBeat":0.0,)"
      R"("lengthBeats":4.0,"points":[]})");
  // The full clip writes name right after id and laneId last, in declaration order, and p1 has no
  // curve key because its curve is unset.
  EXPECT_EQ(daw::json::to_compact(full_clip()),
            R"({"id":"auto-1","name":"Fade","target":{"trackId":"track-1","kind":"gain",)"
            R"("ccNumber":7},"startBeat":8.0,"lengthBeats":4.0,"points":[)"
            R"({"id":"p1","beat":0.0,"value":0.25},{"id":"p2","beat":2.5,"value":1.0,)"
            R"("curve":"exp"},{"id":"","beat":4.0,"value":0.0,"curve":"Hold"}],)"
            R"("laneId":"lane-1"})");
  // A point beyond the clip's end stays in the document.
  expect_written<AutomationClip>(
      R"(["a", null, ["t", "pan"], 0, 4, [["p", 5, 1]]])",
      R"({"id":"a","target":{"trackId":"t","kind":"pan"},"startBeat":0.0,"lengthBeats":4.0,)"
      R"("points":[{"id":"p","beat":5.0,"value":1.0}]})");
}

// The array form accepts points in either form within one list, and an integer start of 8 equals
// the stored 8.0.
TEST(AutomationClip, RoundTripsInObjectAndArrayForms) {
  expect_round_trip(full_clip(),
                    R"(["auto-1", "Fade", ["track-1", "gain", 7], 8, 4,
                        [["p1", 0, 0.25], {"id": "p2", "beat": 2.5, "value": 1, "curve": "exp"},
                         ["", 4, 0, "Hold"]], "lane-1"])");
  // Six elements read because the seventh slot, the lane id, is optional in the array form; five
  // elements fail, as the error test shows.
  expect_round_trip(clip_with_points({}),
                    R"(["auto-1", null, {"trackId": "track-1", "kind": "gain"}, 8, 4, []])");
}

// Unlike the lane id, points must be present even when there are none, and a null for points is a
// type error rather than an empty list.
TEST(AutomationClip, ReadingErrors) {
  const ErrorCase cases[] = {
      {R"({"id": "a", "target": ["t", "gain"], "startBeat": 0, "lengthBeats": 4})",
       "missing field `points`"},
      {R"({"id": "a", "target": ["t", "gain"], "startBeat": 0, "lengthBeats": 4,
           "points": null})",
       "invalid type: null, expected a sequence"},
      {R"({"target": ["t", "gain"], "startBeat": 0, "lengthBeats": 4, "points": []})",
       "missing field `id`"},
      {R"({"id": "a", "startBeat": 0, "lengthBeats": 4, "points": []})", "missing field `target`"},
      {R"({"id": "a", "target": ["t", "gain"], "lengthBeats": 4, "points": []})",
       "missing field `startBeat`"},
      {R"({"id": "a", "target": ["t", "gain"], "startBeat": 0, "points": []})",
       "missing field `lengthBeats`"},
      {R"({"id": null, "target": ["t", "gain"], "startBeat": 0, "lengthBeats": 4,
           "points": []})",
       "invalid type: null, expected a string"},
      {R"({"id": "a", "target": null, "startBeat": 0, "lengthBeats": 4, "points": []})",
       "invalid type: null, expected struct AutomationTarget"},
      {R"({"id": "a", "target": ["t", "gain"], "startBeat": null, "lengthBeats": 4,
           "points": []})",
       "invalid type: null, expected f64"},
      // A failing target or point fails the clip with its own error.
      {R"({"id": "a", "target": ["t", "midiCc", 300], "startBeat": 0, "lengthBeats": 4,
           "points": []})",
       "invalid value: integer `300`, expected u8"},
      {R"({"id": "a", "target": ["t", "gain"], "startBeat": 0, "lengthBeats": 4,
           "points": [{"id": null, "beat": 0, "value": 0}]})",
       "invalid type: null, expected a string"},
      {R"({"id": "a", "target": ["t", "gain"], "startBeat": 0, "lengthBeats": 4,
           "points": [[0.5, 1]]})",
       "invalid type: floating point `0.5`, expected a string"},
      {"[]", "invalid length 0, expected struct AutomationClip with 7 elements"},
      {R"(["a"])", "invalid length 1, expected struct AutomationClip with 7 elements"},
      {R"(["a", null, ["t", "gain"], 0, 4])",
       "invalid length 5, expected struct AutomationClip with 7 elements"},
      {R"("a")", R"(invalid type: string "a", expected struct AutomationClip)"},
  };
  expect_errors_in_both_modes<AutomationClip>(cases);
  // Eight elements against seven slots: the buffered mode names the expected count, while the
  // parsed mode only says fewer.
  const char* surplus = R"(["a", null, ["t", "gain"], 0, 4, [], null, null])";
  EXPECT_EQ(read_in<AutomationClip>(ReadMode::buffered, surplus).error(),
            "invalid length 8, expected 7 elements in sequence");
  EXPECT_EQ(read_in<AutomationClip>(ReadMode::parsed, surplus).error(),
            "invalid length 8, expected fewer elements in array");
  // Repeated keys are checked here in the buffered mode.
  EXPECT_EQ(
      read_in<AutomationClip>(ReadMode::buffered,
                              R"({"id": "a", "id": "b", "target": ["t", "gain"], "startBeat": 0,
                    "lengthBeats": 4, "points": []})")
          .error(),
      "duplicate field `id`");
}

// Curve names match exactly and case-sensitively. Each listed text that is not an exact name,
// including Hold, expinv, a leading space and the empty string, resolves to linear instead of
// failing.
TEST(AutomationPointCurve, NamesAreExactAndEverythingElseIsLinear) {
  const struct {
    const char* text;
    CcCurve curve;
  } cases[] = {
      {"hold", CcCurve::hold},     {"exp", CcCurve::exp},       {"expInv", CcCurve::exp_inv},
      {"scurve", CcCurve::scurve}, {"linear", CcCurve::linear}, {"Hold", CcCurve::linear},
      {"expinv", CcCurve::linear}, {"sCurve", CcCurve::linear}, {" exp", CcCurve::linear},
      {"", CcCurve::linear},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(automation_curve_from_text(c.text), c.curve) << c.text;
    // Resolving through a point gives the same curve as converting its text directly.
    EXPECT_EQ(automation_curve_of(AutomationPoint{"p", 0.0, 0.0, c.text}), c.curve) << c.text;
  }
  // A default point has no curve text and resolves to linear.
  EXPECT_EQ(automation_curve_of(AutomationPoint{}), CcCurve::linear);
}

// Collects the ids of the selected points in the order the selection returns them, so results
// compare as plain strings.
std::vector<std::string> selected_ids(const AutomationClip& clip) {
  std::vector<std::string> ids;
  for (const AutomationPoint* point : select_automation_points(clip))
    ids.push_back(point->id);
  return ids;
}

// Selection keeps points whose beat lies in the closed range from 0 to the clip length and sorts
// them by beat. With length 4, -0.0 and 4 pass, while -0.5, 4.000001, 5 and NaN do not, giving
// zero then end.
TEST(AutomationPointSelection, KeepsPointsInsideTheClipInBeatOrder) {
  using Ids = std::vector<std::string>;
  // Stored out of order: used as if stored 0, 2, 4.
  EXPECT_EQ(selected_ids(clip_with_points({{"b4", 4, 0, {}}, {"b0", 0, 0, {}}, {"b2", 2, 0, {}}})),
            (Ids{"b0", "b2", "b4"}));
  // Both ends are inside; before the start, past the end and NaN are not.
  EXPECT_EQ(selected_ids(clip_with_points({{"neg", -0.5, 0, {}},
                                           {"past", 4.000001, 0, {}},
                                           {"nan", kNaN, 0, {}},
                                           {"end", 4, 0, {}},
                                           {"far", 5, 0, {}},
                                           {"zero", -0.0, 0, {}}})),
            (Ids{"zero", "end"}));
  // Equal beats keep their stored order.
  EXPECT_EQ(selected_ids(clip_with_points({{"x", 1, 0, {}},
                                           {"a", 0.5, 0, {}},
                                           {"y", 1, 0, {}},
                                           {"z", 1, 0, {}},
                                           {"b", 0.5, 0, {}}})),
            (Ids{"a", "b", "x", "y", "z"}));
  // A clip of NaN or negative length keeps nothing.
  EXPECT_TRUE(selected_ids(clip_with_points({{"p", 0, 0, {}}}, kNaN)).empty());
  // A negative length leaves no range, so even a point at beat 0 is dropped.
  EXPECT_TRUE(selected_ids(clip_with_points({{"p", 0, 0, {}}}, -1.0)).empty());
  // A clip with no points selects nothing.
  EXPECT_TRUE(selected_ids(clip_with_points({})).empty());
}

// The output overload replaces whatever the vector held, here three null pointers. It fills the
// vector with pointers into clip.points, which stay valid only while that vector is neither
// reallocated nor destroyed.
TEST(AutomationPointSelection, RefersToTheStoredPointsAndReusesTheOutput) {
  const AutomationClip clip = clip_with_points({{"b", 2, 0, {}}, {"a", 1, 0, {}}});
  std::vector<const AutomationPoint*> out = {nullptr, nullptr, nullptr};
  select_automation_points(clip, out);
  ASSERT_EQ(out.size(), 2u);
  // The point at beat 1 is stored second, so it comes first after sorting.
  EXPECT_EQ(out[0], &clip.points[1]);
  EXPECT_EQ(out[1], &clip.points[0]);
}

// A clip is silenced only when its lane id names an existing lane that is bypassed. The lane's own
// target kind is not compared: a gain or pluginParam clip pointing at the pan lane is still
// bypassed.
TEST(AutomationLaneBypass, OnlyAnExistingBypassedLaneSilences) {
  const std::vector<AutomationLane> lanes = {
      {"lane-on", std::nullopt, target("gain"), false},
      {"lane-off", std::nullopt, target("pan"), true},
      {"lane-on", std::nullopt, target("gain"), true},  // a later lane of the same id
  };
  const struct {
    const char* kind;
    std::optional<std::string> lane;
    bool bypassed;
  } cases[] = {
      {"gain", "lane-off", true},
      {"pluginParam", "lane-off", true},
      {"gain", "lane-on", false},  // the first lane with the id decides
      {"gain", "no-such-lane", false},
      {"gain", std::nullopt, false},
      {"gain", "LANE-OFF", false},
      {"midiCc", "lane-off", false},  // controller clips never go by lane
  };
  // Each case starts from the same one-point clip and changes only the target kind and lane id.
  for (const auto& c : cases) {
    AutomationClip clip = clip_with_points({{"p", 0, 1, {}}});
    clip.target.kind = c.kind;
    clip.lane_id = c.lane;
    EXPECT_EQ(automation_clip_lane_bypassed(clip, lanes), c.bypassed)
        << c.kind << " " << c.lane.value_or("(none)");
  }
}

// The track overload finds the track named by the clip's target track id, whether it is a MIDI,
// audio or instrument track, and looks up the clip's lane on that track.
TEST(AutomationLaneBypass, FindsTheTargetTrack) {
  MidiTrack midi;
  midi.id = "track-1";
  midi.automation_lanes = {{"lane-1", std::nullopt, target("gain"), true}};
  AudioTrack audio;
  audio.id = "track-2";
  audio.automation_lanes = {{"lane-1", std::nullopt, target("gain"), false}};
  InstrumentTrack instrument;
  instrument.id = "track-3";
  instrument.automation_lanes = {{"lane-1", std::nullopt, target("gain"), true}};
  AudioTrack later_twin;
  later_twin.id = "track-2";
  later_twin.automation_lanes = {{"lane-1", std::nullopt, target("gain"), true}};
  const std::vector<Track> tracks = {midi, audio, instrument, later_twin};

  AutomationClip clip = clip_with_points({{"p", 0, 1, {}}});
  clip.lane_id = "lane-1";
  const struct {
    const char* track;
    bool bypassed;
  } cases[] = {{"track-1", true}, {"track-2", false}, {"track-3", true}, {"track-9", false}};
  for (const auto& c : cases) {
    clip.target.track_id = c.track;
    EXPECT_EQ(automation_clip_lane_bypassed(clip, tracks), c.bypassed) << c.track;
  }
  // The lane is looked up on the target's track, not on another track that has it.
  clip.target.track_id = "track-2";
  EXPECT_FALSE(automation_clip_lane_bypassed(clip, tracks));
  // Without a lane id the clip is not bypassed, even on track-1, whose lane-1 is bypassed.
  clip.lane_id.reset();
  clip.target.track_id = "track-1";
  EXPECT_FALSE(automation_clip_lane_bypassed(clip, tracks));
}

}  // namespace
}  // namespace korvanel::project
