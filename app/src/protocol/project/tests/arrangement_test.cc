/*
 * Tests Arrangement records and the records nested in them, ArrangementClipsForTrack and
 * ArrangementLoopRange, as read from and written to JSON in object and array forms, including
 * their exact error messages. Entries and MIDI clips are held in SharedRecord. The sharing tests
 * check that a read leaves each record unique, that copies share records, and that edit_midi_clip
 * copies only the records on the path to the clip it returns. The lookup tests check first-match
 * rules for arrangements, track entries, MIDI clips, MIDI CC automation clips and automation clips
 * by id. The last tests check how settle_render_contract_versions fills in or refuses render
 * contract versions, depending on the format number.
 */
#include "korvanel/project/arrangement.h"

#include <gtest/gtest.h>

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
using record_tests::read_buffered;
using record_tests::read_in;

// A four-beat clip with one note. Tests vary only its id, and then its version and code through
// clip_with_version.
MidiClip midi_clip(std::string id) {
  MidiClip clip;
  clip.id = std::move(id);
  clip.length_beats = 4.0;
  clip.notes = {{"n1", 60, 100, 0.0, 1.0}};
  return clip;
}

// A two-beat audio clip reading kick.wav from the project source. Other fields keep their
// defaults, which are written as sourceOffsetSamples 0 and gainDb 0.0.
AudioClip audio_clip(std::string id) {
  AudioClip clip;
  clip.id = std::move(id);
  clip.length_beats = 2.0;
  clip.audio_file = {"project", "kick.wav", std::nullopt};
  return clip;
}

// The point list defaults to a single point and may be given empty. An empty list leaves the clip
// out of track_midi_cc_automation_clips, as the lookup test shows.
AutomationClip automation_clip(std::string id, std::string track, std::string kind,
                               std::vector<AutomationPoint> points = {{"p", 0.0, 1.0, {}}}) {
  AutomationClip clip;
  clip.id = std::move(id);
  clip.target.track_id = std::move(track);
  clip.target.kind = std::move(kind);
  clip.length_beats = 4.0;
  clip.points = std::move(points);
  return clip;
}

SharedRecord<ArrangementClipsForTrack> entry(ArrangementClipsForTrack value) {
  return SharedRecord<ArrangementClipsForTrack>(std::move(value));
}

// Fills every list of one entry and adds a second, empty entry. It also sets a scratch kind, a
// disabled loop range whose start (8) lies after its end (4), and a zero length, so a round trip
// touches each optional part.
Arrangement full_arrangement() {
  ArrangementClipsForTrack clips;
  clips.track_id = "track-1";
  clips.midi_clips = {SharedRecord<MidiClip>(midi_clip("m1")),
                      SharedRecord<MidiClip>(midi_clip("m2"))};
  clips.audio_clips = {audio_clip("a1")};
  clips.automation_clips = {automation_clip("auto-1", "track-1", "gain")};
  clips.audio_crossfades = {{"x1", "a1", "a2", 0.5, FadeCurve::equal_power}};
  Arrangement arrangement;
  arrangement.id = "arr-alt";
  arrangement.name = "Alt";
  arrangement.kind = ArrangementKind::scratch;
  arrangement.clips_by_track = {entry(clips), entry({"track-2", {}, {}, {}, {}})};
  arrangement.loop_range = ArrangementLoopRange{8.0, 4.0, false};
  arrangement.length_bars = 0;
  return arrangement;
}

