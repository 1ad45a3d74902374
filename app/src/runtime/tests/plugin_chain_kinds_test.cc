// The four numberings of the plug-in commands and the one road between them: every chain of
// the instance map goes out as its command's byte and comes back as the same chain.

#include <gtest/gtest.h>

#include <optional>

#include "korvanel/runtime/plugin_chain_kinds.h"

namespace korvanel::runtime {
namespace {

using daw::engine::ControlTarget;

struct ChainBytes {
  PluginChain chain;
  std::uint8_t insert;
  std::uint8_t removal;
  std::uint8_t bypass;
  std::uint8_t reorder;
};

constexpr ChainBytes kChains[] = {
    {PluginChain::midi_processors, 0, 1, 1, 0},
    {PluginChain::effects, 1, 2, 2, 1},
};

TEST(PluginChainKinds, EachChainIsWrittenInEachCommandsOwnNumberingAndReadBack) {
  for (const ChainBytes& c : kChains) {
    SCOPED_TRACE(static_cast<int>(c.chain));
    const cmd::InsertPlugin insert = insert_plugin(insert_chain_kind(c.chain), 3, 77, {});
    EXPECT_EQ(insert.target, c.insert);
    EXPECT_EQ(insert.expected_slots, 3);
    EXPECT_EQ(insert.node, 77u);
    EXPECT_EQ(plugin_chain(insert_chain_of(insert)), c.chain);

    const cmd::RemovePlugin removal = remove_plugin(removal_chain_kind(c.chain), 4, 78);
    EXPECT_EQ(removal.target, c.removal);
    EXPECT_EQ(removal.slot, 4);
    EXPECT_EQ(removal.node, 78u);
    EXPECT_EQ(plugin_chain(*removal_chain_of(removal)), c.chain);

    const cmd::SetPluginBypass bypass = set_plugin_bypass(bypass_target_kind(c.chain), 5, 79, true);
    EXPECT_EQ(bypass.target, c.bypass);
    EXPECT_EQ(bypass.slot, 5);
    EXPECT_EQ(bypass.node, 79u);
    EXPECT_TRUE(bypass.bypassed);
    EXPECT_EQ(plugin_chain(*bypass_target_of(bypass)), c.chain);

    const cmd::ReorderPlugins reorder = reorder_plugins(reorder_chain_kind(c.chain), 80, {1, 0});
    EXPECT_EQ(reorder.target, c.reorder);
    EXPECT_EQ(reorder.node, 80u);
    EXPECT_EQ(reorder.order, (std::vector<std::uint8_t>{1, 0}));
    EXPECT_EQ(plugin_chain(reorder_chain_of(reorder)), c.chain);
  }
}

TEST(PluginChainKinds, ASlotLookupsTargetIsTheBypassNumbering) {
  struct Case {
    ControlTarget::Kind kind;
    PluginTarget bypass;
    std::uint8_t byte;
    std::optional<PluginChain> chain;
  };
  for (const Case& c : {Case{ControlTarget::kInstrument, PluginTarget::kInstrument, 0, std::nullopt},
                        Case{ControlTarget::kMidiProcessor, PluginTarget::kMidiProcessor, 1,
                             PluginChain::midi_processors},
                        Case{ControlTarget::kEffect, PluginTarget::kEffect, 2,
                             PluginChain::effects}}) {
    EXPECT_EQ(bypass_target_kind(ControlTarget{7, c.kind, 0}), c.bypass);
    EXPECT_EQ(set_plugin_bypass(c.bypass, 0, 1, false).target, c.byte);
    EXPECT_EQ(plugin_chain(c.bypass), c.chain);
  }
}

TEST(PluginChainKinds, BytesOutsideANumberingAreReadAsTheAudioThreadTreatsThem) {
  struct Case {
    std::uint8_t byte;
    InsertChainKind insert;
    std::optional<RemovalChainKind> removal;
    std::optional<PluginTarget> bypass;
    ReorderChainKind reorder;
  };
  for (const Case& c : {
           Case{0, InsertChainKind::kMidiProcessor, RemovalChainKind::kNone,
                PluginTarget::kInstrument, ReorderChainKind::kMidiProcessor},
           Case{3, InsertChainKind::kEffect, std::nullopt, std::nullopt, ReorderChainKind::kEffect},
           Case{255, InsertChainKind::kEffect, std::nullopt, std::nullopt,
                ReorderChainKind::kEffect},
       }) {
    SCOPED_TRACE(int{c.byte});
    EXPECT_EQ(insert_chain_of(cmd::InsertPlugin{0, c.byte, 0, {}}), c.insert);
    EXPECT_EQ(insert_chain_of(cmd::ReserveMidiProcessorSlot{0, c.byte, 0}), c.insert);
    EXPECT_EQ(removal_chain_of(cmd::RemovePlugin{c.byte, 0, 0}), c.removal);
    EXPECT_EQ(bypass_target_of(cmd::SetPluginBypass{false, c.byte, 0, 0}), c.bypass);
    EXPECT_EQ(reorder_chain_of(cmd::ReorderPlugins{c.byte, 0, {}}), c.reorder);
  }
  // The removal's own "none" names no chain, and a reserved slot is a MIDI processor's.
  EXPECT_EQ(plugin_chain(RemovalChainKind::kNone), std::nullopt);
  EXPECT_EQ(reserve_midi_processor_slot(2, 9).target, 0);
  EXPECT_EQ(reserve_midi_processor_slot(2, 9).expected_slots, 2);
}

}  // namespace
}  // namespace korvanel::runtime
