/*
 * Tests MidiNote and MidiClip records: their object and array forms, which fields are always
 * written, written as null or left out, and the exact reading errors per mode. It also checks
 * equality and reading into a shared handle. The free functions are tested too: the ones that
 * choose what a clip plays or exports (rendered or hand-written notes and controller lanes), flag
 * takes and render fields, and fit notes and controller points into a clip's beat window. The
 * helpers fixture, note and bare_clip build the inputs, and bare_clip doubles as the expected
 * all-defaults clip.
 */
#include "korvanel/project/midi_clip.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "daw/core/json/io.h"
#include "korvanel/project/shared_record.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

using daw::json::ReadMode;
using record_tests::ErrorCase;
using record_tests::expect_errors;
using record_tests::expect_errors_in_both_modes;
using record_tests::expect_mode_errors;
using record_tests::expect_round_trip;
using record_tests::expect_written;
using record_tests::kBothModes;
using record_tests::ModeErrorCase;
using record_tests::read_buffered;
using record_tests::read_in;

// Every comparison with NaN is false, so these cases show how each window check treats a value
// that is not a number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Strips every trailing newline, not just one, so the file text can be compared with pretty
// output, which ends without a newline.
std::string fixture(const std::string& name) {
  std::string text = record_tests::read_data_file(name);
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

// Only the id and the timing vary; pitch 60 and velocity 100 are fixed.
MidiNote note(std::string id, double start, double length = 1.0) {
  return MidiNote{std::move(id), 60, 100, start, length};
}

// The clip id is always "c", and every optional field and list is left at its default.
MidiClip bare_clip(double start = 0.0, double length = 4.0) {
  MidiClip clip;
  clip.id = "c";
  clip.start_beat = start;
  clip.length_beats = length;
  return clip;
}

// The unknown color key is dropped. The integers 2 and 1 come back as 2.0 and 1.0 because both
// beat fields are doubles.
TEST(MidiNote, FormsAndWrittenBytes) {
  // All five keys are always written, in declaration order.
  expect_written<MidiNote>(
      R"({"lengthBeats": 1, "startBeat": 2, "velocity": 0, "pitch": 127, "id": "n", "color": {}})",
      R"({"id":"n","pitch":127,"velocity":0,"startBeat":2.0,"lengthBeats":1.0})");
  EXPECT_EQ(daw::json::to_pretty(MidiNote{"n", 60, 100, 0.5, 0.25}),
            "{\n  \"id\": \"n\",\n  \"pitch\": 60,\n  \"velocity\": 100,\n"
            "  \"startBeat\": 0.5,\n  \"lengthBeats\": 0.25\n}");
  expect_round_trip(MidiNote{"n", 60, 100, 0.0, 1.0}, R"(["n", 60, 100, 0.0, 1.0])");
  // 255 is accepted for pitch and velocity, and negative beats are accepted. Only the u8 range is
  // enforced.
  expect_round_trip(MidiNote{"", 255, 255, -0.5, -1.0}, R"(["", 255, 255, -0.5, -1])");
}

TEST(MidiNote, ReadingErrors) {
  const ErrorCase cases[] = {
      {R"({"pitch": 60, "velocity": 1, "startBeat": 0, "lengthBeats": 1})", "missing field `id`"},
      // A key in another letter case is some other key.
      {R"({"id": "n", "Pitch": 60, "velocity": 1, "startBeat": 0, "lengthBeats": 1})",
       "missing field `pitch`"},
      {R"({"id": "n", "pitch": 60, "startBeat": 0, "lengthBeats": 1})", "missing field `velocity`"},
      {R"({"id": "n", "pitch": 60, "velocity": 1, "lengthBeats": 1})", "missing field `startBeat`"},
      {R"({"id": "n", "pitch": 60, "velocity": 1, "startBeat": 0})", "missing field `lengthBeats`"},
      {R"({"id": "n", "pitch": 256, "velocity": 1, "startBeat": 0, "lengthBeats": 1})",
       "invalid value: integer `256`, expected u8"},
      {R"({"id": "n", "pitch": -1, "velocity": 1, "startBeat": 0, "lengthBeats": 1})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"id": "n", "pitch": 60, "velocity": -1, "startBeat": 0, "lengthBeats": 1})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"id": "n", "pitch": 60.0, "velocity": 1, "startBeat": 0, "lengthBeats": 1})",
       "invalid type: floating point `60.0`, expected u8"},
      {R"({"id": "n", "pitch": 60.5, "velocity": 1, "startBeat": 0, "lengthBeats": 1})",
       "invalid type: floating point `60.5`, expected u8"},
      {R"({"id": "n", "pitch": "60", "velocity": 1, "startBeat": 0, "lengthBeats": 1})",
       R"(invalid type: string "60", expected u8)"},
      {R"({"id": "n", "pitch": 60, "velocity": 1, "startBeat": "1", "lengthBeats": 1})",
       R"(invalid type: string "1", expected f64)"},
      {R"({"id": "n", "pitch": 60, "velocity": 1, "startBeat": 0, "lengthBeats": null})",
       "invalid type: null, expected f64"},
      {"[]", "invalid length 0, expected struct MidiNote with 5 elements"},
      {R"(["n", 60])", "invalid length 2, expected struct MidiNote with 5 elements"},
      {R"(["n", 60, 100, 0])", "invalid length 4, expected struct MidiNote with 5 elements"},
      {"60", "invalid type: integer `60`, expected struct MidiNote"},
  };
  // These cases must fail with the same text whichever mode reads them. An integer written as 60.0
  // is still refused for a u8.
  expect_errors_in_both_modes<MidiNote>(cases);
  // The two modes word an over-long array differently, so this case carries one text for each
  // mode.
  const ModeErrorCase too_long[] = {
      {R"(["n", 60, 100, 0, 1, 2, 3])", "invalid length 7, expected 5 elements in sequence",
       "invalid length 7, expected fewer elements in array"},
  };
  expect_mode_errors<MidiNote>(too_long);
  // The duplicate-key case is kept out of the both-mode list and checked through expect_errors
  // alone.
  const ErrorCase buffered_only[] = {
      {R"({"id": "n", "pitch": 60, "pitch": 61, "velocity": 1, "startBeat": 0, "lengthBeats": 1})",
       "duplicate field `pitch`"},
  };
  expect_errors<MidiNote>(buffered_only);
}

TEST(MidiClip, FixturesReadAlikeAndWriteBack) {
  const std::string object_form = fixture("midi_clip_object_form.json");
  const std::string array_form = fixture("midi_clip_array_form.json");
  const auto clip = read_buffered<MidiClip>(object_form);
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(clip->id, "clip-1");
  EXPECT_EQ(clip->notes.size(), 2u);
  // The name holds escaped quotes and the code holds a newline, so this fixture also checks
  // escaping in both directions.
  EXPECT_EQ(clip->name, "Verse \"A\"");
  EXPECT_EQ(clip->code, "play(\"C4 E4 G4\")\nrepeat(2)");
  ASSERT_TRUE(clip->rendered_notes.has_value());
  EXPECT_EQ(clip->rendered_notes->size(), 1u);
  ASSERT_TRUE(clip->render_snapshot.has_value());
  // The seed holds the largest 32-bit unsigned value and is read without loss.
  EXPECT_EQ(clip->render_snapshot->rng->initial_seed, 4294967295u);
  EXPECT_EQ(clip->render_contract_version, 2);
  EXPECT_EQ(clip->cc_lanes.at(0).events.at(0).curve, CcCurve::scurve);
  // The rendered lanes are present but empty, which is distinct from absent.
  EXPECT_EQ(clip->rendered_cc_lanes, std::vector<ClipCcLane>{});
  EXPECT_EQ(clip->take_lane_id, "take-2");
  // The project file's layout, byte for byte.
  EXPECT_EQ(daw::json::to_pretty(*clip), object_form);
  expect_round_trip(*clip, array_form);
}

TEST(MidiClip, WriteRules) {
  struct Case {
    const char* text;
    const char* compact;
  };
  const Case cases[] = {
      // Absent optional fields are written as null and the lanes as an empty list; the
      // contract version and the take lane are left out.
      {R"({"id": "c", "startBeat": 0, "lengthBeats": 4, "notes": []})",
       R"({"id":"c","startBeat":0.0,"lengthBeats":4.0,"notes":[],"name":null,"code":null,)"
       R"("renderedNotes":null,"renderSnapshot":null,"ccLanes":[],"renderedCcLanes":null})"},
      {R"({"id": "c", "startBeat": 0, "lengthBeats": 4, "notes": [], "name": null,)"
       R"( "renderContractVersion": null, "takeLaneId": null, "renderedCcLanes": null})",
       R"({"id":"c","startBeat":0.0,"lengthBeats":4.0,"notes":[],"name":null,"code":null,)"
       R"("renderedNotes":null,"renderSnapshot":null,"ccLanes":[],"renderedCcLanes":null})"},
      // Present but empty rendered lists stay apart from absent ones.
      {R"({"id": "c", "startBeat": 1.5, "lengthBeats": 0, "notes": [], "code": "",)"
       R"( "renderedNotes": [], "renderedCcLanes": [], "renderContractVersion": 1})",
       R"({"id":"c","startBeat":1.5,"lengthBeats":0.0,"notes":[],"name":null,"code":"",)"
       R"("renderedNotes":[],"renderSnapshot":null,"renderContractVersion":1,"ccLanes":[],)"
       R"("renderedCcLanes":[]})"},
      // Keys that differ in letter case are unknown keys.
      {R"({"id": "c", "startBeat": 0, "lengthBeats": -2, "notes": [], "Name": "x",)"
       R"( "TakeLaneId": "t", "takeLaneId": ""})",
       R"({"id":"c","startBeat":0.0,"lengthBeats":-2.0,"notes":[],"name":null,"code":null,)"
       R"("renderedNotes":null,"renderSnapshot":null,"ccLanes":[],"renderedCcLanes":null,)"
       R"("takeLaneId":""})"},
      {R"({"id": "c", "startBeat": 0, "lengthBeats": 4, "notes": [["n", 127, 0, 0, 1]],)"
       R"( "renderSnapshot": ["h", "n"], "renderContractVersion": 255})",
       R"({"id":"c","startBeat":0.0,"lengthBeats":4.0,"notes":[{"id":"n","pitch":127,)"
       R"("velocity":0,"startBeat":0.0,"lengthBeats":1.0}],"name":null,"code":null,)"
       R"("renderedNotes":null,"renderSnapshot":{"codeHash":"h","notesHash":"n",)"
       R"("libsHash":null},"renderContractVersion":255,"ccLanes":[],"renderedCcLanes":null})"},
  };
  // Each text is read, then written compact, and must give exactly the expected bytes.
  for (const Case& c : cases)
    expect_written<MidiClip>(c.text, c.compact);
}

TEST(MidiClip, ShortArrayTakesDefaults) {
  for (const ReadMode mode : kBothModes) {
    // Array positions run id, startBeat, lengthBeats, notes, name, code, renderedNotes,
    // renderSnapshot, renderContractVersion, ccLanes, renderedCcLanes, takeLaneId. A four-element
    // array gets the defaults for all the rest.
    const auto clip = read_in<MidiClip>(mode, R"(["c", 2, 4, [["n", 60, 100, 0, 1]]])");
    ASSERT_TRUE(clip) << clip.error();
    MidiClip expected = bare_clip(2.0, 4.0);
    expected.notes = {MidiNote{"n", 60, 100, 0.0, 1.0}};
    EXPECT_EQ(*clip, expected);
  }
  MidiClip with_name = bare_clip();
  with_name.name = "x";
  expect_round_trip(with_name, R"(["c", 0, 4, [], "x"])");
  MidiClip versioned = bare_clip();
  versioned.code = "x";
  versioned.render_contract_version = 1;
  // The ninth element is the contract version, so reaching it needs nulls at positions five, seven
  // and eight.
  expect_round_trip(versioned, R"(["c", 0, 4, [], null, "x", null, null, 1])");
  // All twelve positions given, with the defaults spelled out, read as the bare clip.
  expect_round_trip(bare_clip(),
                    R"(["c", 0, 4, [], null, null, null, null, null, [], null, null])");
}

TEST(MidiClip, ReadingErrors) {
  // Absent optional fields are allowed, but null is rejected for required lists. A nested note
  // that is too short reports the note's own length error.
  const ErrorCase cases[] = {
      {"{}", "missing field `id`"},
      {R"({"notes": [], "lengthBeats": 1, "startBeat": 0})", "missing field `id`"},
      {R"({"id": "c", "notes": []})", "missing field `startBeat`"},
      {R"({"id": "c", "startBeat": 0, "notes": []})", "missing field `lengthBeats`"},
      {R"({"id": "c", "startBeat": 0, "lengthBeats": 1})", "missing field `notes`"},
      {R"({"id": "c", "startBeat": 0, "lengthBeats": 1, "notes": null})",
       "invalid type: null, expected a sequence"},
      {R"({"id": "c", "startBeat": "1", "lengthBeats": 1, "notes": []})",
       R"(invalid type: string "1", expected f64)"},
      {R"({"id": 1, "startBeat": 0, "lengthBeats": 1, "notes": []})",
       "invalid type: integer `1`, expected a string"},
      {R"({"id": "c", "startBeat": 0, "lengthBeats": 1, "notes": [["n", 60.5, 1, 0, 1]]})",
       "invalid type: floating point `60.5`, expected u8"},
      {R"({"id": "c", "startBeat": 0, "lengthBeats": 1, "notes": [], "ccLanes": null})",
       "invalid type: null, expected a sequence"},
      {R"({"id": "c", "startBeat": 0, "lengthBeats": 1, "notes": [], "name": 5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id": "c", "startBeat": 0, "lengthBeats": 1, "notes": [], "renderedNotes": {}})",
       "invalid type: map, expected a sequence"},
      {R"({"id": "c", "startBeat": 0, "lengthBeats": 1, "notes": [], "renderSnapshot": "x"})",
       R"(invalid type: string "x", expected struct RenderSnapshot)"},
      {R"({"id": "c", "startBeat": 0, "lengthBeats": 1, "notes": [], "renderSnapshot": {}})",
       "missing field `codeHash`"},
      {R"({"id": "c", "startBeat": 0, "lengthBeats": 1, "notes": [],)"
       R"( "renderContractVersion": 256})",
       "invalid value: integer `256`, expected u8"},
      {R"({"id": "c", "startBeat": 0, "lengthBeats": 1, "notes": [],)"
       R"( "renderContractVersion": 2.0})",
       "invalid type: floating point `2.0`, expected u8"},
      {R"({"id": "c", "startBeat": 0, "lengthBeats": 1, "notes": [],)"
       R"( "renderedCcLanes": [{"id": "l", "ccNumber": 1}]})",
       "missing field `events`"},
      {R"({"id": "c", "startBeat": 0, "lengthBeats": 1, "notes": [], "takeLaneId": 3})",
       "invalid type: integer `3`, expected a string"},
      {"[]", "invalid length 0, expected struct MidiClip with 12 elements"},
      {R"(["c", 0, 1])", "invalid length 3, expected struct MidiClip with 12 elements"},
      {R"(["c", 0, 1, [["n", 60]]])", "invalid length 2, expected struct MidiNote with 5 elements"},
      {"true", "invalid type: boolean `true`, expected struct MidiClip"},
  };
  expect_errors_in_both_modes<MidiClip>(cases);
  // The modes word an over-long array differently, so this case carries one text for each mode.
  const ModeErrorCase too_long[] = {
      {R"(["c", 0, 1, [], null, null, null, null, null, [], null, null, null])",
       "invalid length 13, expected 12 elements in sequence",
       "invalid length 13, expected fewer elements in array"},
  };
  expect_mode_errors<MidiClip>(too_long);
  // A duplicate key is an error even when its first value was null.
  const ErrorCase buffered_only[] = {
      {R"({"id": "c", "startBeat": 0, "lengthBeats": 1, "notes": [], "notes": []})",
       "duplicate field `notes`"},
      {R"({"id": "c", "startBeat": 0, "lengthBeats": 1, "notes": [], "name": null,)"
       R"( "name": "x"})",
       "duplicate field `name`"},
  };
  expect_errors<MidiClip>(buffered_only);
}