TEST(Arrangement, WrittenForm) {
  // Without "clipsByTrack" the list is empty, and it is written back as [].
  expect_written<Arrangement>(R"({"id": "arr-main", "name": "Main", "kind": "main"})",
                              R"({"id":"arr-main","name":"Main","kind":"main","clipsByTrack":[]})");
  // A null loop range is absent; neither form is written.
  expect_written<Arrangement>(
      R"({"id": "a", "name": "", "kind": {"scratch": null}, "loopRange": null,
          "lengthBars": null, "clipsByTrack": [], "other": 1})",
      R"({"id":"a","name":"","kind":"scratch","clipsByTrack":[]})");
  // A disabled loop range is written whole; start after end is kept; a zero length is written.
  expect_written<Arrangement>(
      R"({"id": "a", "name": "A", "kind": "main", "lengthBars": 0,
          "loopRange": {"enabled": false, "endBeat": 4, "startBeat": 8}})",
      R"({"id":"a","name":"A","kind":"main","clipsByTrack":[],)"
      R"("loopRange":{"startBeat":8.0,"endBeat":4.0,"enabled":false},"lengthBars":0})");
  // Pretty output puts each key on its own line with a two-space indent per level. An entry
  // holding only a track id prints just trackId.
  EXPECT_EQ(daw::json::to_pretty(read_buffered<Arrangement>(
                                     R"({"id": "a", "name": "A", "kind": "main",
                                         "clipsByTrack": [{"trackId": "t"}]})")
                                     .value()),
            "{\n"
            "  \"id\": \"a\",\n"
            "  \"name\": \"A\",\n"
            "  \"kind\": \"main\",\n"
            "  \"clipsByTrack\": [\n"
            "    {\n"
            "      \"trackId\": \"t\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(Arrangement, KindIsANameInEitherForm) {
  // kind is read as a bare string, or as a map with the single key scratch whose value is null or
  // an empty map. Each form is written back as the bare string.
  for (const char* kind : {R"("scratch")", R"({"scratch": null})", R"({"scratch": {}})"}) {
    const std::string text = std::string(R"({"id": "a", "name": "A", "kind": )") + kind + "}";
    const auto read = read_buffered<Arrangement>(text);
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(read->kind, ArrangementKind::scratch) << text;
    EXPECT_EQ(daw::json::to_compact(*read),
              R"({"id":"a","name":"A","kind":"scratch","clipsByTrack":[]})");
  }
}

TEST(Arrangement, RoundTripsInObjectAndArrayForms) {
  expect_round_trip(full_arrangement());
  Arrangement bare;
  bare.id = "arr-main";
  bare.name = "Main";
  // The array form is positional: id, name, kind, clipsByTrack, loopRange, lengthBars. A
  // three-element array reads the same as one that spells out the empty list and the two nulls.
  expect_round_trip(bare, R"(["arr-main", "Main", "main"])");
  expect_round_trip(bare, R"(["arr-main", "Main", "main", [], null, null])");
  Arrangement looped = bare;
  looped.loop_range = ArrangementLoopRange{0.0, 16.0, true};
  looped.length_bars = 4294967295u;
  looped.clips_by_track = {entry({"t", {}, {}, {}, {}})};
  // The array form of the entry is ["t"] and of the loop range [0, 16, true]; 4294967295 is the
  // largest u32 length.
  expect_round_trip(looped, R"(["arr-main", "Main", "main", [["t"]], [0, 16, true], 4294967295])");
  // Two entries for the same track both survive.
  Arrangement twice = bare;
  twice.clips_by_track = {entry({"t", {}, {audio_clip("a1")}, {}, {}}),
                          entry({"t", {}, {audio_clip("a2")}, {}, {}})};
  expect_round_trip(twice);
  // Entries are not merged by track id, so both still exist after a compact write and a fresh
  // read.
  ASSERT_EQ(read_buffered<Arrangement>(daw::json::to_compact(twice)).value().clips_by_track.size(),
            2u);
}

