// Automation write locks as transport commands arm and clear them, the page's replacements
// checked against them, and targets resolved into locks.

#include "korvanel/runtime/engine/write_lock_pass.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dispatch_fixture.h"

namespace korvanel::runtime {
namespace {

namespace ec = engine_command;
namespace tc = transport_command;
namespace rp = mirror::runtime_patch;
namespace c = protocol;
using playback::testing::make_audio_track;
using playback::testing::make_instrument_track;
using playback::testing::make_midi_clip;
using playback::testing::make_midi_track;
using playback::testing::make_note;
using playback::testing::ProjectBuilder;

// Builds a project with one MIDI track "m" holding one clip with a single note, so tests can
// install a real project. Callers pass a different pitch (62, 64) only to get a project that
// differs from the default one. The pitch arrives as a double and is cast to std::uint8_t.
project::Project one_track(double note_pitch = 60) {
  ProjectBuilder builder;
  builder.model().length_bars = 8;
  builder.add_track(make_midi_track("m"));
  builder.add_midi_clip(
      "m",
      make_midi_clip("c", 0.0, 4.0, {make_note(static_cast<std::uint8_t>(note_pitch), 0.0, 1.0)}));
  return project::Project{builder.model(), {}};
}

// Gain is a plain mixer kind, so the target needs only a track id. The tests below show it
// resolves even for a track the project does not have.
project::AutomationTarget gain(const std::string& track) {
  project::AutomationTarget target;
  target.track_id = track;
  target.kind = "gain";
  return target;
}

// A snapshot of the three slot numbers the tests compare, so one EXPECT_EQ checks the epoch, the
// lock revision and whether the slot is armed.
struct Slot {
  std::uint64_t epoch;
  std::uint64_t revision;
  bool active;
  bool operator==(const Slot&) const = default;
};

// Lets gtest print a Slot in a failure message instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Slot& slot) {
  return out << "{epoch " << slot.epoch << ", revision " << slot.revision << ", "
             << (slot.active ? "active" : "inactive") << "}";
}

class WriteLocks : public ::testing::Test, public testing::DispatchFixture {
 protected:
  // Every transport command goes through the same dispatch path the engine uses, so epoch changes
  // come from the write-lock pass reacting to it.
  void transport(TransportCommand command) { dispatch(ec::Transport{std::move(command)}); }
  Slot slot() const { return {write_locks.epoch, write_locks.lock_revision, write_locks.active}; }
  // Sends one replacement and returns the reply. The dispatch is expected to return an empty
  // outcome because the reply travels on its own channel. If nothing arrived, the EXPECT has
  // already failed and the default Applied only keeps the test running.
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
    return {write_locks.epoch, write_locks.project_revision, write_locks.lock_revision,
            std::move(targets)};
  }
};

// Traces the epoch through a run of commands. Play gives 1, a seek while playing gives 3,
// PlayFromPosition while playing gives 5, Pause gives 6, Play gives 7 and Stop gives 8. Ending an
// armed slot and arming it again each add one.
TEST_F(WriteLocks, EpochsFollowTheTransport) {
  // Stopped and empty: nothing to end, the epoch stays.
  transport(tc::Stop{});
  transport(tc::Seek{1.0});
  EXPECT_EQ(slot(), (Slot{0, 0, false}));

  // Arming from stopped adds one epoch and leaves the lock revision at 0.
  transport(tc::Play{});
  EXPECT_EQ(slot(), (Slot{1, 0, true}));
  // The first replacement on an armed slot moves the lock revision from 0 to 1.
  ASSERT_TRUE(std::holds_alternative<c::write_lock_reply::Applied>(replace(current({gain("m")}))));
  EXPECT_EQ(slot(), (Slot{1, 1, true}));

  // A seek while playing clears and re-arms: two epochs on, lock revision 0, no locks.
  transport(tc::Seek{2.0});
  EXPECT_EQ(slot(), (Slot{3, 0, true}));
  EXPECT_TRUE(write_locks.locks.empty());

  // The loop range leaves the locks alone.
  transport(tc::SetLoopRange{true, 0.0, 4.0});
  EXPECT_EQ(slot(), (Slot{3, 0, true}));

  transport(tc::PlayFromPosition{1.0});
  EXPECT_EQ(slot(), (Slot{5, 0, true}));
  transport(tc::Pause{});
  EXPECT_EQ(slot(), (Slot{6, 0, false}));
  // A second Pause finds the slot already inactive and changes nothing.
  transport(tc::Pause{});
  EXPECT_EQ(slot(), (Slot{6, 0, false}));

  // Play arms at 7 and Stop ends at 8, one epoch each.
  transport(tc::Play{});
  transport(tc::Stop{});
  EXPECT_EQ(slot(), (Slot{8, 0, false}));

  // The loop range while stopped: nothing to end.
  transport(tc::SetLoopRange{false, 0.0, 4.0});
  EXPECT_EQ(slot(), (Slot{8, 0, false}));
}

