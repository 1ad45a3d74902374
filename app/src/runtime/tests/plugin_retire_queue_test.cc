#include "korvanel/runtime/plugin_retire_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/log.h"
#include "daw/engine/plugin_instrument_node.h"
#include "fake_backend_factory.h"
#include "pumped_main_thread.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/audio_runtime.h"
#include "runtime_test_support.h"
#include "test_plugins.h"

namespace korvanel::runtime {
namespace {

using korvanel::testing::FakePlugin;
using korvanel::testing::FakePluginProbe;

using korvanel::testing::PumpedMainThread;

std::unique_ptr<daw::engine::PluginInstrumentNode> instrument(
    std::shared_ptr<FakePluginProbe>* probe) {
  auto plugin = std::make_unique<FakePlugin>();
  *probe = plugin->probe();
  return std::make_unique<daw::engine::PluginInstrumentNode>(std::move(plugin), 512, "synth");
}

// A replaced mixer whose teardown takes `extra_ids` + 1 steps for ids it no longer holds,
// one for its instrument (node 3), one for its effects and the last answer: extra_ids + 3.
ReclaimItem replaced_mixer(std::shared_ptr<FakePluginProbe>* probe, std::size_t extra_ids = 0) {
  auto state = std::make_unique<MixerState>(testing::routed_mixer());
  (void)state->mixer.insert_source(3, instrument(probe), daw::mixer::NodeParts::complete());
  state->instrument_nodes.push_back(3);
  state->instrument_nodes.resize(extra_ids + 1, 404);
  return ReclaimItem{ReclaimItem::Payload(std::in_place_index<ReclaimItem::kMixerState>,
                                          std::move(state))};
}

ReclaimItem lone_effect(std::shared_ptr<FakePluginProbe>* probe) {
  auto plugin = std::make_unique<FakePlugin>();
  *probe = plugin->probe();
  return ReclaimItem{ReclaimItem::Payload(daw::engine::EffectSlotParts::make(std::move(plugin)))};
}

// A removed owner node holding an instrument.
ReclaimItem removed_owner(std::shared_ptr<FakePluginProbe>* probe) {
  daw::mixer::DetachedNode node;
  node.source = instrument(probe);
  return ReclaimItem{ReclaimItem::Payload(std::in_place_index<ReclaimItem::kDetachedNode>,
                                          std::move(node))};
}

class RetireQueue : public ::testing::Test {
 protected:
  // Pushes from another thread, as the engine thread does.
  void from_engine(const std::function<void()>& work) { std::thread(work).join(); }