TEST(MidiClip, SharedReadGivesAFreshHandle) {
  const auto shared =
      read_buffered<SharedRecord<MidiClip>>(R"({"id": "c", "startBeat": 0, "lengthBeats": 4,)"
                                            R"( "notes": []})");
  ASSERT_TRUE(shared) << shared.error();
  // A freshly read shared record has no other holder.
  EXPECT_TRUE(shared->is_unique());
  EXPECT_EQ(shared->get(), bare_clip());
}

TEST(MidiClip, EveryFieldTakesPartInEquality) {
  MidiClip base = bare_clip();
  base.rendered_notes = std::vector<MidiNote>{note("r", 0.0)};
  // Starts from a clip whose rendered notes and snapshot are set, so that changing each one shows
  // up in equality.
  base.render_snapshot = RenderSnapshot{"c", "n", {}, {}, {}, "o", {}};
  MidiClip other = base;
  EXPECT_EQ(other, base);
  // An empty rendered list, an absent one and a filled one all differ from each other.
  other.rendered_notes->clear();
  EXPECT_NE(other, base);
  other.rendered_notes.reset();
  EXPECT_NE(other, base);
  other = base;
  other.render_snapshot->output_hash = "p";
  EXPECT_NE(other, base);
  other = base;
  // Empty rendered lanes differ from absent rendered lanes.
  other.rendered_cc_lanes = std::vector<ClipCcLane>{};
  EXPECT_NE(other, base);
  other = base;
  other.notes = {note("a", 0.0), note("b", 1.0)};
  base.notes = {note("b", 1.0), note("a", 0.0)};
  // The same notes in another order are unequal: note order counts.
  EXPECT_NE(other, base);
}