// Installing while stopped leaves the slot unarmed. Installing while playing ends the epoch-1 slot
// and arms again at 3. The new arming takes the engine's current runtime revision as its project
// revision.
TEST_F(WriteLocks, AnInstallWhilePlayingArmsOnTheNewProject) {
  transport(tc::SetProject{one_track()});
  EXPECT_FALSE(write_locks.active);
  transport(tc::Play{});
  transport(tc::SetProject{one_track(62)});
  EXPECT_TRUE(write_locks.active);
  EXPECT_EQ(write_locks.project_revision, engine.runtime_revision());
  EXPECT_EQ(write_locks.epoch, 3u);
}

// Checks the order of refusals: not playing, then stale epoch, then stale project, then lock
// revision conflict. Each row gets only its own check right and everything after it wrong.
TEST_F(WriteLocks, ReplacementsAreRefusedInOrder) {
  // Not playing comes first, whatever else is wrong.
  auto reply = replace({9, 9, 9, {}});
  auto* rejected = std::get_if<c::write_lock_reply::Rejected>(&reply);
  ASSERT_NE(rejected, nullptr);
  EXPECT_EQ(rejected->reason,
            c::AutomationWriteLockRejectReason(c::write_lock_reject::NotPlaying{}));
  // The refusal reports the slot's own epoch (0 while unarmed), not the 9 the request carried.
  EXPECT_EQ(rejected->epoch, 0u);

  transport(tc::SetProject{one_track()});
  transport(tc::Play{});
  const auto e = write_locks.epoch;
  const auto p = write_locks.project_revision;
  // A positive project revision shows that installing the project gave the slot a real revision to
  // check against.
  ASSERT_GT(p, 0u);
  struct Case {
    c::AutomationWriteLockReplaceRequest request;
    c::AutomationWriteLockRejectReason reason;
  };
  // Row one has both epoch and project wrong and must report StaleEpoch. Row two fixes the epoch
  // and gets StaleProject. Row three fixes both, and its lock revision 7 against the slot's 0 gets
  // RevisionConflict.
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
    // A refusal carries the slot's numbers in the order epoch, lock revision, project revision,
    // then the reason, so the sender can rebuild its request.
    EXPECT_EQ(*rejected, (c::write_lock_reply::Rejected{e, 0, p, row.reason}));
  }

  // Two replacements on the same revision: the second conflicts.
  EXPECT_EQ(replace(current({gain("m"), gain("m")})),
            c::AutomationWriteLockReply(c::write_lock_reply::Applied{e, 1}));
  // The same target twice is held once.
  EXPECT_EQ(write_locks.locks, std::vector{AutomationWriteLock::mixer(
                                   daw::scheduler::AutomationTargetKind::Gain, "m")});
  // This request was built on lock revision 0, but the applied replacement above moved the slot to
  // 1. It conflicts, the reply reports 1, and the held lock stays.
  reply = replace({e, p, 0, {}});
  rejected = std::get_if<c::write_lock_reply::Rejected>(&reply);
  ASSERT_NE(rejected, nullptr);
  EXPECT_EQ(*rejected,
            (c::write_lock_reply::Rejected{e, 1, p, c::write_lock_reject::RevisionConflict{}}));
  EXPECT_EQ(write_locks.locks.size(), 1u);

  // An empty set releases every lock and still moves the revision on.
  EXPECT_EQ(replace(current({})), c::AutomationWriteLockReply(c::write_lock_reply::Applied{e, 2}));
  EXPECT_TRUE(write_locks.locks.empty());
}

