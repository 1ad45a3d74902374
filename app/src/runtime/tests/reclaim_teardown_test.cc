#include "korvanel/runtime/plugin_retire_queue.h"

#include <gtest/gtest.h>

#include "daw/audio_graph/clip_gain_shape.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/log.h"
#include "daw/engine/plugin_instrument_node.h"
#include "runtime_test_support.h"
#include "test_plugins.h"

namespace korvanel::runtime {
namespace {

using korvanel::testing::FakePlugin;
using korvanel::testing::FakePluginProbe;

std::unique_ptr<daw::engine::PluginInstrumentNode> instrument(
    std::shared_ptr<FakePluginProbe>* probe) {
  auto plugin = std::make_unique<FakePlugin>();
  *probe = plugin->probe();
  return std::make_unique<daw::engine::PluginInstrumentNode>(std::move(plugin), 512, "synth");
}

// A replaced mixer with two instrument nodes (ids 3 and 4) and one id it no longer holds.
ReclaimItem replaced_mixer(std::shared_ptr<FakePluginProbe>* first,
                           std::shared_ptr<FakePluginProbe>* second) {
  auto state = std::make_unique<MixerState>(testing::routed_mixer());
  (void)state->mixer.insert_source(3, instrument(first), daw::mixer::NodeParts::complete());
  (void)state->mixer.insert_source(4, instrument(second), daw::mixer::NodeParts::complete());
  state->instrument_nodes = {3, 404, 4};
  return ReclaimItem{ReclaimItem::Payload(std::in_place_index<ReclaimItem::kMixerState>,
                                          std::move(state))};
}

TEST(ReclaimItem, AReplacedMixerTakesOneStepPerListedIdThenOneForItsEffects) {
  std::shared_ptr<FakePluginProbe> first;
  std::shared_ptr<FakePluginProbe> second;
  ReclaimItem item = replaced_mixer(&first, &second);
  EXPECT_TRUE(item.needs_main_thread());
  EXPECT_TRUE(item.teardown_step());  // id 4, last first
  EXPECT_EQ(second->destroy_calls.load(), 1u);
  EXPECT_EQ(first->destroy_calls.load(), 0u);
  EXPECT_TRUE(item.teardown_step());  // id 404: nothing there, still one step
  EXPECT_TRUE(item.teardown_step());  // id 3
  EXPECT_EQ(first->destroy_calls.load(), 1u);
  EXPECT_TRUE(item.teardown_step());  // the effect chains
  EXPECT_TRUE(std::get<ReclaimItem::kMixerState>(item.payload)->terminated);
  EXPECT_FALSE(item.teardown_step());
}

TEST(ReclaimItem, WhichItemsNeedTheMainThread) {
  std::shared_ptr<FakePluginProbe> probe;
  const auto make = [](auto&& value) { return ReclaimItem{ReclaimItem::Payload(std::move(value))}; };
  EXPECT_TRUE(make(SourcePtr(instrument(&probe))).needs_main_thread());
  EXPECT_FALSE(make(SourcePtr(std::make_unique<testing::ConstantSource>())).needs_main_thread());
  EXPECT_TRUE(make(daw::engine::EffectSlotParts::make(std::make_unique<FakePlugin>()))
                  .needs_main_thread());
  EXPECT_TRUE(make(daw::mixer::DetachedNode{}).needs_main_thread());
  EXPECT_FALSE(make(std::make_unique<daw::midi::MidiEventBlock>()).needs_main_thread());
  EXPECT_FALSE(make(daw::audio_graph::ClipGainShape{}).needs_main_thread());
  EXPECT_FALSE(make(std::vector<std::uint8_t>{1, 0}).needs_main_thread());
}

TEST(ReclaimItem, ADisposedInstanceIsDestroyedExactlyOnceBeforeItIsReleased) {
  auto plugin = std::make_unique<FakePlugin>();
  auto probe = plugin->probe();
  ReclaimItem::dispose(
      ReclaimItem{ReclaimItem::Payload(daw::engine::EffectSlotParts::make(std::move(plugin)))});
  EXPECT_EQ(probe->destroy_calls.load(), 1u);
  EXPECT_TRUE(probe->released.load());
}

TEST(PluginRetireQueue, EachMainThreadJobRunsOneStep) {
  std::vector<PluginRetireQueue::Job> posted;
  auto queue = PluginRetireQueue::create([&](PluginRetireQueue::Job job) {
    posted.push_back(std::move(job));
    return true;
  });
  std::shared_ptr<FakePluginProbe> first;
  std::shared_ptr<FakePluginProbe> second;
  queue->retire(replaced_mixer(&first, &second));
  auto plugin = std::make_unique<FakePlugin>();
  auto lone = plugin->probe();
  queue->retire(
      ReclaimItem{ReclaimItem::Payload(daw::engine::EffectSlotParts::make(std::move(plugin)))});
  EXPECT_EQ(queue->pending(), 2u);

  // Pump by hand: the mixer goes first, one step per job, and keeps its place at the front.
  std::size_t jobs = 0;
  while (!posted.empty()) {
    PluginRetireQueue::Job job = std::move(posted.front());
    posted.erase(posted.begin());
    job();
    ++jobs;
    if (jobs == 1) {
      EXPECT_EQ(second->destroy_calls.load(), 1u);
      EXPECT_EQ(first->destroy_calls.load(), 0u);
      EXPECT_EQ(lone->destroy_calls.load(), 0u);
    }
  }
  EXPECT_EQ(jobs, 6u);  // five mixer steps (three ids, the effects, the last answer), one slot
  EXPECT_EQ(queue->pending(), 0u);
  EXPECT_EQ(lone->destroy_calls.load(), 1u);
  EXPECT_TRUE(lone->released.load());
  EXPECT_TRUE(first->released.load());
}

TEST(PluginRetireQueue, WithoutAMainLoopTheItemsAreFinishedAtOnce) {
  auto queue = PluginRetireQueue::create([](PluginRetireQueue::Job) { return false; });
  auto plugin = std::make_unique<FakePlugin>();
  auto probe = plugin->probe();
  queue->retire(
      ReclaimItem{ReclaimItem::Payload(daw::engine::EffectSlotParts::make(std::move(plugin)))});
  EXPECT_EQ(probe->destroy_calls.load(), 1u);
  EXPECT_TRUE(probe->released.load());
  EXPECT_EQ(queue->pending(), 0u);
}

TEST(PluginRetireQueue, RoutingSendsOnlyPlugInHoldersToTheMainThread) {
  std::vector<PluginRetireQueue::Job> posted;
  auto queue = PluginRetireQueue::create([&](PluginRetireQueue::Job job) {
    posted.push_back(std::move(job));
    return true;
  });
  auto clip = std::make_unique<testing::ConstantSource>();
  auto clip_probe = clip->probe();
  std::vector<ReclaimItem> items;
  items.push_back(ReclaimItem{ReclaimItem::Payload(SourcePtr(std::move(clip)))});
  items.push_back(
      ReclaimItem{ReclaimItem::Payload(daw::engine::EffectSlotParts::make(std::make_unique<FakePlugin>()))});
  route_reclaimed(std::move(items), queue.get());
  EXPECT_TRUE(clip_probe->destroyed);  // released where it was drained
  EXPECT_EQ(queue->pending(), 1u);
  EXPECT_EQ(posted.size(), 1u);
}

TEST(PluginRetireQueue, WithoutAQueuePlugInHoldersAreKeptAndLoggedNotTornDownHere) {
  daw::LogCapture log;
  auto clip = std::make_unique<testing::ConstantSource>();
  auto clip_probe = clip->probe();
  auto plugin = std::make_unique<FakePlugin>();
  auto plugin_probe = plugin->probe();
  std::vector<ReclaimItem> items;
  items.push_back(ReclaimItem{ReclaimItem::Payload(SourcePtr(std::move(clip)))});
  items.push_back(
      ReclaimItem{ReclaimItem::Payload(daw::engine::EffectSlotParts::make(std::move(plugin)))});
  route_reclaimed(std::move(items), nullptr);
  EXPECT_TRUE(clip_probe->destroyed);
  EXPECT_EQ(plugin_probe->destroy_calls.load(), 0u);
  EXPECT_FALSE(plugin_probe->released.load());
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "[plugin-retire] no retirement queue: 1 reclaimed plug-in holder(s) left unreleased"}));
}

}  // namespace
}  // namespace korvanel::runtime
