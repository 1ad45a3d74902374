/*
 * Applies plugin bypass switches to the audio thread state and holds switches that wait for a
 * later frame. set_plugin_bypassed routes a switch either to an instrument node's instrument or
 * MIDI processor slot, or to a node's effect slot under a counted or playing scope.
 * WaitingBypasses keeps a fixed-capacity array sorted by frame. land_waiting_bypasses hands each
 * switch that land yields for the frame count to set_plugin_bypassed, always with the playing
 * scope.
 */
#include "korvanel/runtime/waiting_bypasses.h"

#include <algorithm>

#include "korvanel/runtime/audio_thread.h"
#include "korvanel/runtime/plugin_chain_kinds.h"

namespace korvanel::runtime {

void set_plugin_bypassed(AudioThreadState& state, std::optional<PluginTarget> target,
                         std::uint8_t slot, NodeId node, bool bypassed,
                         BypassScope scope) noexcept {
  // An empty target matches none of the branches, so the call does nothing.
  if (target == PluginTarget::kInstrument || target == PluginTarget::kMidiProcessor) {
    daw::engine::PluginInstrumentNode* instrument = state.listed_instrument(node);
    if (instrument == nullptr) return;
    if (target == PluginTarget::kInstrument) {
      instrument->set_instrument_bypassed(bypassed);
    } else {
      instrument->set_midi_processor_bypassed(slot, bypassed);
    }
  } else if (target == PluginTarget::kEffect) {
    if (auto* effects = node_effect_processor(state.mixer, node)) {
      if (scope == BypassScope::kCounted) {
        effects->set_slot_bypassed(slot, bypassed);
      } else {
        effects->set_slot_playing_bypassed(slot, bypassed);
      }
    }
  }
}

bool WaitingBypasses::wait(const Switch& change) noexcept {
  // When the array is full, waiting switches for the same target, slot and node are dropped first
  // so the new one can replace them; if none match, the switch is refused.
  if (count_ == kCapacity) drop(change.target, change.slot, change.node);
  if (count_ == kCapacity) return false;
  // Kept in frame order, stable for equal frames.
  std::size_t at = count_;
  // Insertion step: entries with a later frame shift one place right, and an equal frame stops the
  // scan, so the new switch lands after earlier ones with the same frame. Frames 10, 20, 20 plus a
  // new 15 give 10, 15, 20, 20.
  while (at > 0 && switches_[at - 1].frame > change.frame) {
    switches_[at] = switches_[at - 1];
    --at;
  }
  switches_[at] = change;
  ++count_;
  return true;
}

void WaitingBypasses::drop(std::optional<PluginTarget> target, std::uint8_t slot,
                           NodeId node) noexcept {
  const auto first = switches_.begin();
  const auto end = first + static_cast<std::ptrdiff_t>(count_);
  // remove_if keeps the survivors in order, so the array stays sorted by frame; slots past the new
  // count are left as they are.
  const auto kept = std::remove_if(first, end, [&](const Switch& other) {
    return other.target == target && other.slot == slot && other.node == node;
  });
  count_ = static_cast<std::size_t>(kept - first);
}

void land_waiting_bypasses(AudioThreadState& state, std::size_t frames) noexcept {
  state.waiting_bypasses.land(frames, [&](const WaitingBypasses::Switch& change) {
    set_plugin_bypassed(state, change.target, change.slot, change.node, change.bypassed,
                        BypassScope::kPlaying);
  });
}

}  // namespace korvanel::runtime