// Notes and lanes to choose from, as (hand-written count, rendered count or none).
struct ContentCase {
  // Number of hand-written notes or lanes in the clip.
  std::size_t hand_written;
  // Number of rendered entries, or none when the rendered list is absent.
  std::optional<std::size_t> rendered;
  // Whether the rendered list is expected to be the one chosen.
  bool rendered_chosen;
};

// Rendered content wins only when it is present and non-empty. For example, with 2 hand-written
// notes and an empty rendered list, the 2 hand-written notes play.
constexpr ContentCase kContentCases[] = {
    {0, 3, true},              // rendered notes play over an empty hand-written list
    {2, 0, false},             // an empty rendered list does not silence the clip
    {2, std::nullopt, false},  // nothing rendered
    {2, 1, true},
    {0, std::nullopt, false},
};

TEST(MidiClipContent, RenderedNotesPlayWhenThereAreAny) {
  for (const ContentCase& c : kContentCases) {
    MidiClip clip = bare_clip();
    clip.notes.assign(c.hand_written, note("h", 0.0));
    if (c.rendered) clip.rendered_notes = std::vector<MidiNote>(*c.rendered, note("r", 0.0));
    const std::span<const MidiNote> chosen = playback_notes(clip);
    // The clip's own list, not a copy.
    const std::vector<MidiNote>& expected = c.rendered_chosen ? *clip.rendered_notes : clip.notes;
    // Comparing data pointers proves the span views the clip's own vector rather than a copy.
    EXPECT_EQ(chosen.data(), expected.data());
    EXPECT_EQ(chosen.size(), expected.size());
    // Rendered export chooses exactly what playback chooses. Source export always gives the
    // hand-written list, even when it is empty.
    EXPECT_EQ(export_notes(clip, ExportMidiSourceMode::rendered).data(), chosen.data());
    EXPECT_EQ(export_notes(clip, ExportMidiSourceMode::source).data(), clip.notes.data());
    EXPECT_EQ(export_notes(clip, ExportMidiSourceMode::source).size(), c.hand_written);
  }
}