TEST(Arrangement, ReadingErrors) {
  // A failing entry or clip surfaces its own message. The messages come from the nested record,
  // for example the MidiClip length of 12, not from Arrangement.
  const ErrorCase cases[] = {
      {R"({"id": "a", "name": "A", "kind": "Main"})",
       "unknown variant `Main`, expected `main` or `scratch`"},
      {R"({"id": "a", "name": "A", "kind": 1})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"id": "a", "name": "A", "kind": {"main": null, "scratch": null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"id": "a", "name": "A", "kind": {"main": 1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"id": "a", "name": "A", "kind": null})", "invalid type: null, expected string or map"},
      {R"({"id": "a", "name": "A", "kind": "main", "clipsByTrack": null})",
       "invalid type: null, expected a sequence"},
      {R"({"id": "a", "name": "A", "kind": "main", "lengthBars": 8.5})",
       "invalid type: floating point `8.5`, expected u32"},
      {R"({"id": "a", "name": "A", "kind": "main", "lengthBars": -1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"id": "a", "name": "A", "kind": "main", "lengthBars": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id": "a", "name": "A", "kind": "main", "loopRange": 5})",
       "invalid type: integer `5`, expected struct ArrangementLoopRange"},
      {R"({"id": "a", "name": "A", "kind": "main",
           "loopRange": {"startBeat": 0, "endBeat": 4, "enabled": 1}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"id": "a", "name": "A", "kind": "main", "loopRange": {"startBeat": 0, "endBeat": 4}})",
       "missing field `enabled`"},
      {R"({"id": "a", "name": "A", "kind": "main", "loopRange": {"endBeat": 4, "enabled": true}})",
       "missing field `startBeat`"},
      {R"({"id": "a", "name": "A", "kind": "main", "loopRange": [0, 4]})",
       "invalid length 2, expected struct ArrangementLoopRange with 3 elements"},
      {R"({"name": "A", "kind": "main"})", "missing field `id`"},
      {R"({"id": "a", "kind": "main"})", "missing field `name`"},
      {R"({"id": "a", "name": "A"})", "missing field `kind`"},
      {R"(["arr-main", "Main"])", "invalid length 2, expected struct Arrangement with 6 elements"},
      {"[]", "invalid length 0, expected struct Arrangement with 6 elements"},
      {R"("arr-main")", R"(invalid type: string "arr-main", expected struct Arrangement)"},
      // An entry or a clip that fails fails the arrangement with its own error.
      {R"({"id": "a", "name": "A", "kind": "main", "clipsByTrack": [{"midiClips": []}]})",
       "missing field `trackId`"},
      {R"({"id": "a", "name": "A", "kind": "main",
           "clipsByTrack": [{"trackId": "t", "midiClips": [["m", 0, 4]]}]})",
       "invalid length 3, expected struct MidiClip with 12 elements"},
      {R"({"id": "a", "name": "A", "kind": "main",
           "clipsByTrack": [{"trackId": "t", "automationClips": [{"id": "x"}]}]})",
       "missing field `target`"},
  };
  expect_errors_in_both_modes<Arrangement>(cases);
  // A seventh element is refused by both modes with different wording: buffered names the expected
  // count, parsed asks for fewer elements.
  const char* surplus = R"(["a", "A", "main", [], null, null, null])";
  EXPECT_EQ(read_in<Arrangement>(ReadMode::buffered, surplus).error(),
            "invalid length 7, expected 6 elements in sequence");
  EXPECT_EQ(read_in<Arrangement>(ReadMode::parsed, surplus).error(),
            "invalid length 7, expected fewer elements in array");
  // A repeated field key is refused by the buffered reader even when both values agree.
  EXPECT_EQ(
      read_buffered<Arrangement>(R"({"id": "a", "name": "A", "kind": "main", "kind": "main"})")
          .error(),
      "duplicate field `kind`");
}

TEST(ArrangementLoopRange, FormsAndErrors) {
  // The array form is [startBeat, endBeat, enabled]. Integer beats are read as doubles and written
  // with a fractional part, so 0 becomes 0.0.
  expect_round_trip(ArrangementLoopRange{8.0, 4.0, false}, "[8, 4, false]");
  expect_written<ArrangementLoopRange>(R"({"startBeat": -1.5, "endBeat": 0, "enabled": true})",
                                       R"({"startBeat":-1.5,"endBeat":0.0,"enabled":true})");
  const ErrorCase cases[] = {
      {"[]", "invalid length 0, expected struct ArrangementLoopRange with 3 elements"},
      {"[0, 4]", "invalid length 2, expected struct ArrangementLoopRange with 3 elements"},
      {R"({"startBeat": 0, "endBeat": "4", "enabled": true})",
       R"(invalid type: string "4", expected f64)"},
      {R"({"startBeat": 0, "endBeat": 4, "enabled": null})",
       "invalid type: null, expected a boolean"},
  };
  expect_errors_in_both_modes<ArrangementLoopRange>(cases);
  // An array of four elements is one too many for the buffered reader.
  EXPECT_EQ(read_buffered<ArrangementLoopRange>("[0, 4, true, 1]").error(),
            "invalid length 4, expected 3 elements in sequence");
}

