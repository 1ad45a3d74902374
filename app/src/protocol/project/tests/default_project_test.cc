/*
 * Tests pin the project that new_default_project builds: its compact and pretty text, its fixed
 * field values, its track and arrangement layout, and that it reads back equal and is already
 * normalized. The helpers replace_id and without_random_ids swap each freshly generated id for a
 * placeholder. This lets the written text be compared byte for byte against kDefaultCompact and a
 * data file. is_uuid_v4 checks the shape of those ids. The last tests cover the smaller builders
 * on their own: new_clips_by_track, new_default_track, default_master_bus and
 * default_mixer_routing_outputs.
 */
#include "korvanel/project/default_project.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daw/core/json/io.h"
#include "normalization_test_support.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

using daw::json::ReadMode;
using record_tests::expect_round_trip;
using record_tests::kBothModes;
using record_tests::read_data_file;
using record_tests::read_in;

// The compact default project with the project id and the two map point ids masked. Track ids, the
// arrangement id and the master bus id are fixed, so they stay literal. The instrument track
// carries no midi keys, and each clipsByTrack entry holds only its trackId.
constexpr std::string_view kDefaultCompact =
    R"({"formatVersion":20,"id":"<project-id>","name":"Untitled","bpm":120.0,"lengthBars":32,)"
    R"("timeSignature":{"numerator":4,"denominator":4},)"
    R"("tempoMap":[{"id":"<tempo-point-id>","beat":0.0,"bpm":120.0}],)"
    R"("timeSignatureMap":[{"id":"<time-signature-point-id>","bar":0,"numerator":4,)"
    R"("denominator":4}],"tracks":[)"
    R"({"trackKind":"midi","id":"track-1","name":"Track 1","color":"#4f8cff","soloSafe":false,)"
    R"("midiChannel":0,"midiOutput":null,"midiInput":null,"midiInputChannel":null,)"
    R"("armed":false,"mute":false,"solo":false,"thumbnail":null,"keyLabels":{},)"
    R"("initialProgram":null,"gainDb":0.0,"pan":0.0},)"
    R"({"trackKind":"midi","id":"track-2","name":"Track 2","color":"#ff7a59","soloSafe":false,)"
    R"("midiChannel":1,"midiOutput":null,"midiInput":null,"midiInputChannel":null,)"
    R"("armed":false,"mute":false,"solo":false,"thumbnail":null,"keyLabels":{},)"
    R"("initialProgram":null,"gainDb":0.0,"pan":0.0},)"
    R"({"trackKind":"instrument","id":"track-3","name":"Instrument","color":"#7ad17a",)"
    R"("soloSafe":false,"armed":false,"mute":false,"solo":false,"gainDb":0.0,"pan":0.0,)"
    R"("initialProgram":null}],)"
    R"("loadedLibs":[],"disabledFactoryLibs":[],"mixerRouting":{"outputs":{"__master__":"main"}},)"
    R"("arrangements":[{"id":"arr-main","name":"Main","kind":"main","clipsByTrack":[)"
    R"({"trackId":"track-1"},{"trackId":"track-2"},{"trackId":"track-3"}]}],)"
    R"("activeArrangementId":"arr-main","masterBus":{"id":"__master__","name":"Master",)"
    R"("color":"#888888","role":{"kind":"master"},"gainDb":0.0,"pan":0.0,"mute":false,)"
    R"("solo":false}})";

// Replaces the one occurrence of `id` in `text` (quoted) with a fixed placeholder.
void replace_id(std::string& text, const std::string& id, std::string_view placeholder) {
  // Matching the id together with its quotes keeps it from matching inside a longer string value.
  const std::string quoted = "\"" + id + "\"";
  const std::size_t at = text.find(quoted);
  // A fatal assertion here leaves only this helper, so the caller goes on with the text unchanged
  // and the later comparison fails as well.
  ASSERT_NE(at, std::string::npos) << id;
  text.replace(at, quoted.size(), "\"" + std::string(placeholder) + "\"");
  // Searching again after the replace proves the id was written exactly once. For example, a tempo
  // point id also written into another field fails here.
  EXPECT_EQ(text.find(quoted), std::string::npos) << id << " written twice";
}

// The written project with its three random ids replaced by placeholders.
std::string without_random_ids(std::string text, const Project& project) {
  // These three ids are the only values that differ from call to call, so they are the only parts
  // masked.
  replace_id(text, project.extras.id, "<project-id>");
  replace_id(text, project.model.tempo_map.at(0).id, "<tempo-point-id>");
  replace_id(text, project.model.time_signature_map.at(0).id, "<time-signature-point-id>");
  return text;
}