// A runtime compile patch on an armed slot raises the slot's project revision to the engine's new
// runtime revision, so locks are checked against the compiled project.
TEST_F(WriteLocks, AMirrorPatchBindsArmedLocksToItsProject) {
  transport(tc::SetProject{one_track()});
  transport(tc::Play{});
  const auto before = write_locks.project_revision;
  auto [reply, receiver] = make_reply_channel<EngineReply>();
  DispatchOutcome outcome =
      dispatch(ec::MirrorPatch{std::move(reply), rp::RuntimeCompile{one_track(64)}});
  // The outcome must exist and carry a value. Otherwise the patch failed and the revision checks
  // below would mean nothing.
  ASSERT_TRUE(outcome && outcome->value);
  EXPECT_GT(write_locks.project_revision, before);
  EXPECT_EQ(write_locks.project_revision, engine.runtime_revision());

  // A request on the old project is stale.
  auto answer = replace({write_locks.epoch, before, write_locks.lock_revision, {}});
  auto* rejected = std::get_if<c::write_lock_reply::Rejected>(&answer);
  ASSERT_NE(rejected, nullptr);
  EXPECT_EQ(rejected->reason,
            c::AutomationWriteLockRejectReason(c::write_lock_reject::StaleProject{}));
}

// The receiver is destroyed before dispatch. The replacement must still be applied (lock revision
// 1) while its answer is simply dropped. No project is installed, and the mixer target still
// resolves.
TEST_F(WriteLocks, AnAnswerNobodyWaitsForIsDropped) {
  transport(tc::Play{});
  auto [reply, receiver] = make_reply_channel<c::AutomationWriteLockReply>();
  { ReplyReceiver<c::AutomationWriteLockReply> gone = std::move(receiver); }
  dispatch(ec::ReplaceAutomationWriteLocks{std::make_unique<ec::AutomationWriteLockReplacement>(
      ec::AutomationWriteLockReplacement{std::move(reply), current({gain("m")})})});
  EXPECT_EQ(write_locks.lock_revision, 1u);
}

// After Stop, the slot is at epoch 2 with lock revision 0 and is inactive. A request carrying the
// epoch-1 numbers is refused as NotPlaying with the current numbers, not as stale, and the slot is
// left as it was.
TEST_F(WriteLocks, StoppedAnswersNotPlayingWithTheSlotsNumbers) {
  transport(tc::SetProject{one_track()});
  transport(tc::Play{});
  ASSERT_TRUE(std::holds_alternative<c::write_lock_reply::Applied>(replace(current({gain("m")}))));
  transport(tc::Stop{});
  const Slot stopped = slot();
  EXPECT_EQ(stopped, (Slot{2, 0, false}));
  // Even a request built on the numbers the slot had while playing.
  const auto reply = replace({1, write_locks.project_revision, 1, {gain("m")}});
  EXPECT_EQ(reply, c::AutomationWriteLockReply(c::write_lock_reply::Rejected{
                       2, 0, write_locks.project_revision, c::write_lock_reject::NotPlaying{}}));
  EXPECT_EQ(slot(), stopped);
}

// Builds any target kind. The plug-in id, parameter id and send bus are optional, so tests can
// leave each one out to hit a specific resolve code.
project::AutomationTarget target(std::string track, std::string kind,
                                 std::optional<std::string> plugin = {},
                                 std::optional<std::uint32_t> param = {},
                                 std::optional<std::string> bus = {}) {
  project::AutomationTarget t;
  t.track_id = std::move(track);
  t.kind = std::move(kind);
  t.plugin_instance_id = std::move(plugin);
  t.param_id = param;
  t.send_target_bus_id = std::move(bus);
  return t;
}

