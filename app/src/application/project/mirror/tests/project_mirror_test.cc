/*
 * Tests how ProjectMirror::apply_batch accepts or refuses delta batches. It covers the order in
 * which protocol, session, transaction id, revisions and changes are checked, and shows that any
 * refused or failed batch leaves the revision, the project and the known transactions as they
 * were. Batches come from envelope over the change-list builders, and replies are compared with
 * MirrorApplied or MirrorResyncRequired values for kSession. Other tests cover revision
 * saturation, pruning of known transactions, snapshots and ProjectMirrorState errors. The last
 * ones check the copy-on-write sharing that lets earlier project handles, on this thread or
 * others, keep reading an unchanged version.
 */
#include "korvanel/mirror/project_mirror.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "daw/core/json/io.h"
#include "delta_builders.h"
#include "korvanel/persistence/project_checksum.h"
#include "korvanel/project/record_equality.h"
#include "mirror_state_support.h"

namespace korvanel::mirror {
namespace {

using namespace testing;

// Requires the current name to be "Song", so once it has been applied the same change no longer
// matches; the "before mismatch" case relies on that at revision 5.
const std::string kRename = list({field_change("name", given(R"("Song")"), given(R"("Renamed")"))});

// Starts from batch_of's batch for the change list and overwrites the five envelope fields the
// acceptance cases vary, so each case can break exactly the checks it means to.
ProjectDeltaBatch envelope(std::uint32_t protocol, std::string_view session, std::string_view tx,
                           std::uint64_t base, std::uint64_t revision, const std::string& changes) {
  ProjectDeltaBatch batch = batch_of(changes);
  batch.protocol_version = protocol;
  batch.project_session_id = session;
  batch.transaction_id = tx;
  batch.base_revision = base;
  batch.revision = revision;
  return batch;
}

// expected is the mirror's revision and received is the batch's base revision, as the cases show:
// a batch with base 4 against a mirror at 5 gives resync(5, 4, ...).
MirrorApplyReply resync(std::uint64_t expected, std::uint64_t received, MirrorResyncReason reason) {
  return MirrorResyncRequired{std::string(kSession), expected, received, reason};
}

// The rename batches used in these tests are expected to report no playback impact.
MirrorApplyReply applied_at(std::uint64_t revision) {
  return MirrorApplied{std::string(kSession), revision, PlaybackImpact::none};
}

// The mirror at revision 5, with transaction "done" applied as revision 5.
ProjectMirror mirror_at_five() {
  ProjectMirror mirror = fixture_mirror(4);
  // EXPECT rather than ASSERT because gtest's ASSERT macros need a void function; a failure here
  // shows in every test that starts from revision 5.
  EXPECT_EQ(mirror.apply_batch(envelope(2, kSession, "done", 4, 5, kRename)), applied_at(5));
  return mirror;
}

TEST(ProjectMirror, AcceptanceStepsInOrder) {
  using R = MirrorResyncReason;
  // Each case passes every check before the one it targets, so the reply shows which check comes
  // first. For example, "protocol first" breaks protocol, session, base and change list at once
  // and still gets MirrorProtocolMismatch{2, 0}, the expected then the received version. A known
  // id with its recorded revision is answered before the base and empty-list checks, and with
  // another revision it falls to revision_gap.
  struct Case {
    const char* what;
    ProjectDeltaBatch batch;
    MirrorApplyReply reply;
  } cases[] = {
      {"protocol first", envelope(0, "other", "done", 1, 9, "[]"), MirrorProtocolMismatch{2, 0}},
      {"protocol 3", envelope(3, kSession, "x", 5, 6, kRename), MirrorProtocolMismatch{2, 3}},
      {"session before a known transaction", envelope(2, "other", "done", 4, 5, kRename),
       resync(5, 4, R::session_mismatch)},
      {"known transaction re-acknowledged", envelope(2, kSession, "done", 0, 5, "[]"),
       applied_at(5)},
      {"known transaction with another revision", envelope(2, kSession, "done", 4, 6, kRename),
       resync(5, 4, R::revision_gap)},
      {"base behind", envelope(2, kSession, "x", 4, 5, kRename), resync(5, 4, R::revision_gap)},
      {"revision base + 2", envelope(2, kSession, "x", 5, 7, kRename),
       resync(5, 5, R::revision_gap)},
      {"empty change list", envelope(2, kSession, "x", 5, 6, "[]"), resync(5, 5, R::invalid_delta)},
      {"validation's reason",
       envelope(2, kSession, "x", 5, 6,
                list({field_change("name", given(R"("Renamed")"), kAbsent)})),
       resync(5, 5, R::invalid_delta)},
      {"before mismatch", envelope(2, kSession, "x", 5, 6, kRename),
       resync(5, 5, R::before_mismatch)},
  };
  // Every case starts from a fresh mirror and must leave revision 5 and the serialized project
  // exactly as they were.
  for (Case& c : cases) {
    ProjectMirror mirror = mirror_at_five();
    const std::string before = daw::json::to_compact(mirror.project().get());
    EXPECT_EQ(mirror.apply_batch(c.batch), c.reply) << c.what;
    EXPECT_EQ(mirror.revision(), 5u) << c.what;
    EXPECT_EQ(daw::json::to_compact(mirror.project().get()), before) << c.what;
  }
  // A re-sent batch applies nothing, even a second time after later batches.
  ProjectMirror mirror = mirror_at_five();
  // Needs the name to be "Renamed", which is the state after "done".
  const std::string back = list({field_change("name", given(R"("Renamed")"), given(R"("Back")"))});
  EXPECT_EQ(mirror.apply_batch(envelope(2, kSession, "next", 5, 6, back)), applied_at(6));
  // Answers with the current revision 6, not the 5 recorded for "done", and the name stays "Back",
  // so kRename is not applied again.
  EXPECT_EQ(mirror.apply_batch(envelope(2, kSession, "done", 4, 5, kRename)), applied_at(6));
  EXPECT_EQ(mirror.project()->model.name, "Back");
}

TEST(ProjectMirror, RevisionsSaturate) {
  // At the maximum, base + 1 cannot grow: the mirror at kMax accepts a batch whose revision equals
  // its base and stays at kMax.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  ProjectMirror mirror = fixture_mirror(kMax);
  EXPECT_EQ(mirror.apply_batch(envelope(2, kSession, "a", kMax, kMax, kRename)), applied_at(kMax));
}

TEST(ProjectMirror, PruningKeepsTheLast1025Revisions) {
  ProjectMirror mirror = fixture_mirror();
  const std::string notes = R"("n")";
  // Applies 1026 batches: batch r moves from revision r to r + 1 under id "tx<r + 1>" and sets
  // notes from "r - 1" to "r" (no previous value when r is 0), so every before image matches.
  for (std::uint64_t r = 0; r < 1026; ++r) {
    const std::string before = r == 0 ? kAbsent : given(R"(")" + std::to_string(r - 1) + R"(")");
    const std::string after = given(R"(")" + std::to_string(r) + R"(")");
    ASSERT_EQ(mirror.apply_batch(envelope(2, kSession, "tx" + std::to_string(r + 1), r, r + 1,
                                          list({field_change("notes", before, after)}))),
              applied_at(r + 1));
  }
  const std::uint64_t last = 1026;
  // Of 1026 transactions, the 1025 newest stay known.
  ASSERT_EQ(mirror.applied_transactions().size(), 1025u);
  for (const auto& [id, revision] : mirror.applied_transactions()) {
    // last - 1024 is 2, so revisions 2 through 1026 remain and only tx1 has been dropped.
    EXPECT_GE(revision, last - 1024);
    EXPECT_EQ(id, "tx" + std::to_string(revision));
  }
  // The batch of revision R - 1025 is no longer known and gets the normal checks.
  EXPECT_EQ(mirror.apply_batch(envelope(2, kSession, "tx1", 0, 1, kRename)),
            resync(last, 0, MirrorResyncReason::revision_gap));
  // tx2 is still known and is answered at the current revision, even though its base 1 and kRename
  // would fail the normal checks.
  EXPECT_EQ(mirror.apply_batch(envelope(2, kSession, "tx2", 1, 2, kRename)), applied_at(last));
}

TEST(ProjectMirror, SnapshotStripsPluginStateAndForgetsTransactions) {
  project::Project page = fixture_project();
  // The fixture's second track carries plugin state, so the stripping checked below has something
  // to remove.
  ASSERT_TRUE(project::carries_plugin_state(page.model.tracks[1]));
  ProjectMirrorState state;
  ASSERT_TRUE(install_mirror(state, ProjectMirror::from_snapshot(std::string(kSession), 0, page)));
  {
    auto guard = lock_initialized_mirror(state);
    ASSERT_TRUE(guard);
    ProjectMirror& mirror = ***guard;
    for (const auto& track : mirror.project()->model.tracks) {
      EXPECT_FALSE(project::carries_plugin_state(track));
    }
    EXPECT_FALSE(project::carries_plugin_state(mirror.project()->model.master_bus));
    // Stripping the source as well makes the checksums comparable: the mirror must equal the
    // snapshot minus its plugin state.
    clear_project_plugin_state(page);
    EXPECT_EQ(persistence::project_checksum(mirror.project().get()),
              persistence::project_checksum(page));
    // A snapshot taken at revision 0 accepts the first batch from base 0.
    EXPECT_EQ(mirror.apply_batch(envelope(2, kSession, "t", 0, 1, kRename)), applied_at(1));
  }
  // Installing a new mirror replaces the old one, so transaction "t" is unknown again and applies
  // as a new batch.
  ASSERT_TRUE(install_mirror(state, fixture_mirror(0)));
  auto guard = lock_initialized_mirror(state);
  ASSERT_TRUE(guard);
  EXPECT_TRUE((**guard)->applied_transactions().empty());
  EXPECT_EQ((**guard)->apply_batch(envelope(2, kSession, "t", 0, 1, kRename)), applied_at(1));
}

TEST(ProjectMirror, StateErrors) {
  ProjectMirrorState state;
  auto empty = lock_initialized_mirror(state);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "project mirror is not initialized");
  // A guard destroyed while an exception unwinds leaves the state poisoned, as the checks below
  // expect; afterwards both locking and installing report it.
  try {
    auto guard = state.lock();
    throw 1;
  } catch (int) {
  }
  auto poisoned = lock_initialized_mirror(state);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), "project mirror state poisoned");
  EXPECT_EQ(install_mirror(state, fixture_mirror()).error(), "project mirror state poisoned");
}

