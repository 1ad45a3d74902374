/*
 * Translates between the PluginChain enum, per-command chain-kind enums and the raw target bytes
 * that plug-in commands carry. Builders store a kind's underlying value as the command's target
 * byte, and the *_of readers turn that byte back into a kind. Static asserts pin PluginTarget's
 * numbering to the engine's control targets and the scheduler's slot constants. Readers differ on
 * bad bytes: insert and reorder readers treat anything but the MIDI processor value as effect,
 * while removal and target readers return nullopt.
 */
#include "korvanel/runtime/plugin_chain_kinds.h"

#include <utility>

#include "daw/scheduler/automation_breakpoint.h"

namespace korvanel::runtime {
namespace {

// Gives the underlying value of any enum kind as the byte stored in a command's target field.
template <typename Kind>
constexpr std::uint8_t byte(Kind kind) noexcept {
  return static_cast<std::uint8_t>(kind);
}

// The bytes that reach these commands from elsewhere use the same numbering.
static_assert(byte(PluginTarget::kInstrument) == daw::engine::ControlTarget::kInstrument &&
              byte(PluginTarget::kMidiProcessor) == daw::engine::ControlTarget::kMidiProcessor &&
              byte(PluginTarget::kEffect) == daw::engine::ControlTarget::kEffect);
// Automation breakpoints name plug-in slots with these constants, so PluginTarget is checked
// against them as well.
static_assert(byte(PluginTarget::kInstrument) == daw::scheduler::kPluginSlotInstrument &&
              byte(PluginTarget::kMidiProcessor) == daw::scheduler::kPluginSlotMidiProcessor &&
              byte(PluginTarget::kEffect) == daw::scheduler::kPluginSlotEffect);

std::optional<PluginTarget> plugin_target_of(std::uint8_t target) noexcept {
  // Bytes above kEffect's value fail; the rest are cast directly to PluginTarget.
  if (target > byte(PluginTarget::kEffect)) return std::nullopt;
  return static_cast<PluginTarget>(target);
}

}  // namespace

InsertChainKind insert_chain_kind(PluginChain chain) noexcept {
  // Any chain other than midi_processors, effects included, maps to the effect kind.
  return chain == PluginChain::midi_processors ? InsertChainKind::kMidiProcessor
                                               : InsertChainKind::kEffect;
}

RemovalChainKind removal_chain_kind(PluginChain chain) noexcept {
  return chain == PluginChain::midi_processors ? RemovalChainKind::kMidiProcessor
                                               : RemovalChainKind::kEffect;
}

ReorderChainKind reorder_chain_kind(PluginChain chain) noexcept {
  return chain == PluginChain::midi_processors ? ReorderChainKind::kMidiProcessor
                                               : ReorderChainKind::kEffect;
}

PluginTarget bypass_target_kind(const daw::engine::ControlTarget& target) noexcept {
  // An instrument target, and any kind value not listed, yields kInstrument.
  switch (target.kind) {
    case daw::engine::ControlTarget::kMidiProcessor:
      return PluginTarget::kMidiProcessor;
    case daw::engine::ControlTarget::kEffect:
      return PluginTarget::kEffect;
    case daw::engine::ControlTarget::kInstrument:
      break;
  }
  return PluginTarget::kInstrument;
}

PluginTarget bypass_target_kind(PluginChain chain) noexcept {
  return chain == PluginChain::midi_processors ? PluginTarget::kMidiProcessor
                                               : PluginTarget::kEffect;
}

PluginChain plugin_chain(InsertChainKind kind) noexcept {
  return kind == InsertChainKind::kMidiProcessor ? PluginChain::midi_processors
                                                 : PluginChain::effects;
}

std::optional<PluginChain> plugin_chain(RemovalChainKind kind) noexcept {
  switch (kind) {
    case RemovalChainKind::kMidiProcessor:
      return PluginChain::midi_processors;
    case RemovalChainKind::kEffect:
      return PluginChain::effects;
    // kNone names no chain, so it maps to nullopt.
    case RemovalChainKind::kNone:
      break;
  }
  return std::nullopt;
}

PluginChain plugin_chain(ReorderChainKind kind) noexcept {
  return kind == ReorderChainKind::kMidiProcessor ? PluginChain::midi_processors
                                                  : PluginChain::effects;
}

std::optional<PluginChain> plugin_chain(PluginTarget kind) noexcept {
  switch (kind) {
    case PluginTarget::kMidiProcessor:
      return PluginChain::midi_processors;
    case PluginTarget::kEffect:
      return PluginChain::effects;
    // Instruments sit outside both plug-in chains.
    case PluginTarget::kInstrument:
      break;
  }
  return std::nullopt;
}

cmd::InsertPlugin insert_plugin(InsertChainKind chain, std::uint8_t expected_slots, NodeId owner,
                                daw::engine::EffectSlotParts slot) {
  // Aggregate order: expected slot count, target byte, owner, then the slot's parts.
  return cmd::InsertPlugin{expected_slots, byte(chain), owner, std::move(slot)};
}

cmd::ReserveMidiProcessorSlot reserve_midi_processor_slot(std::uint8_t expected_slots,
                                                          NodeId owner) noexcept {
  // A reservation always targets the MIDI processor chain.
  return cmd::ReserveMidiProcessorSlot{expected_slots, byte(InsertChainKind::kMidiProcessor),
                                       owner};
}

cmd::RemovePlugin remove_plugin(RemovalChainKind chain, std::uint8_t slot, NodeId owner) noexcept {
  return cmd::RemovePlugin{byte(chain), slot, owner};
}

cmd::SetPluginBypass set_plugin_bypass(PluginTarget target, std::uint8_t slot, NodeId owner,
                                       bool bypassed) noexcept {
  // In this command the bypass flag comes first, ahead of the target byte.
  return cmd::SetPluginBypass{bypassed, byte(target), slot, owner};
}

cmd::ReorderPlugins reorder_plugins(ReorderChainKind chain, NodeId owner,
                                    std::vector<std::uint8_t> order) {
  return cmd::ReorderPlugins{byte(chain), owner, std::move(order)};
}

InsertChainKind insert_chain_of(const cmd::InsertPlugin& command) noexcept {
  // Any byte other than the MIDI processor value reads as effect, so an out-of-range target is not
  // reported here.
  return command.target == byte(InsertChainKind::kMidiProcessor) ? InsertChainKind::kMidiProcessor
                                                                 : InsertChainKind::kEffect;
}

InsertChainKind insert_chain_of(const cmd::ReserveMidiProcessorSlot& command) noexcept {
  return command.target == byte(InsertChainKind::kMidiProcessor) ? InsertChainKind::kMidiProcessor
                                                                 : InsertChainKind::kEffect;
}

std::optional<RemovalChainKind> removal_chain_of(const cmd::RemovePlugin& command) noexcept {
  // Unlike the insert reader, removal rejects bytes above kEffect's value instead of defaulting.
  if (command.target > byte(RemovalChainKind::kEffect)) return std::nullopt;
  return static_cast<RemovalChainKind>(command.target);
}

std::optional<PluginTarget> bypass_target_of(const cmd::SetPluginBypass& command) noexcept {
  // Bypass, parameter and automation commands share one range check through plugin_target_of.
  return plugin_target_of(command.target);
}

std::optional<PluginTarget> parameter_target_of(const cmd::SetPluginParameter& command) noexcept {
  return plugin_target_of(command.target);
}

std::optional<PluginTarget> automation_target_of(const cmd::AutomationChange& change) noexcept {
  return plugin_target_of(change.target);
}

ReorderChainKind reorder_chain_of(const cmd::ReorderPlugins& command) noexcept {
  // Decodes like insert_chain_of: only the MIDI processor byte is told apart.
  return command.target == byte(ReorderChainKind::kMidiProcessor) ? ReorderChainKind::kMidiProcessor
                                                                  : ReorderChainKind::kEffect;
}

}  // namespace korvanel::runtime
