// A project that uses every record of the document, read from a hand-written file
// (tests/data/project_full.json), written pretty and compared byte for byte with its pinned
// written form (tests/data/project_full.pretty.json). The file is already in loaded form: the
// load normalizers leave it as it is.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <variant>

#include "daw/core/json/io.h"
#include "korvanel/project/project.h"
#include "korvanel/project/render_contract_version.h"
#include "normalization_test_support.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

using daw::json::ReadMode;
using record_tests::kBothModes;
using record_tests::read_data_file;
using record_tests::read_in;

// Reads the fixture in buffered mode. A failed read is recorded as a test failure and returns a
// default Project, so the caller fails on its own comparisons instead of dereferencing an empty
// result.
Project read_fixture() {
  const auto project = read_in<Project>(ReadMode::buffered, read_data_file("project_full.json"));
  EXPECT_TRUE(project) << project.error();
  return project ? *project : Project{};
}

// The comparison is byte for byte, so any change to key order, number formatting or indentation in
// a written record shows up here and needs project_full.pretty.json updated.
TEST(ProjectFixtureTest, WritesThePinnedPrettyDocument) {
  const std::string pretty = daw::json::to_pretty(read_fixture());
  EXPECT_EQ(pretty, read_data_file("project_full.pretty.json"));
  // The root key that neither half names is gone.
  EXPECT_EQ(pretty.find("unknownRootKey"), std::string::npos);
}

// The pinned file must read to the same Project in both modes and write back unchanged, which
// makes it a fixed point of reading followed by writing.
TEST(ProjectFixtureTest, ThePinnedDocumentReadsBackEqual) {
  const Project project = read_fixture();
  const std::string golden = read_data_file("project_full.pretty.json");
  for (const ReadMode mode : kBothModes) {
    const auto back = read_in<Project>(mode, golden);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, project);
    EXPECT_EQ(daw::json::to_pretty(*back), golden);
  }
}

// The compact form must read back to the same project in both modes, just as the pretty form does.
TEST(ProjectFixtureTest, CompactFormReadsBackEqualWithTheSameKeys) {
  const Project project = read_fixture();
  const std::string compact = daw::json::to_compact(project);
  for (const ReadMode mode : kBothModes) {
    const auto back = read_in<Project>(mode, compact);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, project);
  }
  // The pretty form is the compact one with layout added and nothing else.
  const auto pretty = daw::json::Document::parse(daw::json::to_pretty(project));
  // Parsing the pretty output and rewriting it with the plain Writer strips the layout. Equality
  // with to_compact shows that the two outputs differ only in whitespace, not in keys, order or
  // number text.
  ASSERT_TRUE(pretty);
  std::string relaid;
  daw::json::Writer writer(relaid);
  daw::json::write_value(writer, pretty->root());
  EXPECT_EQ(relaid, compact);
}