// A project with plug-ins in every place of an instrument track, a second instrument track,
// an audio track and return buses, installed and playing.
class WriteLockTargets : public WriteLocks {
 protected:
  // Plug-in indexes this fixture gives: arp 0 and chord 1 among MIDI processors, eq 0, comp 1 and
  // verb 2 among effects, and synth as the instrument. ret-a names return slot 2 and ret-b names
  // return slot 5.
  void SetUp() override {
    ProjectBuilder builder;
    builder.model().length_bars = 8;
    project::InstrumentTrack keys = make_instrument_track("keys", "synth");
    keys.midi_processors = {plugin("arp"), plugin("chord")};
    keys.effects = {plugin("eq"), plugin("comp"), plugin("verb")};
    builder.add_track(keys);
    builder.add_track(make_instrument_track("bass", "bass-synth"));
    builder.add_track(make_audio_track("vox"));
    builder.model().return_buses = {bus("master", project::BusRoleMaster{}),
                                    bus("ret-a", project::BusRoleReturn{2}),
                                    bus("ret-b", project::BusRoleReturn{5})};
    transport(tc::SetProject{project::Project{builder.model(), {}}});
    transport(tc::Play{});
    // The installed graph must exist before its node map is read, since find on a missing engine
    // would fault.
    ASSERT_TRUE(engine.installed);
    // Plug-in locks name the keys instrument's graph node, so the expected locks need the id the
    // install gave it.
    keys_node = engine.installed->instrument_nodes.find("keys")->second;
  }
  static project::TrackPlugin plugin(std::string id) {
    project::TrackPlugin plugin;
    plugin.id = std::move(id);
    return plugin;
  }
  static project::BusTrack bus(std::string id, project::BusRole role) {
    project::BusTrack bus;
    bus.id = std::move(id);
    bus.role = role;
    return bus;
  }
  // Set in SetUp, once the project is installed.
  std::uint64_t keys_node = 0;
};

using daw::scheduler::AutomationTargetKind;
using daw::scheduler::kPluginSlotEffect;
using daw::scheduler::kPluginSlotInstrument;
using daw::scheduler::kPluginSlotMidiProcessor;

// Each row replaces the whole set with one target. The held list must then be exactly that row's
// lock, which shows how each kind maps.
TEST_F(WriteLockTargets, EveryKindResolvesToItsLock) {
  struct Case {
    project::AutomationTarget target;
    AutomationWriteLock lock;
  };
  const std::uint64_t n = keys_node;
  // Send kinds swap the bus id for its return slot, so ret-a becomes 2. Plug-in kinds become node,
  // slot kind, index within that slot and parameter. For example, verb is the third effect, so its
  // index is 2. Bypass drops any parameter id: comp's 99 does not appear in its lock.
  const Case cases[] = {
      {target("vox", "gain"), AutomationWriteLock::mixer(AutomationTargetKind::Gain, "vox")},
      {target("vox", "pan"), AutomationWriteLock::mixer(AutomationTargetKind::Pan, "vox")},
      {target("vox", "mute"), AutomationWriteLock::mixer(AutomationTargetKind::Mute, "vox")},
      {target("vox", "gainTrim"),
       AutomationWriteLock::mixer(AutomationTargetKind::GainTrim, "vox")},
      // Mixer kinds take the track id as it stands, known or not.
      {target("nobody", "gain"), AutomationWriteLock::mixer(AutomationTargetKind::Gain, "nobody")},
      {target("vox", "send", {}, {}, "ret-a"),
       AutomationWriteLock::mixer(AutomationTargetKind::Send, "vox", 2)},
      {target("keys", "sendTrim", {}, {}, "ret-b"),
       AutomationWriteLock::mixer(AutomationTargetKind::SendTrim, "keys", 5)},
      {target("keys", "pluginParam", "synth", 11),
       AutomationWriteLock::plugin(AutomationTargetKind::PluginParam, n, kPluginSlotInstrument, 0,
                                   11)},
      {target("keys", "pluginParam", "chord", 4),
       AutomationWriteLock::plugin(AutomationTargetKind::PluginParam, n, kPluginSlotMidiProcessor,
                                   1, 4)},
      {target("keys", "pluginParam", "verb", 0),
       AutomationWriteLock::plugin(AutomationTargetKind::PluginParam, n, kPluginSlotEffect, 2, 0)},
      {target("keys", "pluginBypass", "comp", 99),
       AutomationWriteLock::plugin(AutomationTargetKind::PluginBypass, n, kPluginSlotEffect, 1)},
      {target("keys", "pluginBypass", "arp"),
       AutomationWriteLock::plugin(AutomationTargetKind::PluginBypass, n, kPluginSlotMidiProcessor,
                                   0)},
  };
  for (const Case& row : cases) {
    const auto reply = replace(current({row.target}));
    EXPECT_TRUE(std::holds_alternative<c::write_lock_reply::Applied>(reply))
        << row.target.kind << " " << row.target.track_id;
    EXPECT_EQ(write_locks.locks, std::vector{row.lock})
        << row.target.kind << " " << row.target.track_id;
  }
}

