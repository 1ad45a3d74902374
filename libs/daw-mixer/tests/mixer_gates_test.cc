/*
 * Checks how a Mixer keeps operation gates. Setting the master or an owner gate hands back the
 * gate it replaced, or null for the first. The master gate is read back as the owner gate of the
 * largest 64-bit id. A node attached to a track reads the gate set on that track's input node.
 */
#include <gtest/gtest.h>

#include <limits>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/mixer/mixer.h"

namespace daw::mixer {
namespace {

TEST(MixerGates, MasterAndOwnerGatesHandBackWhatTheyReplace) {
  Mixer mixer(audio_graph::track_input_node_id);
  const auto first = std::make_shared<OperationGate>();
  const auto second = std::make_shared<OperationGate>();
  // owner_gate(kMaster) returns the master gate, so kMaster - 1 is a separate owner entry.
  constexpr std::uint64_t kMaster = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(mixer.set_master_gate(first), nullptr);
  EXPECT_EQ(mixer.set_master_gate(second), first);
  EXPECT_EQ(*mixer.owner_gate(kMaster), second);
  EXPECT_EQ(mixer.set_owner_gate(kMaster - 1, first), nullptr);
  EXPECT_EQ(mixer.set_owner_gate(kMaster - 1, second), first);
  // Two entries, the master's and kMaster - 1's; replacing a gate adds none.
  EXPECT_EQ(mixer.owner_gate_count(), 2u);
  EXPECT_EQ(mixer.owner_gate(7), nullptr);
}

TEST(MixerGates, LinkedNodesShareTheirTracksGate) {
  Mixer mixer(audio_graph::track_input_node_id);
  const std::uint64_t input = audio_graph::track_input_node_id("t");
  (void)mixer.ensure_track_input_node("t", NodeParts::complete());
  (void)mixer.attach_node(5, make_shared_text("t"), NodeParts::complete());
  (void)mixer.attach_node(6, make_shared_text("other"), NodeParts::complete());
  const auto gate = std::make_shared<OperationGate>();
  (void)mixer.set_owner_gate(input, gate);
  EXPECT_EQ(*mixer.owner_gate(input), gate);
  // Node 5 was given no gate of its own; it reads the one set on track "t"'s input node, while
  // node 6, attached to "other", reads none.
  ASSERT_NE(mixer.owner_gate(5), nullptr);
  EXPECT_EQ(*mixer.owner_gate(5), gate);
  EXPECT_EQ(mixer.owner_gate(6), nullptr);
}

}  // namespace
}  // namespace daw::mixer
