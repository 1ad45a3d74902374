/*
 * Tests delta application on the fixture project. Most cases go through a mirror's apply_batch, so
 * validation runs first; two cases hand apply_delta_changes a plan built by hand. The cases pin
 * track ordering by index, setting and resetting fields including the stripping of plugin state,
 * arrangement and clip moves, and note edits. They also pin how application treats ops that
 * validation would refuse, and that a failing op leaves earlier ops applied to the project it was
 * given.
 */
#include "korvanel/mirror/delta_application.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "daw/core/json/io.h"
#include "delta_builders.h"
#include "korvanel/project/record_equality.h"
#include "mirror_state_support.h"

namespace korvanel::mirror {
namespace {

using namespace testing;

// Minimal MIDI track records for the tracks the tests add.
const std::string kX = R"({"trackKind": "midi", "id": "X", "name": "X", "color": "#000000"})";
const std::string kY = R"({"trackKind": "midi", "id": "Y", "name": "Y", "color": "#000000"})";

// The mirror's project after one batch that must apply.
project::Project applied(const std::string& changes) {
  // A fresh mirror for each call, so the cases do not affect one another.
  ProjectMirror mirror = fixture_mirror();
  const MirrorApplyReply reply = mirror.apply_batch(batch_of(changes));
  // On failure, prints the reply and the batch's changes.
  EXPECT_TRUE(std::holds_alternative<MirrorApplied>(reply))
      << serialize_mirror_apply_reply(reply) << "\n"
      << changes;
  // Returns a copy of the project, since the mirror is destroyed on return.
  return mirror.project().get();
}

std::string page_track_b(std::string_view name) {
  // std::get requires the fixture's second track to be an instrument track. Only its name changes,
  // giving before and after images of B that differ.
  project::Track b = fixture_project().model.tracks[1];
  std::get<project::InstrumentTrack>(b).name = name;
  return daw::json::to_compact(b);
}

TEST(DeltaApplication, TrackOrder) {
  const std::string b = page_track_b("Keys");
  const std::string b2 = page_track_b("Keys 2");
  // In the cases, the fourth and fifth track_change arguments act as the before and after indices.
  // Example: X inserted at 1 gives AXBC, then Y at 1 gives AYXBC. Without indices, a new track
  // appends and a replacement keeps its place. An index past the end appends, and a removal goes
  // by id even with a stale index.
  struct Case {
    const char* what;
    std::string changes;
    const char* order;
  } cases[] = {
      {"A moved to 2", list({track_change("A", kTrackA, kTrackA, "0", "2")}), "BCA"},
      {"X then Y, both at 1",
       list({track_change("X", "", kX, "", "1"), track_change("Y", "", kY, "", "1")}), "AYXBC"},
      {"new track without indices", list({track_change("X", "", kX)}), "ABCX"},
      {"replacement without indices", list({track_change("B", b, b2)}), "ABC"},
      {"A removed, B replaced, no indices",
       list({track_change("A", kTrackA, ""), track_change("B", b, b2)}), "BC"},
      {"B replaced, then A removed",
       list({track_change("B", b, b2), track_change("A", kTrackA, "")}), "BC"},
      {"A and C replaced, no indices",
       list({track_change("A", kTrackA, kTrackA), track_change("C", kTrackC, kTrackC)}), "ABC"},
      {"all three replaced, no indices",
       list({track_change("A", kTrackA, kTrackA), track_change("B", b, b2),
             track_change("C", kTrackC, kTrackC)}),
       "ABC"},
      {"index past the end appends", list({track_change("X", "", kX, "", "10")}), "ABCX"},
      {"removal by id, not by index", list({track_change("C", kTrackC, "", "0")}), "AB"},
  };
  // Each case runs on its own fresh mirror.
  for (const Case& c : cases) {
    const project::Project project = applied(c.changes);
    EXPECT_EQ(track_ids(project), c.order) << c.what;
  }
  // The replaced track stands where it stood among the tracks that remain.
  const project::Project project =
      applied(list({track_change("A", kTrackA, ""), track_change("B", b, b2)}));
  // With A removed, the replaced B is now first and carries the new name.
  EXPECT_EQ(project::track_name(project.model.tracks[0]), "Keys 2");
  // The applied track image has lost its plugin state.
  EXPECT_FALSE(project::carries_plugin_state(project.model.tracks[0]));
}

TEST(DeltaApplication, FieldsSetAndReset) {
  // A return bus whose effect carries plugin state, to show that application strips it.
  const std::string bus_with_state =
      R"([{"id": "ret-2", "name": "Delay", "color": "#444444", "role": {"kind": "return", "returnIndex": 1}, "effects": [{"id": "d", "identifier": {"format": "vst3", "path": "/usr/lib/vst3/D.vst3", "classId": "55555555666666667777777788888888"}, "stateBase64": "QQ==", "controllerStateBase64": "Qg==", "bypassed": true, "displayName": "Delay"}]}])";
  const project::Project before = fixture_project();
  const std::string tempo = daw::json::to_compact(before.model.tempo_map);
  const std::string returns = daw::json::to_compact(before.model.return_buses);
  // Covers setting a field to null, setting one from absent, changing a plain value and replacing
  // a list.
  const project::Project project = applied(list({
      field_change("tempoMap", given(tempo), kNull),
      field_change("returnBuses", given(returns), given(bus_with_state)),
      field_change("notes", kAbsent, given(R"("hello")")),
      field_change("bpm", given("120"), given("96.5")),
  }));
  // A null after image empties the tempo map.
  EXPECT_TRUE(project.model.tempo_map.empty());
  EXPECT_EQ(project.extras.notes, "hello");
  EXPECT_EQ(project.model.bpm, 96.5f);
  ASSERT_EQ(project.model.return_buses.size(), 1u);
  const project::TrackPlugin& slot = project.model.return_buses[0].effects.at(0);
  // Plugin state is cleared while the other effect fields are kept.
  EXPECT_FALSE(slot.state_base64 || slot.controller_state_base64);
  EXPECT_TRUE(slot.bypassed);
  EXPECT_EQ(slot.display_name, "Delay");
}

TEST(DeltaApplication, ArrangementsMetaAndClips) {
  const project::Project before = fixture_project();
  const std::string arr = daw::json::to_compact(before.model.arrangements[0]);
  const std::string fresh =
      R"({"id": "new", "name": "New", "kind": "scratch", "clipsByTrack": []})";
  {
    const project::Project project =
        applied(list({arrangement_change("arr", arr, ""), arrangement_change("new", "", fresh)}));
    ASSERT_EQ(project.model.arrangements.size(), 2u);
    EXPECT_EQ(project.model.arrangements[0].id, "alt");
    EXPECT_EQ(project.model.arrangements[1].id, "new");
    EXPECT_EQ(project.model.active_arrangement_id, "arr");  // nothing is derived
  }
  {
    // Only the fields named in the changed list are touched: loopRange, absent from the after
    // image, is reset, kind is set, and the name stays.
    const project::Project project = applied(list({meta_change(
        "arr", R"(["loopRange", "kind"])",
        R"({"kind": "main", "loopRange": {"startBeat": 0, "endBeat": 16, "enabled": true}})",
        R"({"kind": "scratch"})")}));
    EXPECT_FALSE(project.model.arrangements[0].loop_range.has_value());
    EXPECT_EQ(project.model.arrangements[0].kind, project::ArrangementKind::scratch);
    EXPECT_EQ(project.model.arrangements[0].name, "Main");
  }
  {
    // m2 moves from track A to track B and lands at index 0 of B's lane, while m1 stays alone on
    // A.
    const project::Project project =
        applied(list({clip_change("arr", "midiClips", "m2", "A", "B", kClipM2, kClipM2, "0")}));
    const auto& lanes = project.model.arrangements[0].clips_by_track;
    ASSERT_EQ(lanes[0]->midi_clips.size(), 1u);
    EXPECT_EQ(lanes[0]->midi_clips[0]->id, "m1");
    ASSERT_EQ(lanes[1]->midi_clips.size(), 2u);
    EXPECT_EQ(lanes[1]->midi_clips[0]->id, "m2");
  }
  {
    // The same clip id on the same track C, with only its start beat changed.
    const std::string moved =
        R"({"id": "a1", "startBeat": 2.0, "lengthBeats": 8.0, "audioFile": {"source": "project", "path": "vox.wav"}})";
    const project::Project project =
        applied(list({clip_change("arr", "audioClips", "a1", "C", "C", kClipA1, moved)}));
    EXPECT_EQ(project.model.arrangements[0].clips_by_track[2]->audio_clips.at(0).start_beat, 2.0);
  }
}

TEST(DeltaApplication, NoteEdits) {
  const std::string moved =
      R"({"id": "n1", "startBeat": 3.0, "pitch": 36, "velocity": 100, "lengthBeats": 1.0})";
  const std::string n4 =
      R"({"id": "n4", "startBeat": 3.5, "pitch": 40, "velocity": 1, "lengthBeats": 1.0})";
  // In clip m1 of track A, n1 moves to index 2, n2 is removed and n4 is inserted at 0.
  const project::Project project =
      applied(list({notes_change("arr", "A", "m1",
                                 list({note_delta("n1", kN1, moved, "2"), note_delta("n2", kN2, ""),
                                       note_delta("n4", "", n4, "0")}))}));
  std::string ids;
  for (const auto& note : project.model.arrangements[0].clips_by_track[0]->midi_clips[0]->notes)
    ids += note.id + " ";
  // The trailing space comes from the loop's separator.
  EXPECT_EQ(ids, "n4 n3 n1 ");
}

// What validation refuses but a plan may still hold: application's own rules.
TEST(DeltaApplication, PlansBeyondValidation) {
  // The plan's ops point into batch.changes, so the batch must outlive the plan.
  ProjectDeltaBatch batch = batch_of(list({
      field_change("bpm", given("120"), kNull),
      arrangement_change("nope", "", ""),
      meta_change("arr", R"(["name"])", "{}", "{}"),
      notes_change("arr", "A", "m1", list({note_delta("n2", "", "")})),
  }));
  DeltaApplyPlan plan;
  plan.field_changes.push_back(&std::get<ProjectFieldChange>(batch.changes[0]));
  const auto& arrangement = std::get<ArrangementChanged>(batch.changes[1]);
  plan.arrangement_ops.push_back({&arrangement.arrangement_id, nullptr});
  const auto& meta = std::get<ArrangementMetaChanged>(batch.changes[2]);
  plan.arrangement_meta_ops.push_back({&meta.arrangement_id, &meta.changed_fields, &meta.after});
  plan.note_ops.push_back({&std::get<MidiClipNotesChanged>(batch.changes[3])});

  project::Project project = fixture_project();
  // Application still succeeds on these ops.
  ASSERT_EQ(apply_delta_changes(std::move(plan), project), kMirrorApplySucceeded);
  // These expectations pin the results: bpm reads 120, the unknown arrangement id adds or removes
  // nothing, the name stays Main, and the clip holds two notes.
  EXPECT_EQ(project.model.bpm, 120.0f);
  EXPECT_EQ(project.model.arrangements.size(), 2u);
  EXPECT_EQ(project.model.arrangements[0].name, "Main");
  EXPECT_EQ(project.model.arrangements[0].clips_by_track[0]->midi_clips[0]->notes.size(), 2u);
}

TEST(DeltaApplication, FailureStopsAtTheFailingOpAndKeepsEarlierOnes) {
  ProjectDeltaBatch batch = batch_of(list({
      field_change("name", given(R"("Song")"), given(R"("Renamed")")),
      track_change("A", kTrackA, ""),
      clip_change("alt", "midiClips", "m2", "A", "", kClipM2, ""),
  }));
  const project::Project original = fixture_project();
  ValidationResult validated = validate_delta_changes(original, batch.changes);
  ASSERT_TRUE(std::holds_alternative<MirrorResyncReason>(validated));  // "alt" has no such clip
  DeltaApplyPlan plan;
  plan.field_changes.push_back(&std::get<ProjectFieldChange>(batch.changes[0]));
  // The hand-built plan puts the valid rename and A's removal before the clip op that fails.
  plan.track_ops.push_back({std::nullopt, std::nullopt, "A", true});
  const auto& clip = std::get<ArrangementClipChanged>(batch.changes[2]);
  plan.clip_op_groups.push_back({&clip.arrangement_id, {{&clip}}});
  project::Project project = original;
  // The failing clip op returns the code for invalid_delta.
  EXPECT_EQ(apply_delta_changes(std::move(plan), project),
            resync_reason_code(MirrorResyncReason::invalid_delta));
  // Application is not transactional: the rename and A's removal stay on the project it was given,
  // which is why apply_batch applies to a working copy.
  EXPECT_EQ(project.model.name, "Renamed");
  EXPECT_EQ(track_ids(project), "BC");
}

}  // namespace
}  // namespace korvanel::mirror
