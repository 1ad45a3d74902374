/*
 * Exercises the normalization run on loaded projects and the full load of document text into a
 * project model. Some tests build a Project in memory and call normalize_loaded_project. Others
 * read a data file through load_project_document. Results are compared field by field, as whole
 * projects, or as re-serialized text. A loaded project's own pretty text must load to an equal
 * project, and the shared fixture must write back its exact bytes.
 */
#include "korvanel/persistence/load_normalization.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "daw/core/json/io.h"
#include "korvanel/persistence/point_ids.h"
#include "korvanel/persistence/project_load.h"

namespace korvanel::persistence {
namespace {

using project::ChordEvent;
using project::Project;
using project::TempoPoint;

std::string read_data_file(const std::string& name) {
  // Binary mode keeps the bytes as stored, which the byte-for-byte comparison relies on. A file
  // that cannot be opened yields an empty string, not an error.
  std::ifstream file(std::string(KORVANEL_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A whole load of a document's text, its project only.
daw::Result<Project> read_project_document(std::string text) {
  // Default options; on failure only the error is passed on.
  auto loaded = load_project_document(std::move(text), {});
  if (!loaded) return daw::fail(loaded.error());
  return std::move(loaded->project);
}

ChordEvent chord(std::string id, double start, std::uint8_t root) {
  // A major chord on the given root, with its last field left empty.
  return ChordEvent{std::move(id), start, daw::Chord{root, daw::ChordQuality::maj, std::nullopt}};
}

TEST(NormalizeLoadedProjectTest, PointIdsAreMadeUniqueBeforeTheMapsAreRebuilt) {
  Project project;
  // Set to a tempo no point has, so the check below shows bpm is taken from the map.
  project.model.bpm = 90.0f;
  project.model.tempo_map = {TempoPoint{"t", 4.0, 140.0}, TempoPoint{"t", 0.0, 100.0}};
  normalize_loaded_project(project);
  // The map normalizer would name a repeated id after itself; the stable id shows it came
  // first, given at the point's position in the document.
  const std::vector<TempoPoint> expected = {
      TempoPoint{stable_point_id("tempoMap", 1, 0), 0.0, 100.0}, TempoPoint{"t", 4.0, 140.0}};
  EXPECT_EQ(project.model.tempo_map, expected);
  // bpm 90 is overwritten with 100, the tempo of the first point after sorting.
  EXPECT_EQ(project.model.bpm, 100.0f);
}

// Events are sorted by start. c1 and c3 share beat 4.0, and c3, later in the list, is the one
// kept.
TEST(NormalizeLoadedProjectTest, ChordEventsAreSortedAndTheLaterDuplicateWins) {
  Project project;
  project.model.chord_events = {chord("c1", 4.0, 0), chord("c2", 0.0, 9), chord("c3", 4.0, 7),
                                chord("c4", 2.0, 5)};
  normalize_loaded_project(project);
  const std::vector<ChordEvent> expected = {chord("c2", 0.0, 9), chord("c4", 2.0, 5),
                                            chord("c3", 4.0, 7)};
  EXPECT_EQ(project.model.chord_events, expected);
}

// An already-normalized default comes out equal. same_record shows the clip entries are not
// rebuilt: the copy taken first and the normalized project still share each record.
TEST(NormalizeLoadedProjectTest, DefaultProjectIsAlreadyNormalizedAndKeepsItsEntriesShared) {
  Project project;
  project.model = project::ProjectModel::new_default();
  const Project before = project;
  normalize_loaded_project(project);
  EXPECT_EQ(project, before);
  const auto& entries = project.model.arrangements.at(0).clips_by_track;
  const auto& old_entries = before.model.arrangements.at(0).clips_by_track;
  ASSERT_EQ(entries.size(), old_entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_TRUE(entries[i].same_record(old_entries[i])) << i;
  }
}

// Each check pins a value the loader keeps, fills in or repairs: a renamed duplicate tempo id, a
// time signature taken from its map, two remaining chords, the master's output routing, a render
// contract version on the MIDI clip, and warp set to off.
TEST(ReadProjectDocumentTest, ReadsRepairsAndNormalizesASmallDocument) {
  const std::string text = read_data_file("small_project.json");
  auto read = read_project_document(text);
  ASSERT_TRUE(read) << read.error();
  const project::ProjectModel& model = read->model;

  EXPECT_EQ(read->extras.id, "0f8e2a64-3c1b-4d7e-9a55-6b2c1d0e9f47");
  EXPECT_EQ(model.tempo_map,
            (std::vector<TempoPoint>{TempoPoint{stable_point_id("tempoMap", 1, 0), 0.0, 100.0},
                                     TempoPoint{"t", 4.0, 140.0}}));
  EXPECT_EQ(model.bpm, 100.0f);
  EXPECT_EQ(model.time_signature_map, (std::vector<project::TimeSignaturePoint>{
                                          {stable_point_id("timeSignatureMap", 0, 0), 0, 3, 4}}));
  EXPECT_EQ(model.time_signature, (project::TimeSignature{3, 4}));
  ASSERT_EQ(model.chord_events.size(), 2u);
  EXPECT_EQ(model.chord_events[0].id, "c2");
  EXPECT_EQ(model.chord_events[1].id, "c3");
  EXPECT_EQ(model.mixer_routing.outputs,
            (std::map<std::string, std::string>{{"__master__", "main"}}));

  const project::ArrangementClipsForTrack& entry = *model.arrangements.at(0).clips_by_track.at(0);
  ASSERT_EQ(entry.midi_clips.size(), 1u);
  EXPECT_EQ(entry.midi_clips[0]->render_contract_version, 1);
  const project::AudioClip& clip = entry.audio_clips.at(0);
  ASSERT_TRUE(clip.gain_envelope.has_value());
  // Envelope point ids derive from the clip id "a1" and each point's index.
  EXPECT_EQ(clip.gain_envelope->at(0).id, stable_point_id("a1", 0, 0));
  EXPECT_EQ(clip.gain_envelope->at(1).id, stable_point_id("a1", 1, 0));
  ASSERT_TRUE(clip.warp.has_value());
  EXPECT_EQ(clip.warp->mode, project::WarpMode::off);
  EXPECT_TRUE(entry.audio_crossfades.empty());

  // Loading the same text again, or the loaded project's own text, gives the same project.
  auto again = read_project_document(text);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *read);
  auto reloaded = read_project_document(daw::json::to_pretty(*read));
  ASSERT_TRUE(reloaded) << reloaded.error();
  EXPECT_EQ(*reloaded, *read);
}

// The model library's fixture holds every track, bus and clip kind in loaded form; the whole
// load path must give back exactly the bytes it read.
TEST(ReadProjectDocumentTest, FullFixtureLoadsAndWritesBackByteForByte) {
  const std::string golden =
      read_data_file("../../../../protocol/project/tests/data/project_full.pretty.json");
  // An empty read means the relative path did not resolve, since read_data_file reports no
  // failure.
  ASSERT_FALSE(golden.empty());
  const auto project = read_project_document(golden);
  ASSERT_TRUE(project) << project.error();
  EXPECT_EQ(daw::json::to_pretty(*project), golden);
}

// In format 15, a MIDI clip with a "code" field is given render contract version 1, and one
// without keeps none.
TEST(ReadProjectDocumentTest, OlderFormatsGiveRenderedClipsAVersion) {
  const std::string text =
      R"({"formatVersion":15,"name":"Old","bpm":120,"lengthBars":4,)"
      R"("timeSignature":{"numerator":4,"denominator":4},"tracks":[],"mixerRouting":{},)"
      R"("arrangements":[{"id":"a","name":"A","kind":"main","clipsByTrack":[{"trackId":"t",)"
      R"("midiClips":[{"id":"m1","startBeat":0,"lengthBeats":1,"notes":[],"code":"x"},)"
      R"({"id":"m2","startBeat":0,"lengthBeats":1,"notes":[]}]}]}]})";
  auto read = read_project_document(text);
  ASSERT_TRUE(read) << read.error();
  const auto& clips = read->model.arrangements.at(0).clips_by_track.at(0)->midi_clips;
  EXPECT_EQ(clips.at(0)->render_contract_version, 1);
  EXPECT_FALSE(clips.at(1)->render_contract_version.has_value());
}

// Refusals come back as text. A parse failure carries the JSON parser's own message, and a missing
// name or formatVersion is named. The version reader's fallback of 1 does not make formatVersion
// optional.
TEST(ReadProjectDocumentTest, RefusalTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"{", daw::json::Document::parse("{").error()},
      // Without an object root there is no version: version 1, whose migration needs an object.
      {"[20]", "project document root must be a JSON object"},
      {R"({"formatVersion":20})", "missing field `name`"},
      {R"({"name":"x"})", "missing field `formatVersion`"},
  };
  for (const Case& c : cases) {
    auto read = read_project_document(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace korvanel::persistence