TEST(MidiClipContent, RenderedLanesPlayWhenThereAreAny) {
  const ClipCcLane lane{"l", CcMessageType::Cc, 1, {}, std::nullopt, false};
  for (const ContentCase& c : kContentCases) {
    MidiClip clip = bare_clip();
    clip.cc_lanes.assign(c.hand_written, lane);
    if (c.rendered) clip.rendered_cc_lanes = std::vector<ClipCcLane>(*c.rendered, lane);
    const std::span<const ClipCcLane> chosen = playback_cc_lanes(clip);
    const std::vector<ClipCcLane>& expected =
        c.rendered_chosen ? *clip.rendered_cc_lanes : clip.cc_lanes;
    // The lanes follow the same rule as the notes, again checked by pointer so that no copy is
    // made.
    EXPECT_EQ(chosen.data(), expected.data());
    EXPECT_EQ(chosen.size(), expected.size());
    EXPECT_EQ(export_cc_lanes(clip, ExportMidiSourceMode::rendered).data(), chosen.data());
    EXPECT_EQ(export_cc_lanes(clip, ExportMidiSourceMode::source).data(), clip.cc_lanes.data());
  }
}

TEST(MidiClipContent, NotesAndLanesAreChosenApart) {
  // Rendered notes do not pull rendered lanes along, nor the other way round.
  MidiClip clip = bare_clip();
  clip.notes = {note("h", 0.0)};
  clip.rendered_notes = std::vector<MidiNote>{note("r", 0.0)};
  clip.cc_lanes = {ClipCcLane{"hand", CcMessageType::Cc, 1, {}, std::nullopt, false}};
  clip.rendered_cc_lanes = std::vector<ClipCcLane>{};
  // Rendered notes are chosen because they are non-empty, while the empty rendered lanes leave the
  // hand-written lane in play.
  EXPECT_EQ(playback_notes(clip).front().id, "r");
  EXPECT_EQ(playback_cc_lanes(clip).front().id, "hand");
}