// These counts and presence checks tie the test to the fixture's contents, so dropping a record
// kind from project_full.json or changing a count must be mirrored here. The track at index 2 is
// not type-checked.
TEST(ProjectFixtureTest, CoversEveryKindOfRecord) {
  const Project project = read_fixture();
  const ProjectModel& model = project.model;
  ASSERT_EQ(model.tracks.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<MidiTrack>(model.tracks[0]));
  EXPECT_TRUE(std::holds_alternative<AudioTrack>(model.tracks[1]));
  EXPECT_TRUE(std::holds_alternative<InstrumentTrack>(model.tracks[3]));
  const auto& midi = std::get<MidiTrack>(model.tracks[0]);
  EXPECT_EQ(midi.key_labels.size(), 3u);
  EXPECT_FALSE(midi.cc_lanes.empty());
  EXPECT_FALSE(midi.take_lanes.empty());
  const auto& audio = std::get<AudioTrack>(model.tracks[1]);
  EXPECT_TRUE(audio.mixer_input.has_value());
  EXPECT_FALSE(audio.effects.empty());
  const auto& instrument = std::get<InstrumentTrack>(model.tracks[3]);
  EXPECT_TRUE(instrument.instrument.has_value());
  EXPECT_FALSE(instrument.midi_processors.empty());
  EXPECT_FALSE(instrument.effects.empty());
  EXPECT_EQ(model.folder_buses.size(), 2u);
  EXPECT_EQ(model.return_buses.size(), 2u);
  EXPECT_FALSE(model.master_bus.effects.empty());
  EXPECT_FALSE(model.master_bus.sends.empty());
  ASSERT_EQ(model.arrangements.size(), 2u);
  // The entries are SharedRecord handles, so their fields are reached through ->.
  const auto& entries = model.arrangements[0].clips_by_track;
  ASSERT_EQ(entries.size(), 4u);
  const MidiClip& rendered = *entries[0]->midi_clips.at(0);
  EXPECT_TRUE(rendered.rendered_notes.has_value());
  EXPECT_TRUE(rendered.rendered_cc_lanes.has_value());
  EXPECT_TRUE(rendered.render_snapshot.has_value());
  EXPECT_FALSE(rendered.cc_lanes.empty());
  const AudioClip& warped = entries[1]->audio_clips.at(0);
  EXPECT_TRUE(warped.warp.has_value() && warped.warp->markers.has_value());
  EXPECT_TRUE(warped.gain_envelope.has_value());
  EXPECT_TRUE(warped.fade_in_samples.has_value() && warped.fade_out_samples.has_value());
  EXPECT_EQ(entries[1]->audio_crossfades.size(), 1u);
  // Seven automation clips are spread over the second, third and fourth entries; the first entry
  // is not counted.
  EXPECT_EQ(entries[1]->automation_clips.size() + entries[2]->automation_clips.size() +
                entries[3]->automation_clips.size(),
            7u);
  EXPECT_EQ(model.tempo_map.size(), 3u);
  EXPECT_EQ(model.time_signature_map.size(), 2u);
  EXPECT_EQ(model.chord_events.size(), 3u);
  EXPECT_TRUE(model.scale.has_value());
  EXPECT_EQ(model.midi_mappings.size(), 3u);
  EXPECT_FALSE(project.extras.macros.empty());
  EXPECT_FALSE(project.extras.track_groups.empty());
  EXPECT_FALSE(project.extras.loaded_libs.empty());
  EXPECT_TRUE(project.extras.quantize_settings.has_value());
  EXPECT_TRUE(project.extras.notes.has_value());
  ASSERT_EQ(project.extras.ara_extension_bindings.size(), 1u);
  EXPECT_TRUE(project.extras.ara_extension_bindings[0].document_archive.has_value());
}

// The fixture must already be in loaded form. The loader's normalizers, settling the render
// contract versions, and the reference and routing checks must all leave it unchanged and report
// no errors.
TEST(ProjectFixtureTest, LoadingChangesNothing) {
  const Project project = read_fixture();
  // normalized_as_loaded takes the model by value, so project.model stays exactly as read for the
  // comparisons below.
  ProjectModel model = normalization_tests::normalized_as_loaded(project.model);
  EXPECT_EQ(model, project.model);
  // A clean document keeps sharing its clip lists: no warp or crossfade looked changed.
  for (std::size_t a = 0; a < model.arrangements.size(); ++a) {
    const auto& entries = model.arrangements[a].clips_by_track;
    for (std::size_t e = 0; e < entries.size(); ++e) {
      EXPECT_TRUE(entries[e].same_record(project.model.arrangements[a].clips_by_track[e]))
          << a << "/" << e;
    }
  }
  // For this fixture at its own format version the call must return true, and the next check shows
  // it leaves the model unchanged.
  EXPECT_TRUE(settle_render_contract_versions(model.arrangements, project.extras.format_version));
  EXPECT_EQ(model, project.model);
  EXPECT_TRUE(model.mixer_input_reference_errors().empty());
  EXPECT_TRUE(model.routing_errors().empty());

  // The raw file is parsed again because repair_render_contract_versions works on the JSON tree
  // instead of the model; its result must be 0 for the fixture.
  auto document = daw::json::Document::parse(read_data_file("project_full.json"));
  ASSERT_TRUE(document);
  EXPECT_EQ(repair_render_contract_versions(*document), 0u);
}

}  // namespace
}  // namespace korvanel::project