// Each failing target sits at index 2, after two valid gains and before a valid plug-in parameter.
// The reply must name index 2 and the row's code, and the earlier set must stay applied.
TEST_F(WriteLockTargets, TheFirstUnresolvedTargetIsReportedWithItsCode) {
  using Code = c::AutomationTargetResolveCode;
  struct Case {
    project::AutomationTarget target;
    Code code;
  };
  // Kinds match exactly ("Gain" and "" are unknown). A missing parameter id is reported before
  // plug-in lookup, even with no plug-in id. A plug-in counts only on the target's own track. The
  // master bus has no return slot.
  const Case cases[] = {
      {target("vox", "midiCc"), Code::unknown_kind},
      {target("vox", "Gain"), Code::unknown_kind},
      {target("vox", ""), Code::unknown_kind},
      {target("keys", "pluginParam", "synth"), Code::missing_param_id},
      {target("keys", "pluginParam"), Code::missing_param_id},
      {target("keys", "pluginParam", "ghost", 1), Code::unresolved_plugin},
      {target("keys", "pluginParam", {}, 1), Code::unresolved_plugin},
      // A plug-in of another track.
      {target("keys", "pluginParam", "bass-synth", 1), Code::unresolved_plugin},
      {target("bass", "pluginBypass", "eq"), Code::unresolved_plugin},
      {target("vox", "send"), Code::unresolved_return},
      {target("vox", "send", {}, {}, "ret-z"), Code::unresolved_return},
      // The master bus names no return slot.
      {target("vox", "sendTrim", {}, {}, "master"), Code::unresolved_return},
  };
  // Puts one known lock in place so the end of the test can show that no refusal replaced it.
  ASSERT_TRUE(std::holds_alternative<c::write_lock_reply::Applied>(
      replace(current({target("vox", "gain")}))));
  const std::uint64_t e = write_locks.epoch;
  const std::uint64_t p = write_locks.project_revision;
  for (const Case& row : cases) {
    // Valid targets around it: the walk stops at the failing one, index counted over the list
    // as sent (the duplicate included).
    const auto reply = replace(current({target("vox", "gain"), target("vox", "gain"), row.target,
                                        target("keys", "pluginParam", "synth", 3)}));
    // Every refusal reports lock revision 1, because none of these requests were applied.
    EXPECT_EQ(reply, c::AutomationWriteLockReply(c::write_lock_reply::Rejected{
                         e, 1, p, c::write_lock_reject::UnresolvedTarget{2, row.code}}))
        << row.target.kind << " " << row.target.track_id;
  }
  // Nothing was touched.
  EXPECT_EQ(write_locks.locks,
            std::vector{AutomationWriteLock::mixer(AutomationTargetKind::Gain, "vox")});
}

// Exactly 256 targets are accepted as 256 distinct locks. A list of 257 is refused with
// TooManyTargets{256}, whether its targets are valid or all of unknown kind. This shows the count
// is checked before any target is resolved.
TEST_F(WriteLockTargets, AtMost256Targets) {
  std::vector<project::AutomationTarget> targets;
  for (int i = 0; i < 256; ++i)
    targets.push_back(gain("t" + std::to_string(i)));
  EXPECT_EQ(replace(current(targets)),
            c::AutomationWriteLockReply(c::write_lock_reply::Applied{write_locks.epoch, 1}));
  EXPECT_EQ(write_locks.locks.size(), 256u);

  // 257 valid targets, and a 257-long list whose first entry would fail anyway: the count
  // decides first.
  targets.push_back(gain("t256"));
  // Copies each list so both cases run through the same assertion.
  for (auto list : {targets, std::vector<project::AutomationTarget>(257, target("x", "midiCc"))}) {
    EXPECT_EQ(replace(current(list)), c::AutomationWriteLockReply(c::write_lock_reply::Rejected{
                                          write_locks.epoch, 1, write_locks.project_revision,
                                          c::write_lock_reject::TooManyTargets{256}}));
  }
  // The refused requests left the 256 locks and revision 1 in place.
  EXPECT_EQ(write_locks.locks.size(), 256u);
}

