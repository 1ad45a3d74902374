/*
 * Tests project_timing_differs, which compares a new project with the current one and says whether
 * the edit touches what playback timing and routing depend on. A table of single edits to one base
 * project lists the expected answer for each edit. Tempo and meter values, the arrangement, the
 * length, the signature, the track order and set, MIDI routing, plug-in chains, MIDI-track mute
 * and solo count as changes. Ids, names and audio-track mute do not. A missing current project
 * always counts as a change.
 */
#include "korvanel/runtime/session/project_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "project_builders.h"

namespace korvanel::runtime {
namespace {

using playback::testing::make_audio_track;
using playback::testing::make_instrument_track;
using playback::testing::make_midi_track;

// A plug-in entry with only its id set, which is enough for the chain comparisons.
project::TrackPlugin plugin(std::string id) {
  project::TrackPlugin plugin;
  plugin.id = std::move(id);
  return plugin;
}

// The track order is fixed: MIDI "m" at index 0, instrument "i" with effect "fx" at index 1, audio
// "a" at index 2. The `track<>` calls in the table depend on that order.
project::Project base() {
  playback::testing::ProjectBuilder builder;
  builder.model().length_bars = 8;
  builder.model().tempo_map = {{"t1", 0.0, 120.0, daw::TempoCurve::step}};
  builder.model().time_signature_map = {{"s1", 0, 4, 4}};
  project::InstrumentTrack instrument = make_instrument_track("i");
  instrument.effects.push_back(plugin("fx"));
  builder.add_track(make_midi_track("m")).add_track(instrument).add_track(make_audio_track("a"));
  return project::Project{builder.model(), {}};
}

template <typename Kind>
Kind& track(project::Project& project, std::size_t index) {
  return std::get<Kind>(project.model.tracks[index]);
}

TEST(ProjectTiming, WhatCountsAsAChange) {
  struct Row {
    const char* name;
    std::function<void(project::Project&)> edit;
    bool differs;
  };
  const std::vector<Row> rows{
      {"nothing", [](project::Project&) {}, false},
      {"tempo point id", [](project::Project& p) { p.model.tempo_map[0].id = "other"; }, false},
      {"track renamed", [](project::Project& p) { track<project::MidiTrack>(p, 0).name = "x"; },
       false},
      {"audio track muted",
       [](project::Project& p) { track<project::AudioTrack>(p, 2).mute = true; }, false},
      {"bpm by 0.001", [](project::Project& p) { p.model.bpm += 0.001f; }, true},
      {"tempo point bpm", [](project::Project& p) { p.model.tempo_map[0].bpm = 121.0; }, true},
      {"tempo point NaN",
       [](project::Project& p) {
         // A NaN tempo is expected to count as a change, not to compare equal.
         p.model.tempo_map[0].bpm = std::numeric_limits<double>::quiet_NaN();
       },
       true},
      {"tempo curve",
       [](project::Project& p) { p.model.tempo_map[0].curve = daw::TempoCurve::linear; }, true},
      {"tempo point added",
       [](project::Project& p) {
         // A second tempo point at beat 4 is added. The curve is value-initialised.
         p.model.tempo_map.push_back({"t2", 4.0, 90.0, {}});
       },
       true},
      {"meter point", [](project::Project& p) { p.model.time_signature_map[0].numerator = 3; },
       true},
      {"meter point id", [](project::Project& p) { p.model.time_signature_map[0].id = "x"; },
       false},
      {"arrangement", [](project::Project& p) { p.model.active_arrangement_id = "other"; }, true},
      {"length", [](project::Project& p) { p.model.length_bars = 9; }, true},
      {"signature", [](project::Project& p) { p.model.time_signature.denominator = 8; }, true},
      {"tracks reordered",
       [](project::Project& p) { std::swap(p.model.tracks[0], p.model.tracks[2]); }, true},
      {"track removed", [](project::Project& p) { p.model.tracks.pop_back(); }, true},
      {"MIDI output",
       [](project::Project& p) { track<project::MidiTrack>(p, 0).midi_output = "b"; }, true},
      {"MIDI channel",
       [](project::Project& p) { track<project::MidiTrack>(p, 0).midi_channel = 3; }, true},
      {"MIDI mute", [](project::Project& p) { track<project::MidiTrack>(p, 0).mute = true; }, true},
      {"instrument plug-in",
       [](project::Project& p) { track<project::InstrumentTrack>(p, 1).instrument->id = "other"; },
       true},
      {"effect chain",
       [](project::Project& p) { track<project::InstrumentTrack>(p, 1).effects.clear(); }, true},
      {"MIDI processor",
       [](project::Project& p) {
         track<project::InstrumentTrack>(p, 1).midi_processors.push_back(plugin("mp"));
       },
       true},
      {"instrument solo",
       [](project::Project& p) { track<project::InstrumentTrack>(p, 1).solo = true; }, true},
      {"audio solo", [](project::Project& p) { track<project::AudioTrack>(p, 2).solo = true; },
       true},
  };
  const project::Project current = base();
  // Each row edits a fresh base project, so no edit carries over into the next row.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    project::Project next = base();
    row.edit(next);
    EXPECT_EQ(project_timing_differs(&current, next), row.differs);
  }
  // A null current project is treated as a change against any next project.
  EXPECT_TRUE(project_timing_differs(nullptr, current));
}

TEST(ProjectTiming, BpmWithinSinglePrecisionIsTheSame) {
  project::Project current = base();
  current.model.bpm = 0.5f;
  project::Project next = current;
  // The next float above 0.5, one step away. That small a move in bpm is expected not to count as
  // a change.
  next.model.bpm = std::nextafter(0.5f, 1.0f);  // 6e-8 apart
  EXPECT_FALSE(project_timing_differs(&current, next));
}

}  // namespace
}  // namespace korvanel::runtime