TEST(MidiClipContent, TakesAreSkippedWhateverTheirLane) {
  const auto take = read_buffered<MidiClip>(
      R"({"id": "c", "startBeat": 0, "lengthBeats": 4, "notes": [], "takeLaneId": "missing"})");
  ASSERT_TRUE(take) << take.error();
  // Any take lane id marks a take, even one that names no lane or is empty; only an absent id does
  // not.
  EXPECT_TRUE(is_take(*take));
  MidiClip clip = bare_clip();
  EXPECT_FALSE(is_take(clip));
  clip.take_lane_id = "";
  EXPECT_TRUE(is_take(clip));
}

TEST(MidiClipContent, RenderFields) {
  MidiClip clip = bare_clip();
  // Present code, rendered notes, rendered lanes or a snapshot each count, even when empty. A
  // contract version alone does not.
  EXPECT_FALSE(has_render_fields(clip));
  clip.render_contract_version = 2;  // a version alone is no rendered content
  EXPECT_FALSE(has_render_fields(clip));
  MidiClip coded = bare_clip();
  coded.code = "";
  EXPECT_TRUE(has_render_fields(coded));
  MidiClip notes = bare_clip();
  notes.rendered_notes = std::vector<MidiNote>{};
  EXPECT_TRUE(has_render_fields(notes));
  MidiClip lanes = bare_clip();
  lanes.rendered_cc_lanes = std::vector<ClipCcLane>{};
  EXPECT_TRUE(has_render_fields(lanes));
  MidiClip snapshot = bare_clip();
  snapshot.render_snapshot = RenderSnapshot{};
  EXPECT_TRUE(has_render_fields(snapshot));
}

