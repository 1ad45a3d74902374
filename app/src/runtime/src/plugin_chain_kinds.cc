#include "korvanel/runtime/plugin_chain_kinds.h"

#include <utility>

namespace korvanel::runtime {
namespace {

template <typename Kind>
constexpr std::uint8_t byte(Kind kind) noexcept {
  return static_cast<std::uint8_t>(kind);
}

}  // namespace

InsertChainKind insert_chain_kind(PluginChain chain) noexcept {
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

BypassTargetKind bypass_target_kind(const daw::engine::ControlTarget& target) noexcept {
  switch (target.kind) {
    case daw::engine::ControlTarget::kMidiProcessor:
      return BypassTargetKind::kMidiProcessor;
    case daw::engine::ControlTarget::kEffect:
      return BypassTargetKind::kEffect;
    case daw::engine::ControlTarget::kInstrument:
      break;
  }
  return BypassTargetKind::kInstrument;
}

BypassTargetKind bypass_target_kind(PluginChain chain) noexcept {
  return chain == PluginChain::midi_processors ? BypassTargetKind::kMidiProcessor
                                               : BypassTargetKind::kEffect;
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
    case RemovalChainKind::kNone:
      break;
  }
  return std::nullopt;
}

PluginChain plugin_chain(ReorderChainKind kind) noexcept {
  return kind == ReorderChainKind::kMidiProcessor ? PluginChain::midi_processors
                                                  : PluginChain::effects;
}

std::optional<PluginChain> plugin_chain(BypassTargetKind kind) noexcept {
  switch (kind) {
    case BypassTargetKind::kMidiProcessor:
      return PluginChain::midi_processors;
    case BypassTargetKind::kEffect:
      return PluginChain::effects;
    case BypassTargetKind::kInstrument:
      break;
  }
  return std::nullopt;
}

cmd::InsertPlugin insert_plugin(InsertChainKind chain, std::uint8_t expected_slots, NodeId owner,
                                daw::engine::EffectSlotParts slot) {
  return cmd::InsertPlugin{expected_slots, byte(chain), owner, std::move(slot)};
}

cmd::ReserveMidiProcessorSlot reserve_midi_processor_slot(std::uint8_t expected_slots,
                                                          NodeId owner) noexcept {
  return cmd::ReserveMidiProcessorSlot{expected_slots, byte(InsertChainKind::kMidiProcessor),
                                       owner};
}

cmd::RemovePlugin remove_plugin(RemovalChainKind chain, std::uint8_t slot, NodeId owner) noexcept {
  return cmd::RemovePlugin{byte(chain), slot, owner};
}

cmd::SetPluginBypass set_plugin_bypass(BypassTargetKind target, std::uint8_t slot, NodeId owner,
                                       bool bypassed) noexcept {
  return cmd::SetPluginBypass{bypassed, byte(target), slot, owner};
}

cmd::ReorderPlugins reorder_plugins(ReorderChainKind chain, NodeId owner,
                                    std::vector<std::uint8_t> order) {
  return cmd::ReorderPlugins{byte(chain), owner, std::move(order)};
}

InsertChainKind insert_chain_of(const cmd::InsertPlugin& command) noexcept {
  return command.target == byte(InsertChainKind::kMidiProcessor) ? InsertChainKind::kMidiProcessor
                                                                 : InsertChainKind::kEffect;
}

InsertChainKind insert_chain_of(const cmd::ReserveMidiProcessorSlot& command) noexcept {
  return command.target == byte(InsertChainKind::kMidiProcessor) ? InsertChainKind::kMidiProcessor
                                                                 : InsertChainKind::kEffect;
}

std::optional<RemovalChainKind> removal_chain_of(const cmd::RemovePlugin& command) noexcept {
  if (command.target > byte(RemovalChainKind::kEffect)) return std::nullopt;
  return static_cast<RemovalChainKind>(command.target);
}

std::optional<BypassTargetKind> bypass_target_of(const cmd::SetPluginBypass& command) noexcept {
  if (command.target > byte(BypassTargetKind::kEffect)) return std::nullopt;
  return static_cast<BypassTargetKind>(command.target);
}

ReorderChainKind reorder_chain_of(const cmd::ReorderPlugins& command) noexcept {
  return command.target == byte(ReorderChainKind::kMidiProcessor) ? ReorderChainKind::kMidiProcessor
                                                                  : ReorderChainKind::kEffect;
}

}  // namespace korvanel::runtime