TEST(ArrangementClipsForTrack, EmptyListsAreLeftOut) {
  // The entry array of a track id alone has four empty lists and writes the id alone.
  expect_written<ArrangementClipsForTrack>(R"(["track-1"])", R"({"trackId":"track-1"})");
  // Empty midiClips, automationClips and audioCrossfades are dropped from the written entry. The
  // non-empty audioClips list is written with the clip's defaults filled in.
  expect_written<ArrangementClipsForTrack>(
      R"({"trackId": "track-1", "midiClips": [], "automationClips": [], "audioCrossfades": [],
          "audioClips": [{"id": "a1", "startBeat": 0, "lengthBeats": 2,
                          "audioFile": {"source": "project", "path": "kick.wav"}}]})",
      R"({"trackId":"track-1","audioClips":[{"id":"a1","startBeat":0.0,"lengthBeats":2.0,)"
      R"("audioFile":{"source":"project","path":"kick.wav"},"sourceOffsetSamples":0,)"
      R"("gainDb":0.0}]})");
  // MIDI clips keep their own write rules inside the entry.
  expect_written<ArrangementClipsForTrack>(
      R"({"trackId": "t", "midiClips": [["m", 0, 4, []]]})",
      R"({"trackId":"t","midiClips":[{"id":"m","startBeat":0.0,"lengthBeats":4.0,"notes":[],)"
      R"("name":null,"code":null,"renderedNotes":null,"renderSnapshot":null,"ccLanes":[],)"
      R"("renderedCcLanes":null}]})");
}

TEST(ArrangementClipsForTrack, RoundTripsAndErrors) {
  expect_round_trip(*full_arrangement().clips_by_track[0]);
  ArrangementClipsForTrack automation_only;
  automation_only.track_id = "t";
  automation_only.automation_clips = {automation_clip("c", "t", "midiCc")};
  // The array form of the entry is [trackId, midiClips, audioClips, automationClips,
  // audioCrossfades], and trailing empty lists may be left out. The automation clip inside is
  // positional too, with its target written as [track, kind].
  expect_round_trip(automation_only,
                    R"(["t", [], [], [["c", null, ["t", "midiCc"], 0, 4, [["p", 0, 1]]]]])");
  const ErrorCase cases[] = {
      {"[]", "invalid length 0, expected struct ArrangementClipsForTrack with 5 elements"},
      {R"({"trackId": "t", "midiClips": null})", "invalid type: null, expected a sequence"},
      {R"({"trackId": "t", "audioCrossfades": {}})", "invalid type: map, expected a sequence"},
      {"{}", "missing field `trackId`"},
  };
  expect_errors_in_both_modes<ArrangementClipsForTrack>(cases);
  // Six elements exceed the five an entry has.
  EXPECT_EQ(read_buffered<ArrangementClipsForTrack>(R"(["t", [], [], [], [], []])").error(),
            "invalid length 6, expected 5 elements in sequence");
}

TEST(ArrangementSharing, ReadRecordsAreUniqueAndCopiesShare) {
  const Arrangement read = read_buffered<Arrangement>(
                               R"({"id": "a", "name": "A", "kind": "main", "clipsByTrack": [
                                     {"trackId": "t", "midiClips": [["m", 0, 4, []]]}]})")
                               .value();
  // A fresh read leaves both the entry and its clip held by a single record.
  EXPECT_TRUE(read.clips_by_track[0].is_unique());
  EXPECT_TRUE(read.clips_by_track[0]->midi_clips[0].is_unique());
  const Arrangement copy = read;
  // Copying the arrangement shares the entry rather than duplicating it, so the original's entry
  // is no longer unique.
  EXPECT_TRUE(copy.clips_by_track[0].same_record(read.clips_by_track[0]));
  EXPECT_FALSE(read.clips_by_track[0].is_unique());
}

