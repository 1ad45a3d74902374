/*
 * Tests the audio-thread side of plug-in lending, where a worker borrows a plug-in instance from a
 * mixer slot and later gives it back. ControlRig builds a Rig whose node 5 has a constant source
 * and one effect. It installs the callback's end of the control channel and keeps the worker's
 * command and response rings. Tests push Detach (lend) or Restore (give-back) commands and run one
 * 64-frame callback before each answer is read. A lend is answered one callback after it is taken,
 * and a give-back in the same callback. The tests check refusal reasons, the eight-slot rings, the
 * revision check against the MIDI block epoch, and the order in which a held answer is delivered.
 */
#include "korvanel/runtime/plugin_control.h"

#include <gtest/gtest.h>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/engine/effect_processor.h"
#include "runtime_test_support.h"
#include "test_plugins.h"

namespace korvanel::runtime {
namespace {

using testing::Rig;
using Reason = ControlRejectReason;

constexpr NodeId kNode = 5;

class FlushRefusingPlugin final : public korvanel::testing::FakePlugin {
 public:
  // A failed flush makes the lend of this instance refused with kFlushFailed, and the instance
  // stays in its slot.
  daw::plugin::PluginStatus flush_parameters() override {
    return daw::Unexpected(std::int32_t{-1});
  }
};

// An audio thread with node 5 whose effect chain holds one plug-in, and the worker's ends.
struct ControlRig {
  Rig rig;
  ControlWorkerEnds worker;
  // Kept apart from the plug-in, which is moved into the slot, so tests can still see whether it
  // was released.
  std::shared_ptr<korvanel::testing::FakePluginProbe> probe;

  explicit ControlRig(std::unique_ptr<korvanel::testing::FakePlugin> plugin =
                          std::make_unique<korvanel::testing::GainEffect>(0.5f))
      : probe(plugin->probe()) {
    auto [endpoint, ends] = make_plugin_control_channel();
    rig.state->control = std::move(endpoint);
    worker = std::move(ends);
    rig.state->mixer.set_volume_db_now(kNode, 0.0f);
    (void)rig.state->mixer.insert_source(kNode, std::make_unique<testing::ConstantSource>(),
                                         daw::mixer::NodeParts::complete());
    rig.transport->sample_rate = 48000;
    // The plug-in becomes slot 0 of node 5's effect chain, which is exactly the slot named by
    // kEffectSlot.
    rig.state->mixer.effect_processor_mut(kNode)->append(
        daw::engine::EffectSlotParts::make(std::move(plugin)));
  }