TEST(MidiClipContent, NoteWindow) {
  struct Case {
    double clip_length;
    double note_start;
    double note_length;
    std::optional<NoteTimes> times;  // clip starts at beat 10
  };
  // The clip starts at beat 10. A note must start inside [0, clip length), and its end is cut at
  // the clip's end. For example, start 3.5 and length 2 give 13.5 to min(15.5, 14) = 14. A NaN
  // length takes the clip's end. A NaN start, or a clip length that is not positive, sounds
  // nothing.
  const Case cases[] = {
      {4.0, 0.0, 1.0, NoteTimes{10.0, 11.0}},
      {4.0, -0.0, 1.0, NoteTimes{10.0, 11.0}},
      {4.0, -0.5, 1.0, std::nullopt},
      {4.0, 4.0, 1.0, std::nullopt},           // starts at the clip's end
      {4.0, 3.5, 2.0, NoteTimes{13.5, 14.0}},  // cut at the clip's end
      {4.0, 1.0, 0.0, NoteTimes{11.0, 11.0}},
      {4.0, kNaN, 1.0, std::nullopt},
      {4.0, 1.0, kNaN, NoteTimes{11.0, 14.0}},  // the end that is a number
      {0.0, 0.0, 1.0, std::nullopt},
      {-1.0, 0.0, 1.0, std::nullopt},
      {kNaN, 0.0, 1.0, std::nullopt},
  };
  for (const Case& c : cases) {
    const MidiClip clip = bare_clip(10.0, c.clip_length);
    const MidiNote n = note("n", c.note_start, c.note_length);
    // note_sounds_in_clip must agree with whether sounding_note_times gives a value.
    EXPECT_EQ(note_sounds_in_clip(clip, n), c.times.has_value())
        << c.clip_length << " " << c.note_start;
    EXPECT_EQ(sounding_note_times(clip, n), c.times) << c.clip_length << " " << c.note_start;
  }
}