TEST(ArrangementSharing, EditingAClipCopiesOnlyWhatIsShared) {
  Arrangement edited = full_arrangement();
  const Arrangement original = edited;

  MidiClip* clip = edit_midi_clip(edited, "track-1", "m2");
  ASSERT_NE(clip, nullptr);
  clip->name = "Edited";
  EXPECT_EQ(edited.clips_by_track[0]->midi_clips[1]->name, "Edited");
  // The other document still sees the old entry and clip.
  EXPECT_FALSE(original.clips_by_track[0]->midi_clips[1]->name.has_value());
  EXPECT_FALSE(edited.clips_by_track[0].same_record(original.clips_by_track[0]));
  // Untouched clips and entries stay shared.
  EXPECT_TRUE(edited.clips_by_track[0]->midi_clips[0].same_record(
      original.clips_by_track[0]->midi_clips[0]));
  EXPECT_TRUE(edited.clips_by_track[1].same_record(original.clips_by_track[1]));

  // A second edit of the now private clip copies nothing more.
  const MidiClip* again = edit_midi_clip(edited, "track-1", "m2");
  // The second call finds both records already private and returns the same address without
  // copying.
  EXPECT_EQ(again, clip);

  // A miss copies nothing.
  Arrangement missed = original;
  EXPECT_EQ(edit_midi_clip(missed, "track-1", "m9"), nullptr);
  EXPECT_EQ(edit_midi_clip(missed, "track-9", "m1"), nullptr);
  // track-2 exists but holds no clips, so it misses like an unknown track or clip id.
  EXPECT_EQ(edit_midi_clip(missed, "track-2", "m1"), nullptr);
  // None of the three misses replaced the shared entry.
  EXPECT_TRUE(missed.clips_by_track[0].same_record(original.clips_by_track[0]));
}

TEST(ArrangementSharing, EditFindsTheClipInALaterEntryOfTheTrack) {
  Arrangement arrangement;
  arrangement.clips_by_track = {
      entry({"t", {SharedRecord<MidiClip>(midi_clip("m1"))}, {}, {}, {}}),
      entry({"t", {SharedRecord<MidiClip>(midi_clip("m2"))}, {}, {}, {}})};
  const Arrangement before = arrangement;
  // Two entries share track t. The search continues past the first entry, and only the entry that
  // holds m2 is copied.
  ASSERT_NE(edit_midi_clip(arrangement, "t", "m2"), nullptr);
  EXPECT_TRUE(arrangement.clips_by_track[0].same_record(before.clips_by_track[0]));
  EXPECT_FALSE(arrangement.clips_by_track[1].same_record(before.clips_by_track[1]));
}

TEST(ArrangementLookup, ActiveArrangementIsTheFirstWithTheIdWithoutFallback) {
  Arrangement main_one;
  main_one.id = "arr-main";
  Arrangement first_alt;
  first_alt.id = "arr-alt";
  first_alt.name = "first";
  Arrangement second_alt = first_alt;
  second_alt.name = "second";
  const std::vector<Arrangement> arrangements = {main_one, first_alt, second_alt};

  // Matching is exact and case-sensitive. With two arr-alt arrangements the first is returned. An
  // empty id or an empty list yields nullptr rather than another arrangement.
  EXPECT_EQ(find_active_arrangement(arrangements, "arr-main"), &arrangements[0]);
  EXPECT_EQ(find_active_arrangement(arrangements, "arr-alt"), &arrangements[1]);
  EXPECT_EQ(find_active_arrangement(arrangements, "ARR-MAIN"), nullptr);
  EXPECT_EQ(find_active_arrangement(arrangements, ""), nullptr);
  EXPECT_EQ(find_active_arrangement({}, "arr-main"), nullptr);
}

