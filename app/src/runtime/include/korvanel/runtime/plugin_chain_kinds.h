#pragma once

// The audio thread's plug-in commands each number the chains their own way:
//   insertion (`InsertPlugin`, `ReserveMidiProcessorSlot`): 0 MIDI processors, 1 effects
//   removal   (`RemovePlugin`):                             1 MIDI processors, 2 effects, 0 none
//   bypass and parameter (`SetPluginBypass`, `SetPluginParameter`):
//                                          0 instrument, 1 MIDI processor slot, 2 effect slot
//     (the numbering of a control target's kinds and of an automation breakpoint's slot
//     kinds as well, which the automation commands carry over unchanged)
//   reorder   (`ReorderPlugins`):                           0 MIDI processors, 1 effects
// Each numbering is its own type here, and these conversions are the only way between them
// and the instance map's `PluginChain`: a kind byte is written into a command by the makers
// below and read back on the audio thread by the `*_of` readers, never handed from one
// command's numbering to another's.

#include <cstdint>
#include <optional>
#include <vector>

#include "daw/engine/control_target.h"
#include "daw/engine/plugin_slot.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/runtime/audio_command.h"

namespace korvanel::runtime {

using plugin_instances::PluginChain;

enum class InsertChainKind : std::uint8_t { kMidiProcessor = 0, kEffect = 1 };
enum class RemovalChainKind : std::uint8_t { kNone = 0, kMidiProcessor = 1, kEffect = 2 };
enum class PluginTarget : std::uint8_t { kInstrument = 0, kMidiProcessor = 1, kEffect = 2 };
enum class ReorderChainKind : std::uint8_t { kMidiProcessor = 0, kEffect = 1 };

// From the instance map's chains.
InsertChainKind insert_chain_kind(PluginChain chain) noexcept;
RemovalChainKind removal_chain_kind(PluginChain chain) noexcept;
ReorderChainKind reorder_chain_kind(PluginChain chain) noexcept;
// A slot lookup's answer (the control target's kinds are this numbering).
PluginTarget bypass_target_kind(const daw::engine::ControlTarget& target) noexcept;
PluginTarget bypass_target_kind(PluginChain chain) noexcept;

// Back to the instance map's chains; none for the kinds that name no chain.
PluginChain plugin_chain(InsertChainKind kind) noexcept;
std::optional<PluginChain> plugin_chain(RemovalChainKind kind) noexcept;
PluginChain plugin_chain(ReorderChainKind kind) noexcept;
std::optional<PluginChain> plugin_chain(PluginTarget kind) noexcept;

// The commands, each with its kind byte written from its own type.
cmd::InsertPlugin insert_plugin(InsertChainKind chain, std::uint8_t expected_slots, NodeId owner,
                                daw::engine::EffectSlotParts slot);
cmd::ReserveMidiProcessorSlot reserve_midi_processor_slot(std::uint8_t expected_slots,
                                                          NodeId owner) noexcept;
cmd::RemovePlugin remove_plugin(RemovalChainKind chain, std::uint8_t slot, NodeId owner) noexcept;
cmd::SetPluginBypass set_plugin_bypass(PluginTarget target, std::uint8_t slot, NodeId owner,
                                       bool bypassed) noexcept;
cmd::ReorderPlugins reorder_plugins(ReorderChainKind chain, NodeId owner,
                                    std::vector<std::uint8_t> order);

// What a command's kind byte says, as the audio thread reads it: an insertion (a reserved
// slot included) or a reorder with any byte but 0 works on the effect chain; a removal or
// bypass byte past the table names nothing.
InsertChainKind insert_chain_of(const cmd::InsertPlugin& command) noexcept;
InsertChainKind insert_chain_of(const cmd::ReserveMidiProcessorSlot& command) noexcept;
std::optional<RemovalChainKind> removal_chain_of(const cmd::RemovePlugin& command) noexcept;
std::optional<PluginTarget> bypass_target_of(const cmd::SetPluginBypass& command) noexcept;
std::optional<PluginTarget> parameter_target_of(const cmd::SetPluginParameter& command) noexcept;
// A plug-in automation change carries the breakpoint's slot kind, the bypass numbering.
std::optional<PluginTarget> automation_target_of(const cmd::AutomationChange& change) noexcept;
ReorderChainKind reorder_chain_of(const cmd::ReorderPlugins& command) noexcept;

}  // namespace korvanel::runtime