TEST(MidiClipContent, ControllerPointWindowIncludesTheClipEnd) {
  const MidiClip clip = bare_clip(10.0, 4.0);
  const struct {
    double beat;
    bool inside;
  } cases[] = {{0.0, true}, {4.0, true}, {2.0, true}, {-0.25, false}, {4.5, false}, {kNaN, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(cc_event_in_clip(clip, MidiCcEvent{"p", c.beat, 1}), c.inside) << c.beat;
  }
}

// Names are matched in exact letter case. A one-key object with a null value also reads, null
// alone is rejected, and writing gives the bare name.
TEST(ExportMidiSourceMode, Names) {
  EXPECT_EQ(read_buffered<ExportMidiSourceMode>(R"("source")").value(),
            ExportMidiSourceMode::source);
  EXPECT_EQ(read_buffered<ExportMidiSourceMode>(R"({"rendered": null})").value(),
            ExportMidiSourceMode::rendered);
  EXPECT_EQ(read_buffered<ExportMidiSourceMode>(R"("Source")").error(),
            "unknown variant `Source`, expected `rendered` or `source`");
  EXPECT_EQ(read_buffered<ExportMidiSourceMode>("null").error(),
            "invalid type: null, expected string or map");
  EXPECT_EQ(daw::json::to_compact(ExportMidiSourceMode::rendered), R"("rendered")");
}

}  // namespace
}  // namespace korvanel::project
