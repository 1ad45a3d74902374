/*
 * Tests ReclaimItem on its own, with no queue or thread involved. A replaced mixer state is torn
 * down one step per listed instrument id, walking the list from the back, then one more step for
 * its effect chains, after which teardown_step returns false. The tests also check which payload
 * kinds report needing the main thread, and that dispose destroys a plug-in once before releasing
 * it. Each FakePlugin's probe outlives the plug-in, so destroy counts stay visible after ownership
 * passes into nodes.
 */
#include "korvanel/runtime/audio_command.h"

#include <gtest/gtest.h>

#include "daw/audio_graph/clip_gain_shape.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/engine/plugin_instrument_node.h"
#include "runtime_test_support.h"
#include "test_plugins.h"

namespace korvanel::runtime {
namespace {

using korvanel::testing::FakePlugin;
using korvanel::testing::FakePluginProbe;

std::unique_ptr<daw::engine::PluginInstrumentNode> instrument(
    std::shared_ptr<FakePluginProbe>* probe) {
  // The probe is copied out before the plug-in is moved into the node, so the test keeps a view of
  // it after the node owns the plug-in.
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
  // Id 404 has no inserted source, so teardown still spends a step on it; with the list walked
  // from the back, the order of steps is 4, 404, 3.
  state->instrument_nodes = {3, 404, 4};
  return ReclaimItem{ReclaimItem::Payload(std::in_place_index<ReclaimItem::kMixerState>,
                                          std::move(state))};
}

// Three listed ids plus the effect step give four true returns; the fifth call finds nothing left
// and returns false.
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
  // The terminated flag is only checked after the effect step, which is the last step that returns
  // true.
  EXPECT_TRUE(std::get<ReclaimItem::kMixerState>(item.payload)->terminated);
  EXPECT_FALSE(item.teardown_step());
}

// Plug-in sources, effect slots and detached nodes report needing the main thread, even an empty
// DetachedNode; a constant source, a MIDI block, a gain shape and a byte vector do not.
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
  // dispose takes the item by value, so the temporary is consumed here and the probe alone shows
  // what happened.
  ReclaimItem::dispose(
      ReclaimItem{ReclaimItem::Payload(daw::engine::EffectSlotParts::make(std::move(plugin)))});
  EXPECT_EQ(probe->destroy_calls.load(), 1u);
  EXPECT_TRUE(probe->released.load());
}

}  // namespace
}  // namespace korvanel::runtime
