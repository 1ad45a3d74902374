/*
 * Wraps each kind of displaced object in a ReclaimItem with the payload alternative that matches
 * it, and funnels them all into reclaim. Null pointers, empty taps, empty slots and unallocated
 * buffers are skipped, so no empty item takes backlog room. hand_back_block alone may refuse: it
 * gives the block back to the caller instead of aborting.
 */
#pragma once

// The audio callback's way back for displaced objects: into the backlog while it has room,
// else straight into the reclaim ring. The budget of commands per callback keeps room for
// everything a command can hand back, so the last branch never fires.

#include <utility>

#include "daw/core/fatal.h"
#include "korvanel/runtime/audio_thread.h"

namespace korvanel::runtime::detail {

using daw::mixer::Leftovers;

[[noreturn]] inline void midi_variant_lost() {
  daw::fatal("internal error: entered unreachable code: MidiBlock variant is preserved by "
             "reclaim backlog");
}

// The ring push returns a value only when it refused the item, and that ends the process instead
// of releasing the object on the audio thread.
inline void reclaim(AudioThreadState& state, ReclaimItem item) noexcept {
  if (state.backlog.free_slots() != 0) {
    state.backlog.append(std::move(item));
    return;
  }
  if (state.reclaim.push(std::move(item))) daw::fatal("reclaim backlog overflow");
}

template <std::size_t Tag, typename T>
inline void reclaim_as(AudioThreadState& state, T&& object) noexcept {
  reclaim(state, ReclaimItem{ReclaimItem::Payload(std::in_place_index<Tag>,
                                                  std::forward<T>(object))});
}

// The payload alternative is picked from the pointer's own type; no tag is given.
template <typename T>
inline void reclaim_ptr(AudioThreadState& state, T&& object) noexcept {
  if (object) reclaim(state, ReclaimItem{ReclaimItem::Payload(std::forward<T>(object))});
}

// Plans, layouts and sources keep their own alternatives. Any other leftover is stored whole under
// kLeftover. monostate entries carry nothing.
inline void reclaim_leftovers(AudioThreadState& state, Leftovers&& leftovers) noexcept {
  for (Leftovers::Item& item : leftovers.items()) {
    if (std::holds_alternative<std::monostate>(item)) continue;
    if (auto* source = std::get_if<SourcePtr>(&item)) {
      reclaim_ptr(state, std::move(*source));
    } else if (auto* plan = std::get_if<std::unique_ptr<daw::audio_graph::RenderPlan>>(&item)) {
      reclaim_ptr(state, std::move(*plan));
    } else if (auto* layout = std::get_if<std::unique_ptr<daw::mixer::TapLayout>>(&item)) {
      reclaim_ptr(state, std::move(*layout));
    } else if (auto* tap = std::get_if<daw::mixer::CaptureTapProducer>(&item)) {
      if (*tap) reclaim_as<ReclaimItem::kTapEntry>(state, std::move(*tap));
    } else {
      reclaim_as<ReclaimItem::kLeftover>(state, std::move(item));
    }
  }
}

inline void reclaim_parts(AudioThreadState& state, NodeParts&& parts) noexcept {
  if (parts.effects) reclaim_as<ReclaimItem::kLeftover>(state, Leftovers::Item(std::move(parts.effects)));
  // A buffer with zero capacity owns no allocation, so it is not handed back.
  if (parts.input_buffer.capacity() != 0) {
    reclaim_as<ReclaimItem::kLeftover>(state, Leftovers::Item(std::move(parts.input_buffer)));
  }
}

inline void reclaim_text(AudioThreadState& state, SharedText&& text) noexcept {
  if (text) reclaim_as<ReclaimItem::kLeftover>(state, Leftovers::Item(std::move(text)));
}

inline void reclaim_slot(AudioThreadState& state, daw::engine::EffectSlotParts&& slot) noexcept {
  if (!slot.empty()) reclaim_as<ReclaimItem::kPluginInstance>(state, std::move(slot));
}

inline void reclaim_block(AudioThreadState& state, daw::engine::MidiBlockPtr&& block) noexcept {
  if (block) reclaim_as<ReclaimItem::kMidiBlock>(state, std::move(block));
}

// Returns null when the block was taken, or when none was given. Otherwise the caller gets the
// refused block back and still owns it. `reserve` goes to the backlog's push unchanged.
inline daw::engine::MidiBlockPtr hand_back_block(AudioThreadState& state,
                                          daw::engine::MidiBlockPtr block,
                                          std::size_t reserve) noexcept {
  if (!block) return nullptr;
  auto refused = state.backlog.push_with_reserve(
      state.reclaim, ReclaimItem{ReclaimItem::Payload(std::move(block))}, reserve);
  if (!refused) return nullptr;
  auto* back = std::get_if<daw::engine::MidiBlockPtr>(&refused->payload);
  // The refused item must still hold the MidiBlockPtr alternative it was built with.
  if (back == nullptr) midi_variant_lost();
  return std::move(*back);
}

}  // namespace korvanel::runtime::detail
