/*
 * Checks what applying a delta batch to the mirror hands back: the reply, plus what was derived
 * from the change (runtime patch, track and master strip updates, mixer projection). An applied
 * batch carries its derivations and a refused one carries only its reply. The locked path through
 * ProjectMirrorState is checked too. install_mirror_snapshot and apply_mirror_delta_batch run the
 * WhileLocked step with the state's lock held. It runs for an install and an applied batch, but
 * not for a refused batch or an uninitialized state.
 */
#include "korvanel/mirror/mirror_apply_outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "derivation_support.h"

namespace korvanel::mirror {
namespace {

using namespace testing;

// A changes list with one edit of track C that names only "mute" and sets it, built from the given
// mirror's track C.
std::string mute_c(const ProjectMirror& mirror) {
  return list({track_edit(mirror, "C", R"(["mute"])", [](auto& t) { t.mute = true; })});
}

TEST(MirrorApplyOutcome, AnAppliedBatchCarriesItsImpactAndEveryDerivation) {
  ProjectMirror mirror = fixture_mirror();
  // batch_of's defaults make this session-1 from base 0 to revision 1, which fits the fixture
  // mirror at revision 0.
  const ProjectDeltaBatch batch = batch_of(mute_c(mirror));
  const MirrorApplyOutcome outcome = apply_batch_to_mirror(mirror, batch);
  // A mute alone is answered as a parameter-level impact, and the reply names revision 1.
  EXPECT_EQ(outcome.reply,
            MirrorApplyReply(MirrorApplied{std::string(kSession), 1, PlaybackImpact::parameter}));
  ASSERT_TRUE(outcome.runtime_patch);
  // Only track C gets an update, with one field set to true and the others left empty.
  EXPECT_EQ(outcome.track_strip_updates,
            (std::vector<TrackStripUpdate>{{"C", std::nullopt, std::nullopt, true, std::nullopt}}));
  // A mute reaches neither the master strip nor routing, so neither is derived.
  EXPECT_FALSE(outcome.master_strip_update);
  EXPECT_FALSE(outcome.mixer_projection);

  // The same batch again is re-acknowledged with its own impact and derived again.
  const MirrorApplyOutcome again = apply_batch_to_mirror(mirror, batch);
  // The mirror is now at revision 1 and the batch still goes from 0 to 1, yet it gets the same
  // applied reply rather than a resync.
  EXPECT_EQ(again.reply, outcome.reply);
  EXPECT_EQ(again.track_strip_updates, outcome.track_strip_updates);
  EXPECT_TRUE(again.runtime_patch);
}

TEST(MirrorApplyOutcome, ARefusedBatchCarriesOnlyItsReply) {
  ProjectMirror mirror = fixture_mirror();
  // Base 7 against a mirror at revision 0 leaves a revision gap, so the batch is refused.
  const MirrorApplyOutcome outcome = apply_batch_to_mirror(mirror, batch_of(mute_c(mirror), 7));
  EXPECT_TRUE(std::holds_alternative<MirrorResyncRequired>(outcome.reply));
  EXPECT_FALSE(outcome.runtime_patch);
  EXPECT_TRUE(outcome.track_strip_updates.empty());
  EXPECT_FALSE(outcome.master_strip_update);
  EXPECT_FALSE(outcome.mixer_projection);
}

TEST(MirrorApplyOutcome, TheLockedStepsTakeTheirTurnOnlyForAppliedBatchesAndSwaps) {
  ProjectMirrorState state;
  int turns = 0;
  const WhileLocked take_turn = [&] {
    // Runs with the lock held: another thread cannot take it.
    bool taken = true;
    // The thread is joined before `taken` is read, so its try_lock result is in place; an empty
    // optional means the lock could not be taken.
    std::thread([&] { taken = state.try_lock().has_value(); }).join();
    EXPECT_FALSE(taken);
    ++turns;
  };
  ProjectDeltaBatch batch = batch_of(mute_c(fixture_mirror()));
  // Before a snapshot is installed the call fails with this error. `turns` is still 0 afterwards,
  // so the step did not run.
  EXPECT_EQ(apply_mirror_delta_batch(state, batch, take_turn).error(),
            "project mirror is not initialized");

  // Installing a snapshot for session s2 at revision 40 takes exactly one turn.
  auto installed = install_mirror_snapshot(state, "s2", 40, fixture_project(), take_turn);
  ASSERT_TRUE(installed);
  EXPECT_EQ(turns, 1);
  EXPECT_EQ(installed->reply, MirrorApplyReply(MirrorApplied{"s2", 40, PlaybackImpact::graph}));
  // A snapshot counts as a graph change and asks for a full runtime compile rather than a patch.
  EXPECT_TRUE(std::holds_alternative<runtime_patch::RuntimeCompile>(*installed->runtime_patch));
  // One strip update for each of the fixture's three tracks and a projection routing all three.
  EXPECT_EQ(installed->track_strip_updates.size(), 3u);
  EXPECT_EQ(installed->master_strip_update, (MasterStripUpdate{0.0f, false}));
  ASSERT_TRUE(installed->mixer_projection);
  EXPECT_EQ(installed->mixer_projection->track_routes.size(), 3u);
  EXPECT_TRUE(installed->placement_updates.empty());
  EXPECT_TRUE(installed->shape_updates.empty());

  // The batch names session-1: refused, no turn.
  auto refused = apply_mirror_delta_batch(state, batch, take_turn);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(std::holds_alternative<MirrorResyncRequired>(refused->reply));
  // The refusal left the count at 1.
  EXPECT_EQ(turns, 1);

  // The batch's changes are reused with the installed snapshot's session and revisions, so the
  // batch follows on from revision 40.
  ProjectDeltaBatch own = std::move(batch);
  own.project_session_id = "s2";
  own.base_revision = 40;
  own.revision = 41;
  auto applied = apply_mirror_delta_batch(state, own, take_turn);
  ASSERT_TRUE(applied);
  EXPECT_TRUE(std::holds_alternative<MirrorApplied>(applied->reply));
  EXPECT_EQ(turns, 2);
}

}  // namespace
}  // namespace korvanel::mirror