  std::shared_ptr<PumpedMainThread> main = std::make_shared<PumpedMainThread>();
  std::shared_ptr<PluginRetireQueue> queue = PluginRetireQueue::create(main);
  std::vector<std::string> ran;
  PluginRetireQueue::Job note(std::string what) {
    return PluginRetireQueue::Job([this, what = std::move(what)] {
      EXPECT_TRUE(main->is_main_thread() || what.starts_with("here")) << what;
      ran.push_back(what);
    });
  }
};

TEST_F(RetireQueue, OneStepPerJobOldestFirstWithoutNesting) {
  std::shared_ptr<FakePluginProbe> mixer_synth;
  std::shared_ptr<FakePluginProbe> lone;
  from_engine([&] {
    queue->push(replaced_mixer(&mixer_synth, 1));  // four steps
    queue->push(lone_effect(&lone));
  });
  // A push while a step is scheduled starts no second one.
  EXPECT_EQ(main->waiting(), 1u);
  EXPECT_TRUE(queue->step_scheduled());
  EXPECT_EQ(queue->pending(), 2u);

  EXPECT_EQ(main->pump(), 5u);  // four mixer steps, then the lone effect
  EXPECT_EQ(main->deepest, 1);
  EXPECT_EQ(mixer_synth->destroy_calls.load(), 1u);
  EXPECT_TRUE(mixer_synth->released.load());
  EXPECT_EQ(lone->destroy_calls.load(), 1u);
  EXPECT_TRUE(lone->released.load());
  EXPECT_EQ(queue->pending(), 0u);
  EXPECT_FALSE(queue->step_scheduled());
}

TEST_F(RetireQueue, AnItemOfThreeStepsIsFinishedBeforeTheNextStarts) {
  std::shared_ptr<FakePluginProbe> synth;
  std::shared_ptr<FakePluginProbe> lone;
  from_engine([&] {
    queue->push(replaced_mixer(&synth));  // the synth, the effects, the last answer
    queue->push(lone_effect(&lone));
  });
  std::vector<std::pair<std::size_t, std::uint64_t>> after;  // (pending, lone destroyed)
  while (main->pump_one()) after.emplace_back(queue->pending(), lone->destroy_calls.load());
  EXPECT_EQ(after, (std::vector<std::pair<std::size_t, std::uint64_t>>{
                       {2, 0}, {2, 0}, {1, 0}, {0, 1}}));
  EXPECT_TRUE(synth->released.load());
}

TEST_F(RetireQueue, ThreeHundredStepsWithoutRecursion) {
  std::shared_ptr<FakePluginProbe> synth;
  from_engine([&] { queue->push(replaced_mixer(&synth, 297)); });
  EXPECT_EQ(main->pump(), 300u);
  EXPECT_EQ(main->deepest, 1);
  EXPECT_TRUE(synth->released.load());

  // On the main thread with its loop gone, the whole chain runs in place, as a loop.
  main->stop_accepting();
  main->deepest = 0;
  std::shared_ptr<FakePluginProbe> again;
  queue->push(replaced_mixer(&again, 297));
  EXPECT_TRUE(again->released.load());
  EXPECT_EQ(main->deepest, 0);
  EXPECT_EQ(queue->pending(), 0u);
  EXPECT_FALSE(queue->step_scheduled());
}

TEST_F(RetireQueue, HoldsKeepDeferredJobsBackUntilTheirOwnerIsReleased) {
  struct Case {
    std::uint8_t hold;
    ReclaimItem (*item)(std::shared_ptr<FakePluginProbe>*);
  };
  const Case cases[] = {
      {PluginRetireQueue::kMixerReplacement,
       [](std::shared_ptr<FakePluginProbe>* probe) { return replaced_mixer(probe); }},
      {PluginRetireQueue::kOwnerRemoval, &removed_owner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.hold));
    ran.clear();
    // The command thread takes the hold, commits, and defers the factories' release.
    queue->take_hold(c.hold);
    queue->defer_or_run(note("first"));
    queue->defer_or_run(note("second"));
    EXPECT_EQ(queue->deferred(), 2u);
    // The engine thread queues the handed-back owner and releases the hold: still blocked.
    std::shared_ptr<FakePluginProbe> owner;
    from_engine([&] {
      std::vector<ReclaimItem> items;
      items.push_back(c.item(&owner));
      route_reclaimed(std::move(items), queue.get());
    });
    EXPECT_EQ(queue->hold(c.hold), 0u);
    EXPECT_TRUE(ran.empty());
    // The main thread releases the owner, then, with the queue empty, the deferred jobs.
    main->pump();
    EXPECT_TRUE(owner->released.load());
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(queue->deferred(), 0u);
  }
}

TEST_F(RetireQueue, ReleasingAHoldRunsTheDeferredJobsWhereItIsReleased) {
  queue->take_hold(PluginRetireQueue::kMixerReplacement);
  queue->defer_or_run(note("here: deferred"));
  // Releasing the other hold, at 0: it stays 0, and hold 0 still blocks.
  queue->release_hold(PluginRetireQueue::kOwnerRemoval);
  EXPECT_EQ(queue->hold(PluginRetireQueue::kOwnerRemoval), 0u);
  EXPECT_TRUE(ran.empty());
  // A failed submission releases its own hold: the job runs on this thread.
  queue->release_hold(PluginRetireQueue::kMixerReplacement);
  EXPECT_EQ(ran, (std::vector<std::string>{"here: deferred"}));
  queue->release_hold(PluginRetireQueue::kMixerReplacement);
  EXPECT_EQ(queue->hold(PluginRetireQueue::kMixerReplacement), 0u);
  // Nothing blocks: a job runs at once.
  queue->defer_or_run(note("here: at once"));
  EXPECT_EQ(ran.back(), "here: at once");
  EXPECT_EQ(main->waiting(), 0u);
}

TEST_F(RetireQueue, ARefusedPostQuarantinesTheItemsWithALine) {
  daw::LogCapture log;
  main->stop_accepting();
  queue->take_hold(PluginRetireQueue::kOwnerRemoval);
  queue->defer_or_run(note("deferred"));
  const std::uint64_t before = PluginRetireQueue::quarantined_items();
  std::shared_ptr<FakePluginProbe> lone;
  from_engine([&] { queue->push(lone_effect(&lone)); });
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[plugin-retire] main-thread dispatch failed (the main event loop "
                             "has quit); quarantining 1 item(s)"}));
  EXPECT_EQ(PluginRetireQueue::quarantined_items(), before + 1);
  // Never torn down, never freed; the deferred job and the hold stay as they were.
  EXPECT_EQ(lone->destroy_calls.load(), 0u);
  EXPECT_FALSE(lone->released.load());
  EXPECT_EQ(queue->pending(), 0u);
  EXPECT_FALSE(queue->step_scheduled());
  EXPECT_EQ(queue->deferred(), 1u);
  EXPECT_EQ(queue->hold(PluginRetireQueue::kOwnerRemoval), 1u);
  EXPECT_TRUE(ran.empty());
}