// Accepts only the lowercase 8-4-4-4-12 layout: 36 characters, hyphens at positions 8, 13, 18 and
// 23, and lowercase hex digits everywhere else. An uppercase digit fails.
bool is_uuid_v4(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // The version digit at index 14 must be 4, and the variant digit at index 19 must be one of 8,
  // 9, a or b.
  return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

// Both layouts are written from the same instance, so the same three ids are masked in each. The
// pretty form must match default_project.pretty.json exactly.
TEST(DefaultProjectTest, WritesThePinnedDocumentInBothLayouts) {
  const Project project = new_default_project();
  EXPECT_EQ(without_random_ids(daw::json::to_compact(project), project), kDefaultCompact);
  EXPECT_EQ(without_random_ids(daw::json::to_pretty(project), project),
            read_data_file("default_project.pretty.json"));
}

TEST(DefaultProjectTest, TwoCallsDifferOnlyInTheThreeFreshIds) {
  const Project first = new_default_project();
  Project second = new_default_project();
  // Six ids from two calls. Each must have the v4 shape and differ from every id before it; the
  // inner loop over j < i checks each pair once.
  const std::string ids[] = {
      first.extras.id,  first.model.tempo_map[0].id,  first.model.time_signature_map[0].id,
      second.extras.id, second.model.tempo_map[0].id, second.model.time_signature_map[0].id};
  for (std::size_t i = 0; i < std::size(ids); ++i) {
    EXPECT_TRUE(is_uuid_v4(ids[i])) << ids[i];
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_NE(ids[i], ids[j]);
  }
  // The projects differ before the ids are copied, so the ids take part in Project equality. Once
  // the three ids are copied over, they are equal, which shows nothing else varies between calls.
  EXPECT_NE(first, second);
  second.extras.id = first.extras.id;
  second.model.tempo_map[0].id = first.model.tempo_map[0].id;
  second.model.time_signature_map[0].id = first.model.time_signature_map[0].id;
  EXPECT_EQ(first, second);
}

TEST(DefaultProjectTest, ReadsBackEqualFromBothLayouts) {
  const Project project = new_default_project();
  // Beyond the shared round-trip check, each read mode must give back a project that rewrites to
  // the very same compact bytes.
  expect_round_trip(project);
  const std::string compact = daw::json::to_compact(project);
  for (const ReadMode mode : kBothModes) {
    const auto back = read_in<Project>(mode, compact);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(daw::json::to_compact(*back), compact);
  }
}

TEST(DefaultProjectTest, HoldsTheFixedValues) {
  const Project project = new_default_project();
  const ProjectModel& model = project.model;
  EXPECT_EQ(project.extras.format_version, 20u);
  // A default-constructed extras with only the id copied in, so every other extras field must keep
  // its default value.
  KorvanelProjectExtras expected_extras;
  expected_extras.id = project.extras.id;
  EXPECT_EQ(project.extras, expected_extras);
  EXPECT_EQ(model.bpm, 120.0f);
  EXPECT_EQ(model.tempo_map.size(), 1u);
  EXPECT_EQ(model.tempo_map[0].bpm, 120.0);
  EXPECT_EQ(model.tempo_map[0].beat, 0.0);
  // The tempo point's curve is not present in the pinned text, so its value is checked here
  // directly.
  EXPECT_EQ(model.tempo_map[0].curve, TempoCurve::step);
  EXPECT_EQ(model.time_signature_map.size(), 1u);
  EXPECT_EQ(model.active_arrangement_id, "arr-main");
  EXPECT_EQ(model.master_bus, default_master_bus());
  EXPECT_EQ(model.mixer_routing.outputs, default_mixer_routing_outputs());
}

TEST(DefaultProjectTest, MidiTracksUseChannelsZeroAndOneAndTheInstrumentTrackHasNone) {
  const Project project = new_default_project();
  const auto& tracks = project.model.tracks;
  ASSERT_EQ(tracks.size(), 3u);
  ASSERT_TRUE(std::holds_alternative<MidiTrack>(tracks[0]));
  ASSERT_TRUE(std::holds_alternative<MidiTrack>(tracks[1]));
  ASSERT_TRUE(std::holds_alternative<InstrumentTrack>(tracks[2]));
  EXPECT_EQ(std::get<MidiTrack>(tracks[0]).midi_channel, 0u);
  EXPECT_EQ(std::get<MidiTrack>(tracks[1]).midi_channel, 1u);
  const InstrumentTrack& instrument = std::get<InstrumentTrack>(tracks[2]);
  EXPECT_FALSE(instrument.instrument.has_value());
  EXPECT_FALSE(instrument.mixer_input.has_value());
  // Writing the track variant on its own shows that the instrument alternative emits no
  // midiChannel key at all.
  EXPECT_EQ(daw::json::to_compact(tracks[2]).find("midiChannel"), std::string::npos);
}

TEST(DefaultProjectTest, ClipListsFollowTheTrackOrderAndShareNothing) {
  const Project project = new_default_project();
  ASSERT_EQ(project.model.arrangements.size(), 1u);
  const Arrangement& arrangement = project.model.arrangements[0];
  EXPECT_EQ(arrangement.id, "arr-main");
  EXPECT_EQ(arrangement.name, "Main");
  EXPECT_EQ(arrangement.kind, ArrangementKind::main);
  EXPECT_FALSE(arrangement.loop_range.has_value());
  EXPECT_FALSE(arrangement.length_bars.has_value());
  const auto& entries = arrangement.clips_by_track;
  ASSERT_EQ(entries.size(), 3u);
  const char* const ids[] = {"track-1", "track-2", "track-3"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Entries follow the track order, and each equals an empty clip list that carries only its
    // track id.
    EXPECT_EQ(entries[i]->track_id, ids[i]);
    ArrangementClipsForTrack empty;
    empty.track_id = ids[i];
    EXPECT_EQ(*entries[i], empty);
    // is_unique shows that no other handle holds this entry's record.
    EXPECT_TRUE(entries[i].is_unique());
  }
  // A second project's entries are records of their own too.
  const Project other = new_default_project();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // same_record compares identity, not value: entries that are equal by value in two projects
    // are still separate records.
    EXPECT_FALSE(entries[i].same_record(other.model.arrangements[0].clips_by_track[i]));
  }
}

