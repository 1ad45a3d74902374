/*
 * Tests validate_delta_changes against the fixture mirror's project. Each case writes a JSON list
 * of changes with the delta_builders helpers, runs it through validate, and compares the outcome
 * with one of three results: accepted (no reason), before_mismatch or invalid_delta. Before-images
 * for track B, the master bus, the return buses, the arrangement and the tempo map come from
 * PageImages, a separately built fixture_project that still carries plug-in state. Cases that use
 * those images expect a pass, so the comparison is expected to disregard that state. One test
 * reads the returned DeltaApplyPlan directly, to check the positions and stripped images of its
 * track operations.
 */
#include "korvanel/mirror/delta_validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "daw/core/json/io.h"
#include "delta_builders.h"
#include "korvanel/project/record_equality.h"
#include "mirror_state_support.h"

namespace korvanel::mirror {
namespace {

using namespace testing;
using Reason = MirrorResyncReason;
// validate maps every result that is not a Reason to nullopt, so "passes" means a plan came back,
// whatever it holds.
constexpr std::optional<Reason> kPasses = std::nullopt;
constexpr Reason kMismatch = Reason::before_mismatch;
constexpr Reason kInvalid = Reason::invalid_delta;

// Parses the JSON list into a batch with batch_of and validates only its changes, so revision and
// transaction fields play no part here.
std::optional<Reason> validate(const project::Project& project, const std::string& changes) {
  const ProjectDeltaBatch batch = batch_of(changes);
  const ValidationResult result = validate_delta_changes(project, batch.changes);
  // get_if yields null when the variant holds the DeltaApplyPlan, and that falls through to
  // nullopt.
  if (const auto* reason = std::get_if<Reason>(&result)) return *reason;
  return std::nullopt;
}

// One row of a table: a label printed on failure, the JSON change list, and the expected outcome.
struct Case {
  const char* what;
  std::string changes;
  std::optional<Reason> expected;
};

// Every case runs on the same unmodified project and is judged alone, so cases cannot depend on
// each other. EXPECT_EQ lets the later cases run after a failure.
void expect_cases(const project::Project& project, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(validate(project, c.changes), c.expected) << c.what << "\n" << c.changes;
  }
}

// Images as the page writes them, taken from the fixture before the mirror stripped its
// plug-in state.
struct PageImages {
  // A fresh fixture project rather than the mirror's copy, so the images below keep the plug-in
  // state the mirror no longer holds.
  project::Project page = fixture_project();
  // The second track, which the track cases send as track B's before- and after-image.
  std::string track_b = daw::json::to_compact(page.model.tracks[1]);
  std::string master = daw::json::to_compact(page.model.master_bus);
  std::string returns = daw::json::to_compact(page.model.return_buses);
  // The first arrangement, used as the image of arrangement "arr".
  std::string arrangement = daw::json::to_compact(page.model.arrangements[0]);
  std::string tempo = daw::json::to_compact(page.model.tempo_map);
};

// Members initialise in declaration order: mirror is built first, then project binds to the record
// it holds, then the page images are made.
class DeltaValidation : public ::testing::Test {
 protected:
  ProjectMirror mirror = fixture_mirror();
  // A reference into mirror, so it must stay declared after mirror and lives only as long as the
  // fixture.
  const project::Project& project = mirror.project().get();
  PageImages images;
};

// Project-level fields. A field may appear only once per batch, even when both changes agree. For
// list or optional fields, absent, null and an empty list all match a field the project lacks. A
// given value does not match a missing field, and an absent value does not match a filled one. For
// required fields such as name and bpm, a correct before with an absent or null after is invalid.
TEST_F(DeltaValidation, FieldChangesByClass) {
  // Precedence shown by the name rows: a wrong before gives before_mismatch even when the after is
  // missing. Only a matching before lets the missing after surface as invalid_delta. Routing
  // outputs compare as a map, so key order is ignored but an extra or missing entry is not. The
  // JSON integer 120 matches the float bpm.
  expect_cases(
      project,
      {
          {"two notes changes, even agreeing",
           list({field_change("notes", kAbsent, given(R"("a")")),
                 field_change("notes", kAbsent, given(R"("a")"))}),
           kInvalid},
          {"tempo map not present against a filled map",
           list({field_change("tempoMap", kAbsent, kAbsent)}), kMismatch},
          {"tempo map equal", list({field_change("tempoMap", given(images.tempo), kAbsent)}),
           kPasses},
          {"chords not present against none", list({field_change("chordEvents", kAbsent, kAbsent)}),
           kPasses},
          {"chords null against none", list({field_change("chordEvents", kNull, kAbsent)}),
           kPasses},
          {"chords empty list against none",
           list({field_change("chordEvents", given("[]"), kAbsent)}), kPasses},
          {"notes absent against none", list({field_change("notes", kAbsent, given(R"("x")"))}),
           kPasses},
          {"notes null against none", list({field_change("notes", kNull, kAbsent)}), kPasses},
          {"notes text against none", list({field_change("notes", given(R"("")"), kAbsent)}),
           kMismatch},
          {"scale null against none", list({field_change("scale", kNull, kAbsent)}), kPasses},
          {"scale given against none",
           list({field_change("scale", given(R"({"root": 0, "mode": "major"})"), kAbsent)}),
           kMismatch},
          {"quantize settings absent against none",
           list({field_change("quantizeSettings", kAbsent, kAbsent)}), kPasses},
          {"name right, after not present",
           list({field_change("name", given(R"("Song")"), kAbsent)}), kInvalid},
          {"name wrong, after not present",
           list({field_change("name", given(R"("Other")"), kAbsent)}), kMismatch},
          {"name wrong, after given",
           list({field_change("name", given(R"("Other")"), given(R"("New")"))}), kMismatch},
          {"name missing before", list({field_change("name", kAbsent, given(R"("New")"))}),
           kMismatch},
          {"bpm right, after null", list({field_change("bpm", given("120"), kNull)}), kInvalid},
          {"bpm as an integer", list({field_change("bpm", given("120"), given("90"))}), kPasses},
          {"master bus with plug-in state",
           list({field_change("masterBus", given(images.master), given(images.master))}), kPasses},
          {"master bus named otherwise",
           list({field_change(
               "masterBus",
               given(
                   R"({"id": "__master__", "name": "M", "color": "#888888", "role": {"kind": "master"}})"),
               given(images.master))}),
           kMismatch},
          {"return buses equal",
           list({field_change("returnBuses", given(images.returns), kAbsent)}), kPasses},
          {"return buses absent against one", list({field_change("returnBuses", kAbsent, kAbsent)}),
           kMismatch},
          {"folder buses absent against none", list({field_change("folderBuses", kNull, kAbsent)}),
           kPasses},
          {"routing in another order",
           list({field_change("mixerRouting", given(R"({"outputs": {"C": "main", "B": "main"}})"),
                              given(R"({"outputs": {}})"))}),
           kPasses},
          {"routing with another entry",
           list({field_change("mixerRouting", given(R"({"outputs": {"C": "main"}})"),
                              given(R"({"outputs": {}})"))}),
           kMismatch},
      });
}

// Number fields compare by value, not by bit pattern or text.
TEST_F(DeltaValidation, FloatsCompareNumerically) {
  project::Project zero = project;
  zero.model.bpm = 0.0f;
  // -0.0 equals 0.0f numerically, so the before matches even though the sign bits differ.
  EXPECT_EQ(validate(zero, list({field_change("bpm", given("-0.0"), given("1"))})), kPasses);

  // Standard JSON cannot spell NaN, so this half builds a typed FieldChange by hand instead of
  // going through batch_of.
  project::Project nan = project;
  nan.model.bpm = std::numeric_limits<float>::quiet_NaN();
  FieldChange<ProjectField::bpm> change;
  change.before = {true, std::numeric_limits<float>::quiet_NaN()};
  change.after = {true, 120.0f};
  // validate_delta_changes accepts a plain array of changes here, just as it accepts the batch's
  // change list elsewhere.
  const ProjectDeltaChange changes[] = {ProjectFieldChange(change)};
  const ValidationResult result = validate_delta_changes(nan, changes);
  ASSERT_TRUE(std::holds_alternative<Reason>(result));
  // NaN never equals itself, so a NaN before against a NaN bpm is a mismatch rather than a pass.
  EXPECT_EQ(std::get<Reason>(result), kMismatch);
}

// Track changes keyed by id. An unknown id with no before is a new track and needs an after. An
// unknown id with a before, or a known id without one, is a mismatch. Repeating an id in one
// batch, or giving an after-image with another id, is invalid.
TEST_F(DeltaValidation, TrackChanges) {
  // A minimal MIDI track whose id X is not in the fixture.
  const std::string x = R"({"trackKind": "midi", "id": "X", "name": "X", "color": "#000000"})";
  expect_cases(
      project,
      {
          {"unknown id, neither image", list({track_change("X", "", "")}), kInvalid},
          {"unknown id with a before-image", list({track_change("X", x, x)}), kMismatch},
          {"new track", list({track_change("X", "", x)}), kPasses},
          {"removal", list({track_change("A", kTrackA, "")}), kPasses},
          {"known id without before-image", list({track_change("A", "", kTrackA)}), kMismatch},
          {"before-image carrying plug-in state",
           list({track_change("B", images.track_b, images.track_b)}), kPasses},
          {"before-image differing", list({track_change("C", x, kTrackC)}), kMismatch},
          {"the same track twice",
           list({track_change("A", kTrackA, kTrackA), track_change("A", kTrackA, "")}), kInvalid},
          {"after-image of another id", list({track_change("A", kTrackA, kTrackC)}), kInvalid},
          {"new track whose after-image has another id", list({track_change("X", "", kTrackA)}),
           kInvalid},
      });
}

TEST_F(DeltaValidation, TrackOpsCarryPositionsAndClearedImages) {
  // Track A is removed from index "0". Track B is sent with before index "1" and after index "2",
  // using images that still carry plug-in state.
  const ProjectDeltaBatch batch =
      batch_of(list({track_change("A", kTrackA, "", "0"),
                     track_change("B", images.track_b, images.track_b, "1", "2")}));
  ValidationResult result = validate_delta_changes(project, batch.changes);
  ASSERT_TRUE(std::holds_alternative<DeltaApplyPlan>(result));
  const DeltaApplyPlan& plan = std::get<DeltaApplyPlan>(result);
  // One op per track change, in batch order.
  ASSERT_EQ(plan.track_ops.size(), 2u);
  // A removal is placed at its before index.
  EXPECT_EQ(plan.track_ops[0].position, 0u);
  EXPECT_FALSE(plan.track_ops[0].track.has_value());
  // The removal carries no record and asks for the existing track to be dropped.
  EXPECT_TRUE(plan.track_ops[0].remove_existing);
  // A kept track is placed at its after index, 2, not its before index, 1.
  EXPECT_EQ(plan.track_ops[1].position, 2u);
  ASSERT_TRUE(plan.track_ops[1].track.has_value());
  // The record in the plan has had its plug-in state stripped, even though it came from the page's
  // image.
  EXPECT_FALSE(project::carries_plugin_state(*plan.track_ops[1].track));
  // The batch keeps what it was sent.
  EXPECT_TRUE(project::carries_plugin_state(*std::get<TrackChanged>(batch.changes[1]).after));
}

// Arrangement replacement, metadata and contents. An arrangement may not be both replaced and
// edited in one batch, in either order. A meta change compares only the fields it lists, so a
// wrong name passes when only loopRange is listed. An empty or repeated field list is invalid, as
// is a listed name with no after name. An unknown arrangement is a mismatch for meta but invalid
// for notes and clips.
TEST_F(DeltaValidation, ArrangementChangesAndMeta) {
  // Removes note n1 from clip m1 in lane A of "arr": the before is kN1 and the after is empty.
  const std::string note_edit = notes_change("arr", "A", "m1", list({note_delta("n1", kN1, "")}));
  // An arrangement with id "new" that the fixture does not hold, used both as an addition and as a
  // wrong image for "arr".
  const std::string alt = R"({"id": "new", "name": "New", "kind": "scratch", "clipsByTrack": []})";
  expect_cases(
      project,
      {
          {"replace then edit notes",
           list({arrangement_change("arr", images.arrangement, images.arrangement), note_edit}),
           kInvalid},
          {"edit notes then replace",
           list({note_edit, arrangement_change("arr", images.arrangement, images.arrangement)}),
           kInvalid},
          {"replace with the right image",
           list({arrangement_change("arr", images.arrangement, "")}), kPasses},
          {"replace with a wrong image", list({arrangement_change("arr", alt, "")}), kMismatch},
          {"the same arrangement twice",
           list({arrangement_change("new", "", alt), arrangement_change("new", "", alt)}),
           kInvalid},
          {"new arrangement", list({arrangement_change("new", "", alt)}), kPasses},
          {"new arrangement without after", list({arrangement_change("new", "", "")}), kInvalid},
          {"after-image of another id", list({arrangement_change("other", "", alt)}), kInvalid},
          {"meta of an unknown arrangement",
           list({meta_change("nope", R"(["name"])", R"({"name": "x"})", R"({"name": "y"})")}),
           kMismatch},
          {"notes of an unknown arrangement",
           list({notes_change("nope", "A", "m1", list({note_delta("n1", kN1, "")}))}), kInvalid},
          {"clip of an unknown arrangement",
           list({clip_change("nope", "midiClips", "m2", "A", "", kClipM2, "")}), kInvalid},
          {"only loop range, with a wrong name",
           list({meta_change(
               "arr", R"(["loopRange"])",
               R"({"name": "wrong", "loopRange": {"startBeat": 0, "endBeat": 16, "enabled": true}})",
               "{}")}),
           kPasses},
          {"loop range absent against one",
           list({meta_change("arr", R"(["loopRange"])", "{}", "{}")}), kMismatch},
          {"length bars absent against none",
           list({meta_change("arr", R"(["lengthBars"])", "{}", "{}")}), kPasses},
          {"no changed fields", list({meta_change("arr", "[]", "{}", "{}")}), kInvalid},
          {"a field twice",
           list({meta_change("arr", R"(["name", "kind", "name"])", R"({"name": "wrong"})", "{}")}),
           kInvalid},
          {"name without after name",
           list({meta_change("arr", R"(["name"])", R"({"name": "Main"})", "{}")}), kInvalid},
          {"kind right",
           list({meta_change("arr", R"(["kind"])", R"({"kind": "main"})",
                             R"({"kind": "scratch"})")}),
           kPasses},
          {"kind wrong",
           list({meta_change("arr", R"(["kind"])", R"({"kind": "scratch"})",
                             R"({"kind": "main"})")}),
           kMismatch},
          {"two meta changes",
           list({meta_change("arr", R"(["lengthBars"])", "{}", "{}"),
                 meta_change("arr", R"(["lengthBars"])", "{}", "{}")}),
           kInvalid},
          {"meta then replace",
           list(
               {meta_change("alt", R"(["lengthBars"])", "{}", "{}"),
                arrangement_change(
                    "alt", R"({"id": "alt", "name": "Alt", "kind": "scratch", "clipsByTrack": []})",
                    "")}),
           kInvalid},
      });
}

// Note edits within one clip. A note id may appear once per clip change, and no two moves may
// target one index. The clip must be named with the lane that holds it. A clip change must carry
// at least one note delta. A clip may be named by only one notes change per batch.
TEST_F(DeltaValidation, NoteChanges) {
  // An image of n1 that differs from kN1, used both as a move target and as a wrong before.
  const std::string moved =
      R"({"id": "n1", "startBeat": 3.0, "pitch": 36, "velocity": 100, "lengthBeats": 1.0})";
  // A note id absent from clip m1, used for additions and for befores of a missing note.
  const std::string n4 =
      R"({"id": "n4", "startBeat": 3.0, "pitch": 40, "velocity": 1, "lengthBeats": 1.0})";
  expect_cases(
      project,
      {
          {"move",
           list({notes_change("arr", "A", "m1", list({note_delta("n1", kN1, moved, "2")}))}),
           kPasses},
          {"after-image of another id",
           list({notes_change("arr", "A", "m1", list({note_delta("n1", kN1, n4)}))}), kInvalid},
          {"two moves to one index",
           list({notes_change(
               "arr", "A", "m1",
               list({note_delta("n1", kN1, kN1, "1"), note_delta("n2", kN2, kN2, "1")}))}),
           kInvalid},
          {"a note twice",
           list({notes_change("arr", "A", "m1",
                              list({note_delta("n1", kN1, ""), note_delta("n1", "", kN1)}))}),
           kInvalid},
          {"before-image of a missing note",
           list({notes_change("arr", "A", "m1", list({note_delta("n4", n4, "")}))}), kMismatch},
          {"before-image differing",
           list({notes_change("arr", "A", "m1", list({note_delta("n1", moved, "")}))}), kMismatch},
          {"addition of an existing note",
           list({notes_change("arr", "A", "m1", list({note_delta("n1", "", kN1)}))}), kMismatch},
          {"neither image for a missing note",
           list({notes_change("arr", "A", "m1", list({note_delta("n4", "", "")}))}), kInvalid},
          {"addition",
           list({notes_change("arr", "A", "m1", list({note_delta("n4", "", n4, "0")}))}), kPasses},
          {"no note changes", list({notes_change("arr", "A", "m1", "[]")}), kInvalid},
          {"the clip in another lane",
           list({notes_change("arr", "B", "m1", list({note_delta("n1", kN1, "")}))}), kInvalid},
          {"a missing clip",
           list({notes_change("arr", "A", "zz", list({note_delta("n1", kN1, "")}))}), kInvalid},
          {"the clip twice",
           list({notes_change("arr", "A", "m1", list({note_delta("n1", kN1, "")})),
                 notes_change("arr", "A", "m1", list({note_delta("n2", kN2, "")}))}),
           kInvalid},
      });
}

// Clip changes, keyed by clip kind and id. The cases show that clip before-images are checked in a
// later pass. A batch with a wrong clip image plus an invalid field change reports invalid_delta,
// while the clip alone reports before_mismatch.
TEST_F(DeltaValidation, ClipChangesAndTheSecondPass) {
  // Track X is added by one case and then named as a clip's destination lane. The batch is
  // expected to refuse that lane.
  const std::string x = R"({"trackKind": "midi", "id": "X", "name": "X", "color": "#000000"})";
  // Differs from kClipM2, so it serves as a wrong before for m2.
  const std::string wrong_m2 = R"({"id": "m2", "startBeat": 5.0, "lengthBeats": 4.0, "notes": []})";
  // An audio clip reusing the id m1. It shows that an audio m1 and the MIDI m1 are separate keys.
  const std::string audio_m1 =
      R"({"id": "m1", "startBeat": 0.0, "lengthBeats": 8.0, "audioFile": {"source": "project", "path": "x.wav"}})";
  // The after lane and the after clip must be given together. A track removed in the same batch
  // may still have its lane's notes and clips edited.
  expect_cases(
      project,
      {
          {"move between lanes",
           list({clip_change("arr", "midiClips", "m2", "A", "B", kClipM2, kClipM2, "0")}), kPasses},
          {"move onto a track the batch adds",
           list({track_change("X", "", x),
                 clip_change("arr", "midiClips", "m2", "A", "X", kClipM2, kClipM2)}),
           kInvalid},
          {"found in another lane than named",
           list({clip_change("arr", "midiClips", "m2", "B", "B", kClipM2, kClipM2)}), kMismatch},
          {"before lane for a missing clip",
           list({clip_change("arr", "audioClips", "zz", "C", "", audio_m1, "")}), kMismatch},
          {"before-image differing",
           list({clip_change("arr", "midiClips", "m2", "A", "A", wrong_m2, kClipM2)}), kMismatch},
          {"before-image missing",
           list({clip_change("arr", "midiClips", "m2", "A", "A", "", kClipM2)}), kMismatch},
          {"removal", list({clip_change("arr", "audioClips", "a1", "C", "", kClipA1, "")}),
           kPasses},
          {"after clip without an after lane",
           list({clip_change("arr", "audioClips", "a1", "C", "", kClipA1, kClipA1)}), kInvalid},
          {"after lane without an after clip",
           list({clip_change("arr", "audioClips", "a1", "C", "C", kClipA1, "")}), kInvalid},
          {"after clip of another id",
           list(
               {clip_change("arr", "midiClips", "m2", "A", "A", kClipM2,
                            R"({"id": "m9", "startBeat": 4.0, "lengthBeats": 4.0, "notes": []})")}),
           kInvalid},
          {"track removed while its lane is edited",
           list({track_change("A", kTrackA, ""),
                 notes_change("arr", "A", "m1", list({note_delta("n1", kN1, "")})),
                 clip_change("arr", "midiClips", "m2", "A", "", kClipM2, "")}),
           kPasses},
          {"a clip's images are checked after the other changes",
           list({clip_change("arr", "midiClips", "m2", "A", "A", wrong_m2, kClipM2),
                 field_change("name", given(R"("Song")"), kAbsent)}),
           kInvalid},
          {"the same clip alone fails on its image",
           list({clip_change("arr", "midiClips", "m2", "A", "A", wrong_m2, kClipM2)}), kMismatch},
          {"notes and clip change of one MIDI clip",
           list({notes_change("arr", "A", "m1", list({note_delta("n1", kN1, "")})),
                 clip_change("arr", "midiClips", "m1", "A", "", "", "")}),
           kInvalid},
          {"the same id among the audio clips",
           list({notes_change("arr", "A", "m1", list({note_delta("n1", kN1, "")})),
                 clip_change("arr", "audioClips", "m1", "", "C", "", audio_m1)}),
           kPasses},
          {"a clip key twice",
           list({clip_change("arr", "audioClips", "a1", "C", "", kClipA1, ""),
                 clip_change("arr", "audioClips", "a1", "", "C", "", kClipA1)}),
           kInvalid},
      });
}

}  // namespace
}  // namespace korvanel::mirror
