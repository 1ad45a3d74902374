/*
 * Checks the three helpers the playback compiler is given a project through: the view of a model,
 * the table of instruments and the tempo map. The view must point into the model's own vectors and
 * strings, and its scale root falls back to 0 without a scale. The instrument table keeps only
 * instrument tracks whose instrument slot is filled, keyed by track id, and its value is the
 * runtime id made from the plug-in instance's id. The tempo map uses the tempo points when there
 * are any, else the bpm alone.
 */
#include "korvanel/playback/playback_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daw/core/runtime_id.h"
#include "daw/core/tempo_map.h"
#include "korvanel/project/project.h"
#include "korvanel/project/track.h"
#include "project_builders.h"

namespace korvanel::playback {
namespace {

using testing::make_audio_track;
using testing::make_instrument_track;
using testing::make_midi_track;

project::Arrangement arrangement(std::string id) {
  project::Arrangement result;
  result.id = std::move(id);
  return result;
}

// An instrument track with plug-ins in its other slots too, which are not the instrument.
project::InstrumentTrack instrument_track(std::string id,
                                          std::optional<std::string> instrument_id) {
  project::InstrumentTrack track = make_instrument_track(std::move(id), std::move(instrument_id));
  // The extra effect and MIDI-processor plug-ins give each track ids that must not end up in the
  // instrument table; only the instrument slot counts.
  track.effects.emplace_back().id = track.id + "-fx";
  track.midi_processors.emplace_back().id = track.id + "-arp";
  return track;
}

TEST(ProjectPlaybackViewTest, RefersToTheModelsOwnStorage) {
  project::ProjectModel model;
  model.tracks.push_back(make_midi_track("midi-1"));
  model.tracks.push_back(instrument_track("inst-1", "synth"));
  model.arrangements.push_back(arrangement("arr-a"));
  model.arrangements.push_back(arrangement("arr-b"));
  model.active_arrangement_id = "arr-b";
  model.chord_events.push_back({"c-1", 4.0, daw::Chord{7, daw::ChordQuality::maj, std::nullopt}});

  const ProjectPlaybackView view = ProjectPlaybackView::of(model);
  // Equal data pointers show the view reads the model's vectors in place, so the view is only
  // usable while the model lives unchanged.
  EXPECT_EQ(view.tracks.data(), model.tracks.data());
  EXPECT_EQ(view.tracks.size(), 2u);
  EXPECT_EQ(view.arrangements.data(), model.arrangements.data());
  EXPECT_EQ(view.arrangements.size(), 2u);
  EXPECT_EQ(view.active_arrangement_id, "arr-b");
  // Comparing the buffers, not only the text, shows the active id is borrowed too.
  EXPECT_EQ(view.active_arrangement_id.data(), model.active_arrangement_id.data());
  EXPECT_EQ(view.chord_events.data(), model.chord_events.data());
  EXPECT_EQ(view.chord_events.size(), 1u);
}

TEST(ProjectPlaybackViewTest, TheScaleRootIsZeroWithoutAScale) {
  project::ProjectModel model;
  EXPECT_EQ(ProjectPlaybackView::of(model).scale_root, 0);
  // With a scale, its root (9 here) is taken as it is.
  model.scale = project::ProjectScale{9, "aeolian"};
  EXPECT_EQ(ProjectPlaybackView::of(model).scale_root, 9);
}

TEST(InstrumentTableTest, HoldsInstrumentTracksWithAnInstrumentOnly) {
  std::vector<project::Track> tracks;
  tracks.push_back(make_midi_track("midi-1"));
  tracks.push_back(make_audio_track("audio-1"));
  tracks.push_back(instrument_track("empty", std::nullopt));
  tracks.push_back(instrument_track("lead", "lead-synth"));
  tracks.push_back(instrument_track("pad", "pad-synth"));

  const InstrumentTable table = instrument_table_of(tracks);
  // The MIDI track, the audio track and the instrument track with an empty slot drop out, leaving
  // "lead" and "pad".
  ASSERT_EQ(table.size(), 2u);
  // The plug-in instance's id names the runtime node, not the track's id.
  EXPECT_EQ(table.at("lead"), daw::runtime_id_from_str("lead-synth"));
  EXPECT_EQ(table.at("pad"), daw::runtime_id_from_str("pad-synth"));
  EXPECT_NE(table.at("lead"), daw::runtime_id_from_str("lead"));
  EXPECT_TRUE(instrument_table_of({}).empty());
}

TEST(TempoMapOfTest, TempoPointsWinOverTheBpm) {
  project::ProjectModel model;
  model.bpm = 90.0f;
  // The bpm of 90 plays no part once tempo points exist.
  model.tempo_map = {{"t-0", 0.0, 120.0}, {"t-1", 4.0, 60.0}};
  const daw::TempoMap map = tempo_map_of(model);
  // Four quarters at 120 bpm, then one at 60 bpm.
  EXPECT_EQ(map.quarters_to_samples(4.0, 48000), 96'000u);
  // 96000 samples for the first four quarters, plus one quarter at 60 bpm (48000) gives 144000.
  EXPECT_EQ(map.quarters_to_samples(5.0, 48000), 144'000u);
}

TEST(TempoMapOfTest, TheBpmAloneGivesAConstantTempo) {
  project::ProjectModel model;
  model.bpm = 90.0f;
  const daw::TempoMap map = tempo_map_of(model);
  EXPECT_TRUE(map.is_constant());
  // At 90 bpm a quarter lasts 32000 samples, so three quarters last 96000.
  EXPECT_EQ(map.quarters_to_samples(3.0, 48000), 96'000u);
  EXPECT_EQ(map, daw::TempoMap::constant(90.0));
}

}  // namespace
}  // namespace korvanel::playback