TEST(NewClipsByTrackTest, MakesOneOwnEntryPerTrackInTrackOrder) {
  AudioTrack audio;
  audio.id = "b";
  std::vector<Track> tracks;
  tracks.emplace_back(audio);
  // A MidiTrack on channel 3 stored as a Track alternative. Only its id matters for the clip
  // lists.
  tracks.emplace_back(new_default_track("a", "A", "#000", 3));
  tracks.emplace_back(audio);  // repeated ids get an entry each
  auto entries = new_clips_by_track(tracks);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]->track_id, "b");
  EXPECT_EQ(entries[1]->track_id, "a");
  EXPECT_EQ(entries[2]->track_id, "b");
  EXPECT_FALSE(entries[0].same_record(entries[2]));
  // Adding a clip through entry 0 leaves entry 2 empty, so two entries for the same track id share
  // no storage.
  entries[0].mutate().audio_clips.emplace_back();
  EXPECT_TRUE(entries[2]->audio_clips.empty());
  // An empty track list gives an empty list of entries.
  EXPECT_TRUE(new_clips_by_track({}).empty());
}

TEST(NewDefaultTrackTest, SetsTheGivenValuesAndLeavesEverythingElseNeutral) {
  const MidiTrack track = new_default_track("t-9", "Bass", "#010203", 15);
  // The given id, name, color and channel 15 are written, and every other written key keeps its
  // neutral default.
  EXPECT_EQ(daw::json::to_compact(Track(track)),
            R"({"trackKind":"midi","id":"t-9","name":"Bass","color":"#010203","soloSafe":false,)"
            R"("midiChannel":15,"midiOutput":null,"midiInput":null,"midiInputChannel":null,)"
            R"("armed":false,"mute":false,"solo":false,"thumbnail":null,"keyLabels":{},)"
            R"("initialProgram":null,"gainDb":0.0,"pan":0.0})");
  // chord_follow and automation_mode do not appear in the written text, so they are checked on the
  // value.
  EXPECT_EQ(track.chord_follow, daw::ChordFollow::off);
  EXPECT_FALSE(track.automation_mode.has_value());
}

TEST(DefaultMasterBusTest, IsTheGreyUnityMaster) {
  const BusTrack bus = default_master_bus();
  EXPECT_EQ(daw::json::to_compact(bus),
            R"({"id":"__master__","name":"Master","color":"#888888","role":{"kind":"master"},)"
            R"("gainDb":0.0,"pan":0.0,"mute":false,"solo":false})");
  // The role is held as a variant, and the master alternative is written as the object
  // {"kind":"master"}.
  EXPECT_TRUE(std::holds_alternative<BusRoleMaster>(bus.role));
}

TEST(DefaultMixerRoutingTest, RoutesTheMasterBusToMain) {
  // Exactly one route: the master bus id to "main".
  const std::map<std::string, std::string> expected = {{"__master__", "main"}};
  EXPECT_EQ(default_mixer_routing_outputs(), expected);
}

TEST(DefaultProjectTest, IsAlreadyNormalized) {
  const Project project = new_default_project();
  // Normalizing the model as a loaded file would be normalized must change nothing. The routing
  // and mixer-input reference checks must report no errors.
  const ProjectModel model = normalization_tests::normalized_as_loaded(project.model);
  EXPECT_EQ(model, project.model);
  EXPECT_TRUE(model.routing_errors().empty());
  EXPECT_TRUE(model.mixer_input_reference_errors().empty());
}

}  // namespace
}  // namespace korvanel::project