// Nine targets give six locks: send to slot 2, send to slot 5, sendTrim to slot 2, eq parameters 1
// and 2, and one eq bypass. The repeated send and parameter collapse, and both bypasses collapse
// because bypass ignores the parameter id.
TEST_F(WriteLockTargets, EqualLocksAreKeptOnce) {
  const auto reply = replace(current({
      target("vox", "send", {}, {}, "ret-a"),
      target("vox", "send", {}, {}, "ret-b"),
      target("vox", "send", {}, {}, "ret-a"),
      target("vox", "sendTrim", {}, {}, "ret-a"),
      target("keys", "pluginParam", "eq", 1),
      target("keys", "pluginParam", "eq", 2),
      target("keys", "pluginParam", "eq", 1),
      target("keys", "pluginBypass", "eq", 1),
      target("keys", "pluginBypass", "eq", 2),
  }));
  EXPECT_EQ(reply, c::AutomationWriteLockReply(c::write_lock_reply::Applied{write_locks.epoch, 1}));
  EXPECT_EQ(write_locks.locks.size(), 6u);
}

// Called with no project and no installed graph, mixer kinds without a bus still resolve. Sends
// cannot find a return and plug-ins cannot find a node. The missing parameter check still comes
// before plug-in lookup.
TEST(ResolveWriteLockTargets, WithoutAProjectOnlyPlainMixerKindsResolve) {
  using Code = c::AutomationTargetResolveCode;
  const auto code_of = [](project::AutomationTarget t) -> std::optional<Code> {
    // Resolves a single target. On success the expected holds locks, so only the error side
    // carries a code.
    const auto resolved = resolve_write_lock_targets(nullptr, nullptr, std::span(&t, 1));
    if (resolved) return std::nullopt;
    return std::get<c::write_lock_reject::UnresolvedTarget>(resolved.error()).code;
  };
  for (const char* kind : {"gain", "pan", "mute", "gainTrim"}) {
    EXPECT_EQ(code_of(target("t", kind)), std::nullopt) << kind;
  }
  EXPECT_EQ(code_of(target("t", "send", {}, {}, "ret-a")), Code::unresolved_return);
  EXPECT_EQ(code_of(target("t", "sendTrim", {}, {}, "ret-a")), Code::unresolved_return);
  EXPECT_EQ(code_of(target("t", "pluginBypass", "synth")), Code::unresolved_plugin);
  EXPECT_EQ(code_of(target("t", "pluginParam", "synth")), Code::missing_param_id);
  EXPECT_EQ(code_of(target("t", "pluginParam", "synth", 1)), Code::unresolved_plugin);
  EXPECT_EQ(code_of(target("t", "midiCc")), Code::unknown_kind);
}

// Drives the slot functions directly, without the engine. The arguments after the lock list are
// the request's epoch, project revision and lock revision. Arming with 7 sets epoch 1 and project
// revision 7, so (1, 7, 0) applies and moves the lock revision to 1.
TEST(KeyedSlotReplace, ChecksTheSlotBeforeStoring) {
  AutomationWriteLockSlot slot;
  const std::vector locks{AutomationWriteLock::mixer(AutomationTargetKind::Pan, "a")};
  EXPECT_EQ(keyed_slot_replace(slot, locks, 0, 0, 0),
            c::AutomationWriteLockReply(
                c::write_lock_reply::Rejected{0, 0, 0, c::write_lock_reject::NotPlaying{}}));
  arm_write_locks(slot, 7);
  EXPECT_EQ(keyed_slot_replace(slot, locks, 1, 7, 0),
            c::AutomationWriteLockReply(c::write_lock_reply::Applied{1, 1}));
  EXPECT_EQ(slot.locks, locks);
  // Reusing lock revision 0 now conflicts. The reply reports 1, 1, 7, and the held locks stay as
  // they were.
  EXPECT_EQ(keyed_slot_replace(slot, {}, 1, 7, 0),
            c::AutomationWriteLockReply(
                c::write_lock_reply::Rejected{1, 1, 7, c::write_lock_reject::RevisionConflict{}}));
  EXPECT_EQ(slot.locks, locks);
  // Clearing keeps the list's room for the next set.
  const std::size_t room = slot.locks.capacity();
  // Clearing also ends the epoch: 1 becomes 2.
  clear_write_locks(slot);
  EXPECT_TRUE(slot.locks.empty());
  EXPECT_EQ(slot.locks.capacity(), room);
  EXPECT_EQ(slot.epoch, 2u);
}