  void detach(std::uint64_t transaction, std::uint64_t revision, ControlTarget target) {
    // push gives back an empty result when the command was taken and returns the command when the
    // ring is full. A failed ASSERT inside this helper ends only the helper, not the calling test.
    ASSERT_FALSE(worker.commands.push({ControlCommand::Detach{transaction, revision, target}}));
  }
  void restore(daw::engine::PluginInstancePtr instance, std::uint64_t transaction,
               std::uint64_t revision, ControlTarget target) {
    ASSERT_FALSE(worker.commands.push(
        {ControlCommand::Restore{std::move(instance), transaction, revision, target}}));
  }
  // Runs one 64-frame block, then pops at most one answer. The result is nullopt when that block
  // answered nothing, which is what happens in the first callback after a lend is taken.
  std::optional<ControlResponse> callback() {
    rig.process(64);
    return worker.responses.pop();
  }
};

constexpr ControlTarget kEffectSlot{kNode, ControlTarget::kEffect, 0};

TEST(PluginControlRing, HoldsEightAndGivesTheNinthBack) {
  // The ring is created with kControlRingSlots, and these pushes show it holds eight commands.
  auto [tx, rx] = ControlCommandRing::create(kControlRingSlots);
  for (std::uint64_t i = 0; i < 8; ++i) {
    EXPECT_FALSE(tx.push({ControlCommand::Detach{i, 0, {}}}));
  }
  // The refused ninth command comes back intact, with its transaction of 8, so it can be pushed
  // again once a pop frees a slot.
  auto refused = tx.push({ControlCommand::Detach{8, 0, {}}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(std::get<ControlCommand::Detach>(refused->body).transaction, 8u);
  ASSERT_TRUE(rx.pop());
  EXPECT_FALSE(tx.push(std::move(*refused)));
}

TEST(PluginControlRing, DroppingTheRingReleasesAnInstanceInsideOnce) {
  auto plugin = std::make_unique<korvanel::testing::FakePlugin>();
  auto probe = plugin->probe();
  {
    auto [tx, rx] = ControlCommandRing::create(kControlRingSlots);
    // The instance is still inside the ring when both ends go out of scope at the closing brace.
    ASSERT_FALSE(tx.push({ControlCommand::Restore{std::move(plugin), 1, 0, {}}}));
  }
  EXPECT_TRUE(probe->released.load());
  EXPECT_EQ(probe->destroy_calls.load(), 0u);  // a plain release, not the destroy operation
}

TEST(PluginControl, RejectTextsByCode) {
  EXPECT_EQ(control_reject_text(Reason::kRevisionChanged),
            "plugin target project revision changed during state transaction");
  EXPECT_EQ(control_reject_text(Reason::kTargetNotFound), "plugin control target not found");
  EXPECT_EQ(control_reject_text(Reason::kTargetBusy), "plugin control target is busy");
  EXPECT_EQ(control_reject_text(Reason::kTransactionStale),
            "plugin control transaction became stale");
  EXPECT_EQ(control_reject_text(Reason::kFlushFailed),
            "plugin parameter flush failed before state capture");
  // This pins kFlushFailed's underlying value at 4, so reordering the enum would fail this test.
  EXPECT_EQ(static_cast<int>(Reason::kFlushFailed), 4);
}

TEST(PluginControl, ALendIsAnsweredOneCallbackLaterAndTheGiveBackAtOnce) {
  ControlRig c;
  c.detach(7, 0, kEffectSlot);
  // The first callback takes the lend but leaves the answer for the next one.
  EXPECT_FALSE(c.callback());  // taken and held
  auto lent = c.callback();
  ASSERT_TRUE(lent);
  auto* detached = std::get_if<ControlResponse::Detached>(&lent->body);
  ASSERT_NE(detached, nullptr);
  EXPECT_EQ(detached->transaction, 7u);
  EXPECT_EQ(detached->target, kEffectSlot);
  ASSERT_TRUE(detached->instance);
  // While lent, the slot is empty.
  EXPECT_EQ(c.rig.state->mixer.effect_processor_mut(kNode)->slot_instance(0), nullptr);

  // While lent the slot holds nothing to lend.
  c.detach(8, 0, kEffectSlot);
  // The second lend is also answered one callback late, and it is refused because the slot holds
  // nothing to lend.
  c.callback();
  auto again = c.callback();
  ASSERT_TRUE(again);
  EXPECT_EQ(std::get<ControlResponse::Rejected>(again->body).reason, Reason::kTargetNotFound);

  // The give-back uses the lend's transaction of 7 and is answered in the same callback. The probe
  // staying unreleased shows the instance was put back in the slot, not freed.
  c.restore(std::move(detached->instance), 7, 0, kEffectSlot);
  auto back = c.callback();
  ASSERT_TRUE(back);
  EXPECT_TRUE(std::holds_alternative<ControlResponse::Restored>(back->body));
  EXPECT_NE(c.rig.state->mixer.effect_processor_mut(kNode)->slot_instance(0), nullptr);
  EXPECT_FALSE(c.probe->released.load());
}

TEST(PluginControl, RefusalsCarryTheirReasonAndAnyInstanceBack) {
  struct Case {
    const char* name;
    std::function<void(ControlRig&)> send;
    Reason reason;
    bool carries_instance;
  };
  // Refused lends carry no instance. Refused give-backs hand their instance back in the answer, so
  // the worker still holds it to dispose of.
  const std::vector<Case> cases = {
      {"lend of another revision",
       [](ControlRig& c) { c.detach(1, 9, kEffectSlot); }, Reason::kRevisionChanged, false},
      {"lend of a missing node",
       [](ControlRig& c) { c.detach(1, 0, {404, ControlTarget::kEffect, 0}); },
       Reason::kTargetNotFound, false},
      {"lend of a missing slot",
       [](ControlRig& c) { c.detach(1, 0, {kNode, ControlTarget::kEffect, 3}); },
       Reason::kTargetNotFound, false},
      {"lend of an instrument that is not listed",
       [](ControlRig& c) { c.detach(1, 0, {kNode, ControlTarget::kInstrument, 0}); },
       Reason::kTargetNotFound, false},
      {"give-back of another revision into a slot that was not lent",
       [](ControlRig& c) {
         // The revision of 4 does not matter here: a give-back is not checked against the revision
         // (see the test further down), so the refusal is kTransactionStale because the slot was
         // never lent.
         c.restore(std::make_unique<korvanel::testing::FakePlugin>(), 1, 4, kEffectSlot);
       },
       Reason::kTransactionStale, true},
      {"give-back into a slot that was not lent",
       [](ControlRig& c) {
         c.restore(std::make_unique<korvanel::testing::FakePlugin>(), 1, 0, kEffectSlot);
       },
       Reason::kTransactionStale, true},
      {"give-back to a missing holder",
       [](ControlRig& c) {
         c.restore(std::make_unique<korvanel::testing::FakePlugin>(), 1, 0,
                   {404, ControlTarget::kEffect, 0});
       },
       Reason::kTargetNotFound, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ControlRig c;
    test.send(c);
    auto answer = c.callback();
    // A lend needs two callbacks and a give-back one, so one extra callback covers both kinds of
    // case.
    if (!answer) answer = c.callback();  // a lend is answered one callback later
    ASSERT_TRUE(answer);
    auto* refused = std::get_if<ControlResponse::Rejected>(&answer->body);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->reason, test.reason);
    EXPECT_EQ(refused->instance != nullptr, test.carries_instance);
    EXPECT_EQ(refused->transaction, 1u);
  }
}

TEST(PluginControl, AnInstanceThatDoesNotFlushIsNotLent) {
  ControlRig c(std::make_unique<FlushRefusingPlugin>());
  c.detach(3, 0, kEffectSlot);
  c.callback();
  auto answer = c.callback();
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::get<ControlResponse::Rejected>(answer->body).reason, Reason::kFlushFailed);
  // The refused instance is left playing in its slot.
  EXPECT_NE(c.rig.state->mixer.effect_processor_mut(kNode)->slot_instance(0), nullptr);
}

TEST(PluginControl, TheRevisionIsTheMidiEpochFloor) {
  ControlRig c;
  // Raising the MIDI block epoch to 4 makes 4 the revision a lend must carry. A lend still at
  // revision 0 would be refused with kRevisionChanged.
  c.rig.send(AudioCommand(cmd::SetMidiBlockEpoch{4}));
  c.detach(2, 4, kEffectSlot);
  c.callback();
  auto answer = c.callback();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(std::holds_alternative<ControlResponse::Detached>(answer->body));
}

TEST(PluginControl, AGiveBackIsTakenWhateverTheRevisionAndAnswersTheCurrentOne) {
  ControlRig c;
  c.detach(2, 0, kEffectSlot);
  c.callback();
  auto lent = c.callback();
  ASSERT_TRUE(lent);
  auto instance = std::move(std::get<ControlResponse::Detached>(lent->body).instance);
  // The epoch moves from 0 to 6 while the instance is lent. The give-back is still taken, and its
  // answer reports 6 so the worker can see that an edit happened in between.
  c.rig.send(AudioCommand(cmd::SetMidiBlockEpoch{6}));
  c.restore(std::move(instance), 2, 0, kEffectSlot);
  auto back = c.callback();
  ASSERT_TRUE(back);
  auto* restored = std::get_if<ControlResponse::Restored>(&back->body);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->revision, 6u);
  EXPECT_NE(c.rig.state->mixer.effect_processor_mut(kNode)->slot_instance(0), nullptr);
  EXPECT_FALSE(c.probe->released.load());
}

TEST(PluginControl, FolderBusEffectsAreLendable) {
  ControlRig c;
  // This node id lies outside the 5 used by the rig. Its effect chain gets its own plug-in before
  // the lend.
  const NodeId folder = daw::audio_graph::kFirstFolderBusNodeId - 2;
  auto plugin = std::make_unique<korvanel::testing::FakePlugin>();
  c.rig.state->mixer.effect_processor_mut(folder)->append(
      daw::engine::EffectSlotParts::make(std::move(plugin)));
  c.detach(5, 0, {folder, ControlTarget::kEffect, 0});
  c.callback();
  auto answer = c.callback();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(std::holds_alternative<ControlResponse::Detached>(answer->body));
}

TEST(PluginControl, AHeldAnswerGoesFirstAndBlocksServiceUntilDelivered) {
  ControlRig c;
  // Eight refused give-backs fill the answer ring; the ninth answer is held.
  for (std::uint64_t i = 0; i < 8; ++i) {
    c.restore(std::make_unique<korvanel::testing::FakePlugin>(), 100 + i, 0, kEffectSlot);
    c.rig.process(64);
  }
  c.restore(std::make_unique<korvanel::testing::FakePlugin>(), 200, 0, kEffectSlot);
  c.restore(std::make_unique<korvanel::testing::FakePlugin>(), 300, 0, kEffectSlot);
  // The ninth answer, for transaction 200, finds the ring full and is held inside the callback.
  c.rig.process(64);  // answers 200, held
  // While an answer is held, no command is serviced, so the give-back with transaction 300 stays
  // in the command ring.
  c.rig.process(64);  // still held: 300 waits in the command ring
  for (std::uint64_t i = 0; i < 8; ++i) {
    auto answer = c.worker.responses.pop();
    ASSERT_TRUE(answer);
    EXPECT_EQ(std::get<ControlResponse::Rejected>(answer->body).transaction, 100 + i);
  }
  EXPECT_FALSE(c.worker.responses.pop());
  // After eight pops free the ring, this callback first delivers the held 200 and then services
  // 300, so the answers stay in request order.
  c.rig.process(64);  // delivers 200, then answers 300 in the same callback
  auto held = c.worker.responses.pop();
  ASSERT_TRUE(held);
  EXPECT_EQ(std::get<ControlResponse::Rejected>(held->body).transaction, 200u);
  auto next = c.worker.responses.pop();
  ASSERT_TRUE(next);
  EXPECT_EQ(std::get<ControlResponse::Rejected>(next->body).transaction, 300u);
}

}  // namespace
}  // namespace korvanel::runtime