TEST(ArrangementLookup, TrackClipsComeFromTheFirstEntryAndControllersFromAll) {
  ArrangementClipsForTrack first;
  first.track_id = "t";
  first.midi_clips = {SharedRecord<MidiClip>(midi_clip("m1"))};
  first.automation_clips = {automation_clip("cc-1", "t", "midiCc"),
                            automation_clip("gain-1", "t", "gain"),
                            automation_clip("cc-empty", "t", "midiCc", {})};
  ArrangementClipsForTrack other;
  other.track_id = "u";
  other.automation_clips = {automation_clip("cc-u", "u", "midiCc")};
  ArrangementClipsForTrack second;
  second.track_id = "t";
  second.midi_clips = {SharedRecord<MidiClip>(midi_clip("m2"))};
  second.automation_clips = {automation_clip("cc-case", "t", "MidiCc"),
                             automation_clip("cc-2", "t", "midiCc"),
                             automation_clip("gain-1", "u", "gain")};
  Arrangement arrangement;
  arrangement.clips_by_track = {entry(first), entry(other), entry(second)};

  // MIDI clips come only from the first entry of track t, so m2 in the third entry is not
  // returned.
  const auto midi = track_midi_clips(arrangement, "t");
  ASSERT_EQ(midi.size(), 1u);
  EXPECT_EQ(midi[0]->id, "m1");
  EXPECT_TRUE(track_midi_clips(arrangement, "none").empty());
  // find_track_clips returns the address of the stored entry record, not a copy.
  EXPECT_EQ(find_track_clips(arrangement, "u"), &arrangement.clips_by_track[1].get());
  EXPECT_EQ(find_track_clips(arrangement, "none"), nullptr);

  std::vector<std::string> controllers;
  // Controllers are collected from every entry of track t in order. Gain clips, the differently
  // cased MidiCc kind and the midiCc clip without points are all left out, leaving cc-1 then cc-2.
  for (const AutomationClip* clip : track_midi_cc_automation_clips(arrangement, "t")) {
    controllers.push_back(clip->id);
  }
  EXPECT_EQ(controllers, (std::vector<std::string>{"cc-1", "cc-2"}));
  EXPECT_TRUE(track_midi_cc_automation_clips(arrangement, "none").empty());

  // The first clip with the id counts, whatever entry holds it.
  EXPECT_EQ(find_automation_clip(arrangement, "gain-1"),
            &arrangement.clips_by_track[0]->automation_clips[1]);
  // cc-u belongs to track u and is found by id alone, regardless of the track it is on.
  EXPECT_EQ(find_automation_clip(arrangement, "cc-u"),
            &arrangement.clips_by_track[1]->automation_clips[0]);
  EXPECT_EQ(find_automation_clip(arrangement, "nope"), nullptr);
}

// Sets the render contract version, and with with_code also gives the clip code, for the settling
// tests.
MidiClip clip_with_version(std::string id, std::optional<std::uint8_t> version,
                           bool with_code = false) {
  MidiClip clip = midi_clip(std::move(id));
  clip.render_contract_version = version;
  if (with_code) clip.code = "notes()";
  return clip;
}

// Builds one arrangement with id a, and one entry for track t per inner list. Several inner lists
// give several entries for the same track, which is how the order tests place clips.
std::vector<Arrangement> arrangements_of(std::vector<std::vector<MidiClip>> entries_clips) {
  Arrangement arrangement;
  arrangement.id = "a";
  for (auto& clips : entries_clips) {
    ArrangementClipsForTrack clips_for_track;
    clips_for_track.track_id = "t";
    for (auto& clip : clips)
      clips_for_track.midi_clips.emplace_back(std::move(clip));
    arrangement.clips_by_track.push_back(entry(std::move(clips_for_track)));
  }
  return {arrangement};
}