TEST_F(RetireQueue, RoutingSendsOnlyPlugInHoldersToTheMainThread) {
  auto clip = std::make_unique<testing::ConstantSource>();
  auto clip_probe = clip->probe();
  std::vector<ReclaimItem> items;
  items.push_back(ReclaimItem{ReclaimItem::Payload(SourcePtr(std::move(clip)))});
  std::shared_ptr<FakePluginProbe> lone;
  items.push_back(lone_effect(&lone));
  from_engine([&] { route_reclaimed(std::move(items), queue.get()); });
  EXPECT_TRUE(clip_probe->destroyed);  // released where it was drained
  EXPECT_EQ(queue->pending(), 1u);
  EXPECT_EQ(main->waiting(), 1u);
  EXPECT_EQ(lone->destroy_calls.load(), 0u);
  main->pump();
  EXPECT_TRUE(lone->released.load());
}

TEST_F(RetireQueue, WithoutAQueuePlugInHoldersAreKeptAndLoggedNotTornDownHere) {
  daw::LogCapture log;
  auto clip = std::make_unique<testing::ConstantSource>();
  auto clip_probe = clip->probe();
  std::shared_ptr<FakePluginProbe> plugin_probe;
  std::vector<ReclaimItem> items;
  items.push_back(ReclaimItem{ReclaimItem::Payload(SourcePtr(std::move(clip)))});
  items.push_back(lone_effect(&plugin_probe));
  route_reclaimed(std::move(items), nullptr);
  EXPECT_TRUE(clip_probe->destroyed);
  EXPECT_EQ(plugin_probe->destroy_calls.load(), 0u);
  EXPECT_FALSE(plugin_probe->released.load());
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "[plugin-retire] no retirement queue: 1 reclaimed plug-in holder(s) left unreleased"}));
}

// A dropped runtime (a restart, an engine stop, the exit) does not tear its plug-ins down
// where it is dropped: the stopped callback's mixer goes to the queue as a replaced mixer
// does, and the main thread releases the instrument and the bus effect a step at a time.
TEST_F(RetireQueue, ADroppedRuntimeHandsItsStoppedMixerToTheMainThread) {
  daw::audio_device::FakeDeviceOptions options;
  options.devices = {daw::audio_device::FakeDevice{
      "Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {48000}, true}};
  options.periods = {128};
  options.pace = std::chrono::microseconds(200);
  daw::audio_device::FakeAudioBackend backend(options);
  AudioEngineState state(korvanel::testing::fake_backend_factory(backend));
  state.set_plugin_retire_queue(queue);
  const std::uint64_t quarantined = PluginRetireQueue::quarantined_items();
  ASSERT_TRUE(state.start());

  std::shared_ptr<FakePluginProbe> synth;
  ASSERT_TRUE(state.send_audio_command(cmd::InsertInstrumentNode{
      7, instrument(&synth), daw::mixer::make_shared_text("t-synth"),
      daw::mixer::NodeParts::complete(), {}}));
  auto effect = std::make_unique<FakePlugin>();
  const std::shared_ptr<FakePluginProbe> bus_effect = effect->probe();
  ASSERT_TRUE(state.send_audio_command(cmd::InsertPlugin{
      0, 1, daw::audio_graph::return_bus_node_id(0),
      daw::engine::EffectSlotParts::make(std::move(effect))}));
  const auto stream = backend.last_stream();
  ASSERT_TRUE(stream->wait_for_callbacks(stream->callbacks() + 8));
  ASSERT_GT(synth->process_calls.load(), 0u);

  from_engine([&] {
    if (auto slot = state.runtime_slot().lock()) (*slot)->reset();
  });
  EXPECT_FALSE(synth->released.load());
  EXPECT_FALSE(bus_effect->released.load());
  EXPECT_EQ(synth->destroy_calls.load(), 0u);
  EXPECT_GE(queue->pending(), 1u);

  EXPECT_GE(main->pump(), 3u);  // the instrument node, the effect chains, the last answer
  EXPECT_EQ(main->deepest, 1);
  EXPECT_EQ(synth->destroy_calls.load(), 1u);
  EXPECT_TRUE(synth->released.load());
  EXPECT_EQ(synth->released_on, std::this_thread::get_id());
  EXPECT_TRUE(bus_effect->released.load());
  EXPECT_EQ(bus_effect->released_on, std::this_thread::get_id());
  EXPECT_EQ(queue->pending(), 0u);
  EXPECT_EQ(PluginRetireQueue::quarantined_items(), quarantined);
}

}  // namespace
}  // namespace korvanel::runtime