// Applies the whole plan, then fails: nothing of it may reach the committed project.
std::uint8_t apply_then_fail(DeltaApplyPlan plan, project::Project& project) {
  // Runs the real application on the working project handed in, so a mirror that committed that
  // project would show the whole edit.
  EXPECT_EQ(apply_delta_changes(std::move(plan), project), kMirrorApplySucceeded);
  // Returning a resync reason code instead of kMirrorApplySucceeded makes apply_batch treat the
  // batch as failed.
  return resync_reason_code(MirrorResyncReason::invalid_delta);
}

TEST(ProjectMirror, FailedApplicationLeavesTheMirrorAsItWas) {
  ProjectMirror mirror = mirror_at_five();
  const std::string checksum = persistence::project_checksum(mirror.project().get());
  const auto transactions = mirror.applied_transactions();
  // Renames the project, removes track A and removes note n1, so one batch touches the project, a
  // track and a clip.
  const std::string edit = list({
      field_change("name", given(R"("Renamed")"), given(R"("Broken")")),
      track_change("A", kTrackA, ""),
      notes_change("arr", "A", "m1", list({note_delta("n1", kN1, "")})),
  });
  EXPECT_EQ(mirror.apply_batch(envelope(2, kSession, "bad", 5, 6, edit), &apply_then_fail),
            resync(5, 5, MirrorResyncReason::invalid_delta));
  EXPECT_EQ(persistence::project_checksum(mirror.project().get()), checksum);
  EXPECT_EQ(mirror.revision(), 5u);
  // The id "bad" is not recorded, which is why the same batch is accepted afterwards.
  EXPECT_EQ(mirror.applied_transactions(), transactions);
  // The same batch, correct this time, applies.
  EXPECT_EQ(mirror.apply_batch(envelope(2, kSession, "bad", 5, 6, edit)), applied_at(6));
  // After the edit only tracks B and C remain, and the first lane's first MIDI clip holds two
  // notes.
  EXPECT_EQ(track_ids(mirror.project().get()), "BC");
  EXPECT_EQ(mirror.project()->model.arrangements[0].clips_by_track[0]->midi_clips[0]->notes.size(),
            2u);
}