TEST(RenderContractVersion, OlderFormatsGiveRenderedClipsVersionOne) {
  MidiClip rendered_notes = midi_clip("rn");
  rendered_notes.rendered_notes.emplace();  // present, even empty, counts
  MidiClip rendered_lanes = midi_clip("rl");
  rendered_lanes.rendered_cc_lanes.emplace();
  MidiClip snapshot = midi_clip("rs");
  // A render snapshot with empty parts still counts as rendered output.
  snapshot.render_snapshot = RenderSnapshot{"c", "n", {}, {}, {}, {}, {}};
  std::vector<Arrangement> arrangements =
      arrangements_of({{clip_with_version("plain", std::nullopt)},
                       {clip_with_version("code", std::nullopt, true), rendered_notes,
                        rendered_lanes, snapshot, clip_with_version("kept", 2, true)}});
  const std::vector<Arrangement> before = arrangements;

  // At format 12, a clip without a version that has code, rendered notes, rendered CC lanes or a
  // render snapshot gets version 1. A clip with none of these stays without a version, and an
  // existing version 2 is kept.
  ASSERT_TRUE(settle_render_contract_versions(arrangements, 12));
  const auto& plain_entry = arrangements[0].clips_by_track[0];
  EXPECT_FALSE(plain_entry->midi_clips[0]->render_contract_version.has_value());
  // An entry without anything to set is not copied.
  EXPECT_TRUE(plain_entry.same_record(before[0].clips_by_track[0]));
  const auto& clips = arrangements[0].clips_by_track[1]->midi_clips;
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(clips[i]->render_contract_version, 1) << i;
  EXPECT_EQ(clips[4]->render_contract_version, 2);
  // The clip that already had version 2 needed no change and is still the shared record.
  EXPECT_TRUE(clips[4].same_record(before[0].clips_by_track[1]->midi_clips[4]));
  // The shared copy the edit started from is unchanged.
  EXPECT_FALSE(before[0].clips_by_track[1]->midi_clips[0]->render_contract_version.has_value());

  // Format 16 on leaves a clip without a version alone.
  std::vector<Arrangement> current = arrangements_of({{clip_with_version("code", {}, true)}});
  ASSERT_TRUE(settle_render_contract_versions(current, 16));
  EXPECT_FALSE(current[0].clips_by_track[0]->midi_clips[0]->render_contract_version.has_value());
}

TEST(RenderContractVersion, CurrentFormatsRefuseTheFirstUnsupportedVersion) {
  // Formats 16 and 20 accept versions 1 and 2 and a missing version, and refuse 0, 7 and 255. The
  // first refused clip in arrangement, entry and clip order is reported, so b's 7 is named rather
  // than c's 0.
  const struct {
    std::uint32_t format;
    std::vector<std::vector<MidiClip>> entries;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {16, {{clip_with_version("a", 1), clip_with_version("b", 2)}}, nullptr},
      {20, {{clip_with_version("a", std::nullopt)}}, nullptr},
      {20,
       {{clip_with_version("a", 1)}, {clip_with_version("b", 7), clip_with_version("c", 0)}},
       "MIDI clip b has unsupported renderContractVersion 7"},
      {16, {{clip_with_version("z", 0)}}, "MIDI clip z has unsupported renderContractVersion 0"},
      {20,
       {{clip_with_version("w", 255)}},
       "MIDI clip w has unsupported renderContractVersion 255"},
      // Older formats were repaired on the document before reading; nothing is refused.
      {15, {{clip_with_version("old", 7)}}, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<Arrangement> arrangements = arrangements_of(c.entries);
    const daw::Status status = settle_render_contract_versions(arrangements, c.format);
    if (c.error == nullptr) {
      EXPECT_TRUE(status) << status.error();
    } else {
      ASSERT_FALSE(status) << c.error;
      EXPECT_EQ(status.error(), c.error);
    }
  }
  // Arrangement order decides between arrangements.
  std::vector<Arrangement> two = arrangements_of({{clip_with_version("first", 3)}});
  const auto later = arrangements_of({{clip_with_version("second", 4)}});
  // Inserting the later arrangement at the front makes "second" the first clip searched, so its
  // version 4 is reported ahead of version 3.
  two.insert(two.begin(), later.begin(), later.end());
  EXPECT_EQ(settle_render_contract_versions(two, 20).error(),
            "MIDI clip second has unsupported renderContractVersion 4");
}

}  // namespace
}  // namespace korvanel::project
