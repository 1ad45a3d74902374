/*
 * Tests build_mirror_runtime_patch, which turns a committed batch's changes into one runtime
 * patch. The patch is either nothing, a full compile, an input projection, an automation patch
 * naming clip ids, or a MIDI patch naming track and clip targets. Each case commits its changes to
 * a fixture mirror and derives the patch from the mirror after the batch, and describe flattens
 * the result to one comparable line. The cases walk the selection rules in order and show which
 * mixes of changes fall back to a full compile. Further tests cover a missing active arrangement,
 * entry order, repeated ids and the project a patch keeps.
 */
#include "korvanel/mirror/runtime_patch.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "daw/core/json/io.h"
#include "derivation_support.h"

namespace korvanel::mirror {
namespace {

using namespace testing;
namespace rp = runtime_patch;

// A patch as one line: its variant and its targets or clip ids. Checks on the way that the
// targeted patches hold the committed project itself and a full compile a copy of it whose
// clip lists are still shared.
std::string describe(const MirrorRuntimePatch& patch, const ProjectMirror& mirror) {
  // Targeted patches must hold the very record the mirror has committed, not a copy of it.
  const auto shares_committed = [&](const SharedProjectRecord& project) {
    EXPECT_TRUE(project.same_record(mirror.project()));
  };
  return std::visit(
      [&](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, rp::NoChange>) {
          return "none";
        } else if constexpr (std::is_same_v<P, rp::RuntimeCompile>) {
          // A full compile carries its own project value: it must serialize like the committed
          // one, while every clip list is still the committed record.
          const project::Project& committed = mirror.project().get();
          EXPECT_EQ(daw::json::to_compact(p.project), daw::json::to_compact(committed));
          for (std::size_t i = 0; i < committed.model.arrangements.size(); ++i) {
            const auto& lists = committed.model.arrangements[i].clips_by_track;
            for (std::size_t j = 0; j < lists.size(); ++j) {
              EXPECT_TRUE(p.project.model.arrangements[i].clips_by_track[j].same_record(lists[j]));
            }
          }
          return "compile";
        } else if constexpr (std::is_same_v<P, rp::InputProjection>) {
          shares_committed(p.project);
          return "input";
        } else if constexpr (std::is_same_v<P, rp::AutomationPatch>) {
          shares_committed(p.project);
          std::string out = "automation";
          for (const std::string& id : p.clip_ids)
            out += " " + id;
          return out;
        } else {
          shares_committed(p.project);
          std::string out = "midi";
          for (const MidiClipTarget& t : p.targets) {
            out += " " + t.track_id + "/" + t.clip_id;
            if (t.previous_track_id) out += "<" + *t.previous_track_id;
            if (t.removed) out += "!";
          }
          return out;
        }
      },
      patch);
}

// The two automation clips differ only in lengthBeats, 4 against 8; kN1Louder raises n1's velocity
// to 127, and kClipM3 is a new empty clip at beat 8.
const std::string kAuto =
    R"({"id": "auto-1", "target": {"trackId": "A", "kind": "gain"}, "startBeat": 0.0, "lengthBeats": 4.0, "points": []})";
const std::string kAutoLonger =
    R"({"id": "auto-1", "target": {"trackId": "A", "kind": "gain"}, "startBeat": 0.0, "lengthBeats": 8.0, "points": []})";
const std::string kN1Louder =
    R"({"id": "n1", "startBeat": 0.0, "pitch": 36, "velocity": 127, "lengthBeats": 1.0})";
const std::string kClipM3 = R"({"id": "m3", "startBeat": 8.0, "lengthBeats": 4.0, "notes": []})";

std::string automation_edit() {
  // Names lengthBeats as the changed key of clip auto-1 on track A.
  return clip_change("arr", "automationClips", "auto-1", "A", "A", kAuto, kAutoLonger, "",
                     R"(["lengthBeats"])");
}
std::string louder_n1(std::string_view arrangement = "arr") {
  return notes_change(arrangement, "A", "m1", list({note_delta("n1", kN1, kN1Louder)}));
}
std::string move_m2_to_b() {
  // Same clip body on both sides; only its track changes, from A to B.
  return clip_change("arr", "midiClips", "m2", "A", "B", kClipM2, kClipM2);
}
std::string fields(const ProjectMirror& m, std::string_view track, std::string_view names) {
  return track_fields(m, track, names);
}

TEST(MirrorRuntimePatch, SelectionRulesInOrder) {
  using Changes = std::string (*)(const ProjectMirror&);
  // Each group comment names a rule. Mixes that no rule accepts whole, such as an automation edit
  // with an input, end in "compile".
  struct Case {
    const char* what;
    Changes changes;
    const char* patch;
  } cases[] = {
      // 1: nothing relevant.
      {"pan only", [](const ProjectMirror& m) { return list({fields(m, "A", R"(["pan"])")}); },
       "none"},
      {"an audio clip moved and a meta edit",
       [](const ProjectMirror&) {
         return list(
             {clip_change("arr", "audioClips", "a1", "C", "A", kClipA1, kClipA1),
              meta_change("arr", R"(["name"])", R"({"name": "Main"})", R"({"name": "Verse"})")});
       },
       "none"},
      // 2: inputs only.
      {"armed and input channel",
       [](const ProjectMirror& m) {
         return list({fields(m, "A", R"(["armed", "midiInputChannel"])")});
       },
       "input"},
      {"the same with a name",
       [](const ProjectMirror& m) {
         // name on A, and mixerInput and automationMode on C, still count as input-only changes.
         return list({fields(m, "A", R"(["armed", "midiInput", "midiInputChannel", "name"])"),
                      fields(m, "C", R"(["mixerInput", "automationMode"])")});
       },
       "input"},
      {"a MIDI output is not an input field",
       [](const ProjectMirror& m) { return list({fields(m, "A", R"(["armed", "midiOutput"])")}); },
       "compile"},
      // 3: automation clips of the active arrangement.
      {"an automation clip edited", [](const ProjectMirror&) { return list({automation_edit()}); },
       "automation auto-1"},
      {"an automation clip and an input",
       [](const ProjectMirror& m) {
         return list({automation_edit(), fields(m, "A", R"(["armed"])")});
       },
       "compile"},
      // 4: mute and solo, alone or with MIDI clip edits.
      {"mute with inputs",
       [](const ProjectMirror& m) {
         // A mute of A becomes a MIDI patch over every MIDI clip A owns in the active arrangement,
         // here m1 and m2; the armed and channel changes ride along.
         return list({fields(m, "A", R"(["armed", "midiInputChannel", "mute"])")});
       },
       "midi A/m1 A/m2"},
      {"mute of a track without MIDI clips",
       [](const ProjectMirror& m) { return list({fields(m, "C", R"(["mute"])")}); }, "input"},
      {"two mute-only changes",
       [](const ProjectMirror& m) {
         // B's change comes first in the batch, yet the targets follow the arrangement's entries,
         // A's clips before B's; pan beside mute does not break the rule.
         return list({fields(m, "B", R"(["mute"])"), fields(m, "A", R"(["mute", "pan"])")});
       },
       "midi A/m1 A/m2 B/k1"},
      {"a solo anywhere widens to every track",
       [](const ProjectMirror& m) {
         // One solo anywhere, even on C with no MIDI clips, targets the MIDI clips of every track.
         return list({fields(m, "A", R"(["mute"])"), fields(m, "C", R"(["solo"])")});
       },
       "midi A/m1 A/m2 B/k1"},
      {"solo alone", [](const ProjectMirror& m) { return list({fields(m, "B", R"(["solo"])")}); },
       "midi A/m1 A/m2 B/k1"},
      {"mute with MIDI clip edits: the whole arrangement after the batch",
       [](const ProjectMirror& m) {
         // With a MIDI clip move, the targets come from the arrangement after the batch, where m2
         // is listed under B.
         return list({fields(m, "C", R"(["mute"])"), move_m2_to_b()});
       },
       "midi A/m1 B/k1 B/m2"},
      {"mute with a note edit",
       [](const ProjectMirror& m) {
         // A note edit with a mute is not covered by the mute rule and compiles, as do an input
         // change of another track and an automation edit below.
         return list({fields(m, "A", R"(["mute"])"), louder_n1()});
       },
       "compile"},
      {"mute with an input-only change of another track",
       [](const ProjectMirror& m) {
         return list({fields(m, "C", R"(["mute"])"), fields(m, "B", R"(["armed"])")});
       },
       "compile"},
      {"mute with an automation edit",
       [](const ProjectMirror& m) {
         return list({fields(m, "A", R"(["mute"])"), automation_edit()});
       },
       "compile"},
      {"mute with a name only: the impact-none names do not count",
       [](const ProjectMirror& m) {
         // name and color have no impact, so this stays a mute-only batch.
         return list({fields(m, "A", R"(["mute", "name"])"), fields(m, "B", R"(["color"])")});
       },
       "midi A/m1 A/m2"},
      // 5: MIDI clip and note edits, one target each.
      {"a MIDI clip moved", [](const ProjectMirror&) { return list({move_m2_to_b()}); },
       "midi B/m2<A"},
      {"a MIDI clip removed",
       [](const ProjectMirror&) {
         return list({clip_change("arr", "midiClips", "m2", "A", "", kClipM2, "")});
       },
       "midi A/m2!"},
      {"a MIDI clip added",
       [](const ProjectMirror&) {
         return list({clip_change("arr", "midiClips", "m3", "", "B", "", kClipM3)});
       },
       "midi B/m3"},
      {"clip and note edits in batch order",
       [](const ProjectMirror&) {
         // Targets keep batch order: the note edit in m1, the move of m2 from A, then the new m3.
         return list({louder_n1(), move_m2_to_b(),
                      clip_change("arr", "midiClips", "m3", "", "A", "", kClipM3)});
       },
       "midi A/m1 B/m2<A A/m3"},
      {"an edit of the inactive arrangement is left out",
       [](const ProjectMirror& m) {
         // Adds an empty entry for A to the second, inactive arrangement "alt"; that change
         // contributes no target.
         project::Arrangement alt = m.project()->model.arrangements[1];
         const std::string before = daw::json::to_compact(alt);
         alt.clips_by_track.emplace_back(project::ArrangementClipsForTrack{"A", {}, {}, {}, {}});
         return list({louder_n1(), arrangement_change("alt", before, daw::json::to_compact(alt))});
       },
       "midi A/m1"},
      // 6: everything else.
      {"a note edit with a bpm change",
       [](const ProjectMirror&) {
         // A bpm change falls outside every targeted rule, so even a single note edit compiles.
         return list({louder_n1(), field_change("bpm", given("120"), given("100"))});
       },
       "compile"},
      {"a track added",
       [](const ProjectMirror&) {
         return list({track_change(
             "X", "", R"({"trackKind": "midi", "id": "X", "name": "X", "color": "#000000"})", "",
             "", R"(["mute"])")});
       },
       "compile"},
  };
  for (const Case& c : cases) {
    // A fresh mirror per case: the changes are built from its state, committed, and the patch is
    // derived from the mirror after commit.
    ProjectMirror mirror = fixture_mirror();
    const std::string changes = c.changes(mirror);
    const ProjectDeltaBatch batch = commit(mirror, changes);
    EXPECT_EQ(describe(build_mirror_runtime_patch(mirror, batch.changes), mirror), c.patch)
        << c.what;
  }
}

TEST(MirrorRuntimePatch, MuteWithoutAnActiveArrangement) {
  ProjectMirror mirror = fixture_mirror();
  // Points the active arrangement at an id no arrangement has, so the mute finds no MIDI clips and
  // falls back to an input projection.
  commit(mirror,
         list({field_change("activeArrangementId", given(R"("arr")"), given(R"("gone")"))}));
  const ProjectDeltaBatch batch = commit(mirror, list({fields(mirror, "A", R"(["mute"])")}));
  EXPECT_EQ(describe(build_mirror_runtime_patch(mirror, batch.changes), mirror), "input");
}

TEST(MirrorRuntimePatch, MuteFilterWalksEntriesInOrder) {
  // A second entry for track A after B's: its clips follow B's, in entry order.
  ProjectMirror mirror = fixture_mirror();
  const project::Arrangement before = mirror.project()->model.arrangements[0];
  project::Arrangement after = before;
  // A second entry for A, holding only clip m9, placed after the fixture's entries.
  project::ArrangementClipsForTrack extra{"A", {}, {}, {}, {}};
  project::MidiClip m9;
  m9.id = "m9";
  extra.midi_clips.emplace_back(std::move(m9));
  after.clips_by_track.emplace_back(std::move(extra));
  commit(mirror, list({arrangement_change("arr", daw::json::to_compact(before),
                                          daw::json::to_compact(after))}));
  const ProjectDeltaBatch batch = commit(mirror, list({fields(mirror, "A", R"(["mute"])")}));
  EXPECT_EQ(describe(build_mirror_runtime_patch(mirror, batch.changes), mirror),
            "midi A/m1 A/m2 A/m9");
}

TEST(MirrorRuntimePatch, RepeatedAutomationClipIdsAreKept) {
  ProjectMirror mirror = fixture_mirror();
  const std::string edit = automation_edit();
  // The mirror refuses two changes of one clip in a batch...
  ProjectMirror refusing = fixture_mirror();
  // Two changes of one clip in one batch are refused with invalid_delta, and the fixture mirror
  // stays at revision 0.
  EXPECT_EQ(refusing.apply_batch(batch_of(list({edit, edit}))),
            MirrorApplyReply(MirrorResyncRequired{std::string(kSession), 0, 0,
                                                  MirrorResyncReason::invalid_delta}));
  // ...so the repeat is derived from one committed edit named twice.
  const ProjectDeltaBatch batch = commit(mirror, list({edit}));
  // Derivation accepts any span of changes, so passing the committed change twice yields its id
  // twice, without deduplication.
  const std::vector<ProjectDeltaChange> twice{batch.changes[0], batch.changes[0]};
  EXPECT_EQ(describe(build_mirror_runtime_patch(mirror, twice), mirror),
            "automation auto-1 auto-1");
}

TEST(MirrorRuntimePatch, TargetedPatchesKeepTheCommittedProjectShared) {
  ProjectMirror mirror = fixture_mirror();
  const ProjectDeltaBatch batch = commit(mirror, list({louder_n1()}));
  const MirrorRuntimePatch patch = build_mirror_runtime_patch(mirror, batch.changes);
  // Takes a handle on the project the MIDI patch carries.
  const SharedProjectRecord held = std::get<rp::MidiPatch>(patch).project;
  // The next batch copies on write: the patch still sees the project it was given.
  const std::string seen = daw::json::to_compact(held.get());
  commit(mirror, list({field_change("bpm", given("120"), given("100"))}));
  // The bpm batch gives the mirror a new project record, while the patch's record keeps the state
  // it was built from.
  EXPECT_FALSE(held.same_record(mirror.project()));
  EXPECT_EQ(daw::json::to_compact(held.get()), seen);
}

}  // namespace
}  // namespace korvanel::mirror