// Moves note n1 of clip m1 to beat 3 and mutes track A, so one batch rewrites a note inside a clip
// and a track; note_delta's last argument is "2", and n1 is later expected at index 2 of the
// notes.
const std::string kMoveNote = list({
    notes_change(
        "arr", "A", "m1",
        list({note_delta(
            "n1", kN1,
            R"({"id": "n1", "startBeat": 3.0, "pitch": 36, "velocity": 100, "lengthBeats": 1.0})",
            "2")})),
    track_change(
        "A", kTrackA,
        R"({"trackKind": "midi", "id": "A", "name": "Drums", "color": "#111111", "keyLabels": {"36": "Kick", "38": "Snare"}, "mute": true})"),
});

TEST(ProjectMirror, OtherHoldersSeeNoChange) {
  ProjectMirror mirror = fixture_mirror();
  // Handles taken before the batch keep the old project, lane and clip alive, and they must still
  // serialize the same afterwards.
  const ProjectMirror::SharedProject held = mirror.project();
  const auto lane = held->model.arrangements[0].clips_by_track[0];
  const auto clip = lane->midi_clips[0];
  const std::string project_text = daw::json::to_compact(held.get());
  const std::string lane_text = daw::json::to_compact(lane.get());
  const std::string clip_text = daw::json::to_compact(clip.get());

  ASSERT_EQ(mirror.apply_batch(batch_of(kMoveNote)), applied_at(1));
  EXPECT_EQ(daw::json::to_compact(held.get()), project_text);
  EXPECT_EQ(daw::json::to_compact(lane.get()), lane_text);
  EXPECT_EQ(daw::json::to_compact(clip.get()), clip_text);
  // The mirror now holds a new project record rather than having written into the held one.
  EXPECT_FALSE(mirror.project().same_record(held));
  EXPECT_EQ(mirror.project()->model.arrangements[0].clips_by_track[0]->midi_clips[0]->notes[2].id,
            "n1");
}

TEST(ProjectMirror, OnlyTouchedRecordsAreCopied) {
  ProjectMirror mirror = fixture_mirror();
  const auto& lanes_before = mirror.project()->model.arrangements[0].clips_by_track;
  // Handles that would keep the old records alive are not taken: compare addresses instead.
  const void* untouched_lane = &lanes_before[1].get();
  const void* untouched_clip = &lanes_before[0]->midi_clips[1].get();
  ASSERT_EQ(mirror.apply_batch(batch_of(kMoveNote)), applied_at(1));
  const auto& lanes = mirror.project()->model.arrangements[0].clips_by_track;
  EXPECT_EQ(&lanes[1].get(), untouched_lane);
  EXPECT_EQ(&lanes[0]->midi_clips[1].get(), untouched_clip);
  // The lane and the project the batch copied are each held only by the mirror, so no other handle
  // shares them.
  EXPECT_TRUE(lanes[0].is_unique());
  EXPECT_TRUE(mirror.project().is_unique());
}

// Readers on other threads hold versions of the project while batches are applied; run under
// ThreadSanitizer this shows that no holder's version is written.
TEST(ProjectMirror, HoldersOnOtherThreadsReadWhileBatchesApply) {
  // Three readers copy the current project handle under the lock and read it after releasing the
  // lock, while the main thread applies 200 batches.
  ProjectMirrorState state;
  ASSERT_TRUE(install_mirror(state, fixture_mirror()));
  std::vector<std::thread> readers;
  std::atomic<bool> done{false};
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        ProjectMirror::SharedProject held;
        {
          auto guard = lock_initialized_mirror(state);
          // A reader stops as soon as the mirror cannot be locked.
          if (!guard) return;
          held = (**guard)->project();
        }
        std::size_t notes = 0;
        for (const auto& lane : held->model.arrangements[0].clips_by_track) {
          for (const auto& clip : lane->midi_clips)
            notes += clip->notes.size();
        }
        // Each batch only moves a note, so every version a reader sees holds four notes in total.
        EXPECT_EQ(notes, 4u);
        EXPECT_FALSE(daw::json::to_compact(held.get()).empty());
      }
    });
  }
  for (std::uint64_t r = 0; r < 200; ++r) {
    // n1 alternates between beat 3 for even r and beat 0 for odd r. before_start is the previous
    // batch's position, 0.0 for the first, so r = 0 moves 0.0 to 3.0 and r = 1 moves 3.0 back to
    // 0.0.
    const std::string position = std::to_string(r % 2 == 0 ? 3 : 0);
    const std::string before_start =
        r == 0 ? "0.0" : std::to_string((r - 1) % 2 == 0 ? 3 : 0) + ".0";
    const std::string note = [](const std::string& start) {
      return R"({"id": "n1", "startBeat": )" + start +
             R"(, "pitch": 36, "velocity": 100, "lengthBeats": 1.0})";
    }(position + ".0");
    const std::string before = R"({"id": "n1", "startBeat": )" + before_start +
                               R"(, "pitch": 36, "velocity": 100, "lengthBeats": 1.0})";
    // The lock is held for each apply, so readers can only take handles between batches.
    auto guard = lock_initialized_mirror(state);
    ASSERT_TRUE(guard);
    ASSERT_EQ(
        (**guard)->apply_batch(batch_of(
            list({notes_change("arr", "A", "m1", list({note_delta("n1", before, note, "0")}))}), r,
            "t" + std::to_string(r))),
        applied_at(r + 1));
  }
  // Readers are stopped only after all batches, then joined before the state goes out of scope.
  done = true;
  for (std::thread& reader : readers)
    reader.join();
}

}  // namespace
}  // namespace korvanel::mirror
