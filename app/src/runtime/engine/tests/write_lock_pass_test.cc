// The automation write pass as transport commands start and end it, and the page's lock
// replacements checked against it.

#include "korvanel/runtime/engine/write_lock_pass.h"

#include <gtest/gtest.h>

#include "dispatch_fixture.h"

namespace korvanel::runtime {
namespace {

namespace ec = engine_command;
namespace tc = transport_command;
namespace rp = mirror::runtime_patch;
namespace c = interface::commands;
using playback::testing::make_midi_clip;
using playback::testing::make_midi_track;
using playback::testing::make_note;
using playback::testing::ProjectBuilder;

project::Project one_track(double note_pitch = 60) {
  ProjectBuilder builder;
  builder.model().length_bars = 8;
  builder.add_track(make_midi_track("m"));
  builder.add_midi_clip(
      "m",
      make_midi_clip("c", 0.0, 4.0, {make_note(static_cast<std::uint8_t>(note_pitch), 0.0, 1.0)}));
  return project::Project{builder.model(), {}};
}

project::AutomationTarget gain(const std::string& track) {
  project::AutomationTarget target;
  target.track_id = track;
  target.kind = "gain";
  return target;
}

struct Pass {
  std::uint64_t epoch;
  std::uint64_t revision;
  bool active;
  bool operator==(const Pass&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Pass& pass) {
  return out << "{epoch " << pass.epoch << ", revision " << pass.revision << ", "
             << (pass.active ? "active" : "inactive") << "}";
}

class WritePass : public ::testing::Test, public testing::DispatchFixture {
 protected:
  void transport(TransportCommand command) { dispatch(ec::Transport{std::move(command)}); }
  Pass pass() const { return {write_locks.epoch, write_locks.revision, write_locks.active}; }
  c::AutomationWriteLockReply replace(c::AutomationWriteLockReplaceRequest request) {
    auto [reply, receiver] = make_reply_channel<c::AutomationWriteLockReply>();
    EXPECT_FALSE(dispatch(
        ec::ReplaceAutomationWriteLocks{std::make_unique<ec::AutomationWriteLockReplacement>(
            ec::AutomationWriteLockReplacement{std::move(reply), std::move(request)})}));
    // Answered during the dispatch itself.
    Received<c::AutomationWriteLockReply> received = receiver.try_receive();
    EXPECT_EQ(received.status, ReceiveStatus::Value);
    return received.value.value_or(c::write_lock_reply::Applied{});
  }
  // A request built on the slot as it stands.
  c::AutomationWriteLockReplaceRequest current(std::vector<project::AutomationTarget> targets) {
    return {write_locks.epoch, write_locks.project_revision, write_locks.revision,
            std::move(targets)};
  }
};

TEST_F(WritePass, EpochsFollowTheTransport) {
  // Stopped and empty: nothing to end, the epoch stays.
  transport(tc::Stop{});
  transport(tc::Seek{1.0});
  EXPECT_EQ(pass(), (Pass{0, 0, false}));

  transport(tc::Play{});
  EXPECT_EQ(pass(), (Pass{1, 0, true}));
  ASSERT_TRUE(std::holds_alternative<c::write_lock_reply::Applied>(replace(current({gain("m")}))));
  EXPECT_EQ(pass(), (Pass{1, 1, true}));

  // A seek while playing ends the pass and starts another: two epochs on, no targets.
  transport(tc::Seek{2.0});
  EXPECT_EQ(pass(), (Pass{3, 0, true}));
  EXPECT_TRUE(write_locks.targets.empty());

  // The loop range leaves the pass alone.
  transport(tc::SetLoopRange{true, 0.0, 4.0});
  EXPECT_EQ(pass(), (Pass{3, 0, true}));

  transport(tc::PlayFromPosition{1.0});
  EXPECT_EQ(pass(), (Pass{5, 0, true}));
  transport(tc::Pause{});
  EXPECT_EQ(pass(), (Pass{6, 0, false}));
  transport(tc::Pause{});
  EXPECT_EQ(pass(), (Pass{6, 0, false}));

  transport(tc::Play{});
  transport(tc::Stop{});
  EXPECT_EQ(pass(), (Pass{8, 0, false}));

  // The loop range while stopped: nothing to end.
  transport(tc::SetLoopRange{false, 0.0, 4.0});
  EXPECT_EQ(pass(), (Pass{8, 0, false}));
}

TEST_F(WritePass, AnInstallWhilePlayingStartsAPassOnTheNewProject) {
  transport(tc::SetProject{one_track()});
  EXPECT_FALSE(write_locks.active);
  transport(tc::Play{});
  transport(tc::SetProject{one_track(62)});
  EXPECT_TRUE(write_locks.active);
  EXPECT_EQ(write_locks.project_revision, engine.runtime_revision());
  EXPECT_EQ(write_locks.epoch, 3u);
}

TEST_F(WritePass, ReplacementsAreRefusedInOrder) {
  // Not playing comes first, whatever else is wrong.
  auto reply = replace({9, 9, 9, {}});
  auto* rejected = std::get_if<c::write_lock_reply::Rejected>(&reply);
  ASSERT_NE(rejected, nullptr);
  EXPECT_EQ(rejected->reason,
            c::AutomationWriteLockRejectReason(c::write_lock_reject::NotPlaying{}));
  EXPECT_EQ(rejected->epoch, 0u);

  transport(tc::SetProject{one_track()});
  transport(tc::Play{});
  const auto e = write_locks.epoch;
  const auto p = write_locks.project_revision;
  ASSERT_GT(p, 0u);
  struct Case {
    c::AutomationWriteLockReplaceRequest request;
    c::AutomationWriteLockRejectReason reason;
  };
  const Case cases[] = {
      {{e + 1, p + 1, 7, {}}, c::write_lock_reject::StaleEpoch{}},
      {{e, p + 1, 7, {}}, c::write_lock_reject::StaleProject{}},
      {{e, p, 7, {}}, c::write_lock_reject::RevisionConflict{}},
  };
  for (const Case& row : cases) {
    reply = replace(row.request);
    rejected = std::get_if<c::write_lock_reply::Rejected>(&reply);
    ASSERT_NE(rejected, nullptr);
    EXPECT_EQ(rejected->reason, row.reason);
    EXPECT_EQ(*rejected, (c::write_lock_reply::Rejected{e, 0, p, row.reason}));
  }

  // Two replacements on the same revision: the second conflicts.
  EXPECT_EQ(replace(current({gain("m"), gain("m")})),
            c::AutomationWriteLockReply(c::write_lock_reply::Applied{e, 1}));
  EXPECT_EQ(write_locks.targets.size(), 2u);
  reply = replace({e, p, 0, {}});
  rejected = std::get_if<c::write_lock_reply::Rejected>(&reply);
  ASSERT_NE(rejected, nullptr);
  EXPECT_EQ(*rejected,
            (c::write_lock_reply::Rejected{e, 1, p, c::write_lock_reject::RevisionConflict{}}));
  EXPECT_EQ(write_locks.targets.size(), 2u);
}

TEST_F(WritePass, AMirrorPatchBindsTheRunningPassToItsProject) {
  transport(tc::SetProject{one_track()});
  transport(tc::Play{});
  const auto before = write_locks.project_revision;
  auto [reply, receiver] = make_reply_channel<EngineReply>();
  DispatchOutcome outcome =
      dispatch(ec::MirrorPatch{std::move(reply), rp::RuntimeCompile{one_track(64)}});
  ASSERT_TRUE(outcome && outcome->value);
  EXPECT_GT(write_locks.project_revision, before);
  EXPECT_EQ(write_locks.project_revision, engine.runtime_revision());

  // A request on the old project is stale.
  auto answer = replace({write_locks.epoch, before, write_locks.revision, {}});
  auto* rejected = std::get_if<c::write_lock_reply::Rejected>(&answer);
  ASSERT_NE(rejected, nullptr);
  EXPECT_EQ(rejected->reason,
            c::AutomationWriteLockRejectReason(c::write_lock_reject::StaleProject{}));
}

TEST_F(WritePass, AnAnswerNobodyWaitsForIsDropped) {
  transport(tc::Play{});
  auto [reply, receiver] = make_reply_channel<c::AutomationWriteLockReply>();
  { ReplyReceiver<c::AutomationWriteLockReply> gone = std::move(receiver); }
  dispatch(ec::ReplaceAutomationWriteLocks{std::make_unique<ec::AutomationWriteLockReplacement>(
      ec::AutomationWriteLockReplacement{std::move(reply), current({gain("m")})})});
  EXPECT_EQ(write_locks.revision, 1u);
}

}  // namespace
}  // namespace korvanel::runtime