// A lock holds a breakpoint only when kind, track and send slot match for mixer targets, or when
// kind, node, slot kind, index and parameter all match for plug-in targets. The mixer breakpoint's
// third argument (9 in every row) plays no part in the match.
TEST(AutomationWriteLock, HoldsTheBreakpointsOfItsTarget) {
  using daw::scheduler::AutomationBreakpointTarget;
  using Kind = AutomationTargetKind;
  struct Case {
    AutomationWriteLock lock;
    AutomationBreakpointTarget target;
    bool held;
  };
  // Each false row changes one field from a matching pair: kind, track, send slot, parameter,
  // index, slot kind or node. The last row shows that a bypass lock does not hold a parameter
  // breakpoint at the same place.
  const Case cases[] = {
      {AutomationWriteLock::mixer(Kind::Gain, "a"),
       AutomationBreakpointTarget::mixer(Kind::Gain, "a", 9), true},
      {AutomationWriteLock::mixer(Kind::Gain, "a"),
       AutomationBreakpointTarget::mixer(Kind::Pan, "a", 9), false},
      {AutomationWriteLock::mixer(Kind::Gain, "a"),
       AutomationBreakpointTarget::mixer(Kind::Gain, "b", 9), false},
      {AutomationWriteLock::mixer(Kind::GainTrim, "a"),
       AutomationBreakpointTarget::mixer(Kind::GainTrim, "a", 9), true},
      {AutomationWriteLock::mixer(Kind::Send, "a", 2),
       AutomationBreakpointTarget::mixer(Kind::Send, "a", 9, 2), true},
      {AutomationWriteLock::mixer(Kind::Send, "a", 2),
       AutomationBreakpointTarget::mixer(Kind::Send, "a", 9, 3), false},
      {AutomationWriteLock::mixer(Kind::Send, "a", 2),
       AutomationBreakpointTarget::mixer(Kind::SendTrim, "a", 9, 2), false},
      {AutomationWriteLock::plugin(Kind::PluginParam, 40, 2, 1, 7),
       AutomationBreakpointTarget::plugin_param(40, 2, 1, 7), true},
      {AutomationWriteLock::plugin(Kind::PluginParam, 40, 2, 1, 7),
       AutomationBreakpointTarget::plugin_param(40, 2, 1, 8), false},
      {AutomationWriteLock::plugin(Kind::PluginParam, 40, 2, 1, 7),
       AutomationBreakpointTarget::plugin_param(40, 2, 0, 7), false},
      {AutomationWriteLock::plugin(Kind::PluginParam, 40, 2, 1, 7),
       AutomationBreakpointTarget::plugin_param(40, 1, 1, 7), false},
      {AutomationWriteLock::plugin(Kind::PluginParam, 40, 2, 1, 7),
       AutomationBreakpointTarget::plugin_param(41, 2, 1, 7), false},
      {AutomationWriteLock::plugin(Kind::PluginBypass, 40, 0, 0),
       AutomationBreakpointTarget::plugin_bypass(40, 0, 0), true},
      {AutomationWriteLock::plugin(Kind::PluginBypass, 40, 0, 0),
       AutomationBreakpointTarget::plugin_param(40, 0, 0, 0), false},
  };
  // Indexing the rows lets a failure name the case, since the locks and targets have no printer
  // here.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].lock.holds(cases[i].target), cases[i].held) << "case " << i;
  }
}

}  // namespace
}  // namespace korvanel::runtime
