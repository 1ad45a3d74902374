/*
 * Tests the load normalizers of ProjectModel one at a time on small hand-built models. They cover
 * anchoring the tempo and meter maps, dropping unusable tempo points with a log line each,
 * clamping and pruning audio crossfades, and pruning output routes whose strip does not exist or
 * whose port is blank. Crossfade cases are built from Span triples that become audio clips inside
 * one shared arrangement entry. The sharing tests check that an entry is copied only when its
 * crossfades change, so other holders of the same record keep their values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "daw/core/log.h"
#include "korvanel/project/project.h"
#include "normalization_test_support.h"

namespace korvanel::project {
namespace {

using normalization_tests::audio_track;
using normalization_tests::folder_bus;
using normalization_tests::instrument_track;
using normalization_tests::midi_track;
using normalization_tests::model_with_tracks;
using normalization_tests::return_bus;

// Models built in code can hold NaN and infinity, so these constants drive the normalizers'
// non-finite paths.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The cases establish these rules. The first point of each map sets the root bpm and time
// signature. With no points, an anchor named "tempo-anchor" or "timesig-anchor" is made at 0 from
// the root values. A tempo of 0 or NaN falls back to 120, and zero time-signature terms fall back
// to 1. Points are sorted by position.
TEST(ProjectModelNormalizeTempoAndMeter, RootFollowsTheFirstPoints) {
  struct Case {
    const char* name;
    float bpm;
    std::vector<TempoPoint> tempo_map;
    TimeSignature time_signature;
    std::vector<TimeSignaturePoint> time_signature_map;
    std::vector<TempoPoint> expected_tempo_map;
    float expected_bpm;
    std::vector<TimeSignaturePoint> expected_time_signature_map;
  };
  // Worked example for the late-points case: after sorting, t2 at beat 4 with 70 bpm comes first,
  // so a step anchor at beat 0 gets 70 and the root bpm becomes 70; the meter point at bar 2 gives
  // a 7/8 anchor at bar 0. In the 1e300 case the map keeps the double value, but the float root
  // saturates at the largest float instead of becoming infinity.
  const Case cases[] = {
      {"the first tempo point wins",
       100.0f,
       {{"t1", 0.0, 90.0, TempoCurve::step}},
       {4, 4},
       {{"s1", 0, 4, 4}},
       {{"t1", 0.0, 90.0, TempoCurve::step}},
       90.0f,
       {{"s1", 0, 4, 4}}},
      {"no points: anchors from the root",
       100.0f,
       {},
       {3, 4},
       {},
       {{"tempo-anchor", 0.0, 100.0, TempoCurve::step}},
       100.0f,
       {{"timesig-anchor", 0, 3, 4}}},
      {"tempo 0 falls back to 120",
       0.0f,
       {},
       {4, 4},
       {},
       {{"tempo-anchor", 0.0, 120.0, TempoCurve::step}},
       120.0f,
       {{"timesig-anchor", 0, 4, 4}}},
      {"a NaN tempo falls back to 120",
       std::numeric_limits<float>::quiet_NaN(),
       {},
       {4, 4},
       {},
       {{"tempo-anchor", 0.0, 120.0, TempoCurve::step}},
       120.0f,
       {{"timesig-anchor", 0, 4, 4}}},
      {"the first time-signature point wins",
       120.0f,
       {},
       {3, 4},
       {{"s1", 0, 6, 8}},
       {{"tempo-anchor", 0.0, 120.0, TempoCurve::step}},
       120.0f,
       {{"s1", 0, 6, 8}}},
      {"late first points are anchored at 0 with their own values",
       100.0f,
       {{"t1", 8.0, 140.0, TempoCurve::linear}, {"t2", 4.0, 70.0, TempoCurve::step}},
       {4, 4},
       {{"s1", 2, 7, 8}},
       {{"tempo-anchor", 0.0, 70.0, TempoCurve::step},
        {"t2", 4.0, 70.0, TempoCurve::step},
        {"t1", 8.0, 140.0, TempoCurve::linear}},
       70.0f,
       {{"timesig-anchor", 0, 7, 8}, {"s1", 2, 7, 8}}},
      {"zero terms without points become 1",
       120.0f,
       {},
       {0, 0},
       {},
       {{"tempo-anchor", 0.0, 120.0, TempoCurve::step}},
       120.0f,
       {{"timesig-anchor", 0, 1, 1}}},
      {"a tempo beyond the float range stays the largest float, so the saved root reads back",
       120.0f,
       {{"t1", 0.0, 1e300, TempoCurve::step}},
       {4, 4},
       {},
       {{"t1", 0.0, 1e300, TempoCurve::step}},
       std::numeric_limits<float>::max(),
       {{"timesig-anchor", 0, 4, 4}}},
  };
  for (const Case& c : cases) {
    ProjectModel model;
    model.bpm = c.bpm;
    model.tempo_map = c.tempo_map;
    model.time_signature = c.time_signature;
    model.time_signature_map = c.time_signature_map;
    model.normalize_tempo_and_meter_maps();
    EXPECT_EQ(model.tempo_map, c.expected_tempo_map) << c.name;
    EXPECT_EQ(model.bpm, c.expected_bpm) << c.name;
    EXPECT_EQ(model.time_signature_map, c.expected_time_signature_map) << c.name;
    // The root time signature must equal the first expected meter point in every case, so the root
    // and the map stay in step.
    const TimeSignaturePoint& first = c.expected_time_signature_map.front();
    EXPECT_EQ(model.time_signature, (TimeSignature{first.numerator, first.denominator})) << c.name;
  }
}

// Zero, negative, infinite and NaN tempos, and a NaN beat, are dropped with one log line each,
// while 1e-300 counts as positive and stays. The first survivor, t1 at beat 2, is then anchored at
// 0 with its 90 bpm but a step curve, and the root bpm follows it.
TEST(ProjectModelNormalizeTempoAndMeter, DropsUnusableTemposWithOneLineEach) {
  ProjectModel model;
  model.bpm = 100.0f;
  model.tempo_map = {{"zero", 0.0, 0.0, TempoCurve::step},
                     {"t1", 2.0, 90.0, TempoCurve::linear},
                     {"minus", 4.0, -60.0, TempoCurve::step},
                     {"inf", 6.0, kInf, TempoCurve::step},
                     {"nan", 7.0, kNaN, TempoCurve::step},
                     {"lost", kNaN, 80.0, TempoCurve::step},
                     {"t2", 8.0, 1e-300, TempoCurve::step}};
  // Collects the log lines written during normalization, so their exact text and order can be
  // compared.
  daw::LogCapture log;
  model.normalize_tempo_and_meter_maps();
  EXPECT_EQ(model.tempo_map, (std::vector<TempoPoint>{{"tempo-anchor", 0.0, 90.0, TempoCurve::step},
                                                      {"t1", 2.0, 90.0, TempoCurve::linear},
                                                      {"t2", 8.0, 1e-300, TempoCurve::step}}));
  EXPECT_EQ(model.bpm, 90.0f);
  // The message for a NaN beat leaves out the "at beat" part that the other messages carry.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                R"([project] tempo point "zero" at beat 0 dropped: tempo 0 is not a positive number)",
                R"([project] tempo point "minus" at beat 4 dropped: tempo -60 is not a positive number)",
                R"([project] tempo point "inf" at beat 6 dropped: tempo inf is not a positive number)",
                R"([project] tempo point "nan" at beat 7 dropped: tempo NaN is not a positive number)",
                R"([project] tempo point "lost" dropped: its beat is not a number)"}));
}

// Crossfades: one entry's clips and crossfades, and what stays.

struct Span {
  const char* id;
  double start;
  double length;
};

// Only the id, start and length are set; every other field keeps AudioClip's defaults.
AudioClip clip(const Span& span) {
  AudioClip clip;
  clip.id = span.id;
  clip.start_beat = span.start;
  clip.length_beats = span.length;
  return clip;
}

// Every test crossfade uses the equal-power curve, so cases differ only in the crossfade id, the
// two clip ids and the length.
AudioClipCrossfade crossfade(std::string id, std::string left, std::string right, double length) {
  return {std::move(id), std::move(left), std::move(right), length, FadeCurve::equal_power};
}

// Wraps one track's clips and crossfades in a SharedRecord, the handle that arrangements keep per
// track.
SharedRecord<ArrangementClipsForTrack> crossfade_entry(std::string track_id,
                                                       const std::vector<Span>& clips,
                                                       std::vector<AudioClipCrossfade> fades) {
  ArrangementClipsForTrack entry;
  entry.track_id = std::move(track_id);
  for (const Span& span : clips) {
    entry.audio_clips.push_back(clip(span));
  }
  entry.audio_crossfades = std::move(fades);
  return SharedRecord<ArrangementClipsForTrack>(std::move(entry));
}

// With clip a over 0..4 and clip b over 3..8, the overlap is 1 beat, from 3 to 4. A longer length
// is cut to 1, and a length of 0, NaN, a negative value or infinity becomes that full overlap.
TEST(ProjectModelPruneAudioCrossfades, KeepsUsableCrossfades) {
  const std::vector<Span> overlapping{{"a", 0.0, 4.0}, {"b", 3.0, 5.0}};
  struct Case {
    const char* name;
    std::vector<Span> clips;
    std::vector<AudioClipCrossfade> given;
    std::vector<AudioClipCrossfade> kept;
  };
  // More worked cases: a over 0..10 holding b over 2..4 limits a length of 5 to b's 2 beats. A NaN
  // length or start on a is skipped in the minimum, so b's own 5 beats apply. A crossfade is
  // dropped when its clips only touch or lie apart, when an id is missing, joins a clip to itself
  // or is duplicated, or when the same pair in either order already kept an earlier crossfade.
  const Case cases[] = {
      {"a length within the overlap stays",
       overlapping,
       {crossfade("x", "a", "b", 0.5)},
       {crossfade("x", "a", "b", 0.5)}},
      {"a length beyond the overlap is cut to it",
       overlapping,
       {crossfade("x", "a", "b", 2.0)},
       {crossfade("x", "a", "b", 1.0)}},
      {"a length of 0 becomes the longest",
       overlapping,
       {crossfade("zero", "a", "b", 0.0)},
       {crossfade("zero", "a", "b", 1.0)}},
      {"NaN length",
       overlapping,
       {crossfade("nan", "a", "b", kNaN)},
       {crossfade("nan", "a", "b", 1.0)}},
      {"negative and infinite lengths",
       {{"a", 0.0, 4.0}, {"b", 3.0, 5.0}, {"c", 7.0, 2.0}},
       {crossfade("neg", "a", "b", -1.0), crossfade("inf", "b", "c", kInf)},
       {crossfade("neg", "a", "b", 1.0), crossfade("inf", "b", "c", 1.0)}},
      {"the later clip named left is swapped",
       {{"a", 4.0, 4.0}, {"b", 0.0, 6.0}},
       {crossfade("x", "a", "b", 1.0)},
       {crossfade("x", "b", "a", 1.0)}},
      {"a clip inside the other limits by its own length",
       {{"a", 0.0, 10.0}, {"b", 2.0, 2.0}},
       {crossfade("x", "a", "b", 5.0)},
       {crossfade("x", "a", "b", 2.0)}},
      {"clips that only touch",
       {{"a", 0.0, 4.0}, {"b", 4.0, 4.0}},
       {crossfade("x", "a", "b", 1.0)},
       {}},
      {"clips apart", {{"a", 0.0, 2.0}, {"b", 5.0, 3.0}}, {crossfade("x", "a", "b", 1.0)}, {}},
      {"a second crossfade of the same pair",
       overlapping,
       {crossfade("x", "a", "b", 0.5), crossfade("y", "a", "b", 0.25)},
       {crossfade("x", "a", "b", 0.5)}},
      {"a second crossfade of the pair in the other order",
       overlapping,
       {crossfade("x", "a", "b", 0.5), crossfade("y", "b", "a", 0.25)},
       {crossfade("x", "a", "b", 0.5)}},
      {"a dropped crossfade claims no pair",
       {{"a", 0.0, 4.0}, {"b", 3.0, 5.0}, {"c", 20.0, 1.0}},
       {crossfade("x", "a", "missing", 0.5), crossfade("y", "a", "b", 0.5)},
       {crossfade("y", "a", "b", 0.5)}},
      {"a clip of another track", overlapping, {crossfade("x", "a", "other-track-clip", 0.5)}, {}},
      {"a clip joined to itself", overlapping, {crossfade("x", "a", "a", 0.5)}, {}},
      {"an entry without audio clips", {}, {crossfade("x", "a", "b", 0.5)}, {}},
      {"a later clip with the same id takes its place",
       {{"a", 0.0, 4.0}, {"b", 3.0, 5.0}, {"a", 10.0, 4.0}},
       {crossfade("x", "a", "b", 0.5)},
       {}},
      {"a NaN clip length is passed over in the minimum",
       {{"a", 0.0, kNaN}, {"b", 3.0, 5.0}},
       {crossfade("x", "a", "b", 9.0)},
       {crossfade("x", "a", "b", 5.0)}},
      {"a NaN start is passed over as well",
       {{"a", kNaN, 4.0}, {"b", 3.0, 5.0}},
       {crossfade("x", "a", "b", 7.0)},
       {crossfade("x", "a", "b", 5.0)}},
      {"NaN everywhere leaves no usable length",
       {{"a", kNaN, 4.0}, {"b", kNaN, 5.0}},
       {crossfade("x", "a", "b", 1.0)},
       {}},
  };
  // Each case gets a fresh model with one arrangement holding a single entry for track t1.
  for (const Case& c : cases) {
    ProjectModel model;
    model.arrangements.emplace_back();
    model.arrangements[0].clips_by_track = {crossfade_entry("t1", c.clips, c.given)};
    model.prune_audio_crossfades();
    EXPECT_EQ(model.arrangements[0].clips_by_track[0]->audio_crossfades, c.kept) << c.name;
  }
}

// Pruning must write to a copied record: changed entries get new records in model, while original
// keeps its old values and its shared records.
TEST(ProjectModelPruneAudioCrossfades, OtherHoldersKeepTheirEntries) {
  const std::vector<Span> overlapping{{"a", 0.0, 4.0}, {"b", 3.0, 5.0}};
  ProjectModel original;
  original.arrangements.resize(2);
  original.arrangements[0].clips_by_track = {
      crossfade_entry("t1", overlapping, {crossfade("x", "b", "a", 3.0)}),
      crossfade_entry("t2", overlapping, {crossfade("y", "a", "b", 0.5)}),
      crossfade_entry("t3", overlapping, {}),
  };
  original.arrangements[1].clips_by_track = {
      crossfade_entry("t1", overlapping, {crossfade("z", "a", "b", 0.0)}),
      crossfade_entry("t2", overlapping, {crossfade("n", "a", "b", kNaN)})};
  // Copying the model copies the SharedRecord handles, so both models start out holding the same
  // entry records.
  ProjectModel model = original;
  model.prune_audio_crossfades();

  const auto& entries = model.arrangements[0].clips_by_track;
  const auto& old_entries = original.arrangements[0].clips_by_track;
  // In entry t1, b is named left although a starts first, and the length of 3 exceeds the 1-beat
  // overlap, so the clips are swapped and the length is cut to 1.
  EXPECT_EQ(entries[0]->audio_crossfades,
            (std::vector<AudioClipCrossfade>{crossfade("x", "a", "b", 1.0)}));
  // A length of 0 becomes the full 1-beat overlap.
  EXPECT_EQ(model.arrangements[1].clips_by_track[0]->audio_crossfades,
            (std::vector<AudioClipCrossfade>{crossfade("z", "a", "b", 1.0)}));
  // The original's entries still show the values before pruning, which proves the pruning wrote to
  // a copy.
  EXPECT_EQ(old_entries[0]->audio_crossfades,
            (std::vector<AudioClipCrossfade>{crossfade("x", "b", "a", 3.0)}));
  EXPECT_EQ(original.arrangements[1].clips_by_track[0]->audio_crossfades,
            (std::vector<AudioClipCrossfade>{crossfade("z", "a", "b", 0.0)}));
  EXPECT_FALSE(entries[0].same_record(old_entries[0]));
  // A NaN length is a change: the entry is copied and the other holder keeps its NaN.
  const auto& nan_entry = model.arrangements[1].clips_by_track[1];
  const auto& old_nan_entry = original.arrangements[1].clips_by_track[1];
  EXPECT_FALSE(nan_entry.same_record(old_nan_entry));
  EXPECT_EQ(nan_entry->audio_crossfades.at(0).length_beats, 1.0);
  EXPECT_TRUE(std::isnan(old_nan_entry->audio_crossfades.at(0).length_beats));
  // Nothing to change, or no crossfades at all: still shared.
  EXPECT_TRUE(entries[1].same_record(old_entries[1]));
  EXPECT_TRUE(entries[2].same_record(old_entries[2]));
}

// A route survives only if its key names an audio track, instrument track, folder bus, return bus
// or "__master__", and its port is not blank.
TEST(ProjectModelPruneStaleOutputRoutes, KeepsRoutesOfStripsToNamedPorts) {
  ProjectModel model =
      model_with_tracks({audio_track("audio-1"), instrument_track("inst-1"), midi_track("midi-1")});
  model.folder_buses = {folder_bus("folder-1")};
  model.return_buses = {return_bus("return-1")};
  model.master_bus.id = "bus-master";
  model.mixer_routing.outputs = {
      {"__master__", "main"},  {"audio-1", "out-3-4"}, {"inst-1", " out-5 "}, {"folder-1", "out-7"},
      {"return-1", "out-9"},   {"midi-1", "out-1"},  // MIDI tracks have no strip
      {"bus-master", "out-1"},                       // the master bus goes by "__master__" only
      {"gone", "out-1"},                             // no strip
      {"", "out-1"},
  };
  // This copy keeps the same strips but gives each valid key a blank-looking port, to test which
  // characters count as white space.
  ProjectModel blank_ports = model;
  blank_ports.mixer_routing.outputs = {
      {"__master__", ""},           {"audio-1", "  "},      {"inst-1", "\t\n"},
      {"folder-1", "\u3000\u00A0"}, {"return-1", "\u200B"},  // a zero-width space is no white space
  };

  model.prune_stale_output_routes();
  // The port of inst-1 keeps its surrounding spaces: a port is checked for blankness but not
  // trimmed.
  EXPECT_EQ(model.mixer_routing.outputs, (std::map<std::string, std::string>{
                                             {"__master__", "main"},
                                             {"audio-1", "out-3-4"},
                                             {"folder-1", "out-7"},
                                             {"inst-1", " out-5 "},
                                             {"return-1", "out-9"},
                                         }));
  // Only the zero-width-space port survives. Plain spaces, tab, newline, U+3000 and U+00A0 all
  // count as blank.
  blank_ports.prune_stale_output_routes();
  EXPECT_EQ(blank_ports.mixer_routing.outputs,
            (std::map<std::string, std::string>{{"return-1", "\u200B"}}));
}

}  // namespace
}  // namespace korvanel::project
