/*
 * Runs a fixed-size chain of MIDI processor slots, each a stage that turns the block's events into
 * new events, and keeps a table per slot of the notes that stage let through. process copies the
 * incoming events with seven-bit data and hands them from slot to slot through two lists that
 * trade roles, then puts any queued releases in front. Every edit (append, remove, reorder,
 * bypass, lend, restore) calls reset first, which moves the last slot's notes into the pending
 * releases and clears the other tables, so the next block with frames releases exactly what left
 * the chain. Slots 0 to count_-1 must be occupied; remove shifts later slots down to keep that
 * prefix.
 */
#include "daw/engine/midi_processor_chain.h"

#include <algorithm>
#include <bitset>

#include "daw/core/fatal.h"
#include "daw/core/saturating.h"

namespace daw::engine {

// Both audio scratch buffers hold two channels of max_frames frames; process does not grow them
// for a larger block.
MidiProcessorChain::MidiProcessorChain(std::uint32_t max_frames)
    : audio_in_(2 * static_cast<std::size_t>(max_frames), 0.0f),
      audio_out_(2 * static_cast<std::size_t>(max_frames), 0.0f),
      max_frames_(max_frames) {}

MidiProcessorChain::Slot& MidiProcessorChain::occupied(std::size_t index) {
  Slot& slot = slots_[index];
  if (slot.state == SlotState::Empty) fatal("slot presence checked before reset");
  return slot;
}

MidiProcessorChain::Pass MidiProcessorChain::process(const ProcessContext& context,
                                                     std::span<const midi::MidiEvent> events) {
  const std::uint32_t frames = context.frame_count;
  list_a_.clear();
  for (const midi::MidiEvent& event : events) {
    (void)list_a_.push({event.message.with_seven_bit_data(), event.frame_offset});
  }
  list_b_.clear();
  midi::MidiEventList* current = &list_a_;
  midi::MidiEventList* other = &list_b_;
  bool incomplete = false;

  const std::size_t samples = 2 * static_cast<std::size_t>(frames);
  // A block larger than the scratch skips every slot: its events go on unprocessed and the pass is
  // marked incomplete.
  if (frames > max_frames_ || samples > audio_in_.size() || samples > audio_out_.size()) {
    incomplete = true;
  } else {
    bool failed = false;
    for (std::size_t i = 0; i < count_; ++i) {
      Slot& slot = slots_[i];
      if (slot.state == SlotState::Empty) fatal("occupied MIDI processor prefix invariant");
      if (failed) {
        // Upstream events are dropped: only what this processor let through is released.
        other->clear();
        slot.notes.write_releases(frames, *other);
        std::swap(current, other);
      } else if (slot.active()) {
        if (!process_slot(slot, context, *current, *other)) {
          incomplete = true;
          // Setting failed here makes every later slot emit only its own releases for the rest of
          // this block.
          failed = true;
        }
        std::swap(current, other);
      } else {
        // An inactive slot lets the events through unchanged but still records them, so the
        // releases written after a later edit also cover notes that passed it.
        slot.notes.apply(current->events());
        if (slot.bypassed && slot.instance.has_instance() && !slot.instance.torn_down()) {
          // A bypassed slot still advances by the block's frames, keeping it on the timeline.
          slot.instance->pass_frames(frames);
        }
      }
    }
  }

  // Queued releases go at offset 0 ahead of this block's events, and a block of 0 frames leaves
  // them queued. Example: note 60 on channel 0 held at the last slot when a processor was added
  // becomes a velocity-0 note-off before the new block's events.
  if (frames > 0 && release_pending_) {
    other->clear();
    pending_releases_.write_releases(frames, *other);
    for (const midi::MidiEvent& event : current->events())
      (void)other->push(event);
    std::swap(current, other);
    // The flag stays set only while the pending table still holds counts or sustain flags.
    release_pending_ = !pending_releases_.empty();
  }
  return {*current, incomplete};
}

bool MidiProcessorChain::process_slot(Slot& slot, const ProcessContext& context,
                                      const midi::MidiEventList& input,
                                      midi::MidiEventList& output) {
  const std::uint32_t frames = context.frame_count;
  const std::size_t samples = 2 * static_cast<std::size_t>(frames);
  // The output audio is cleared before each call; a MIDI processor's audio is not passed on.
  std::fill_n(audio_out_.begin(), samples, 0.0f);
  plugin::PluginInstance* instance = slot.instance.get();
  if (instance == nullptr) fatal("active slot checked before process");
  bool ok = false;
  const auto in_view = AudioBufferView::create(audio_in_.data(), samples, frames, 2);
  const auto out_view = AudioBufferView::create(audio_out_.data(), samples, frames, 2);
  if (in_view && out_view) {
    auto request =
        plugin::PluginProcessRequest::create(context, *in_view, *out_view, input.events(), output);
    // A failure to build the buffer views or the request is treated like a plug-in that fails or
    // throws.
    ok = request && process_guarded(*instance, *request);
  }
  if (ok) {
    // Only what the processor emitted is counted, since that is what the next stage receives.
    slot.notes.apply(output.events());
    return true;
  }
  // Any partial output the plug-in wrote is discarded and replaced by this slot's releases, which
  // also clears its table.
  output.clear();
  slot.notes.write_releases(frames, output);
  return false;
}

void MidiProcessorChain::reset() {
  // Only the last slot's table describes what left the chain, so only it is absorbed into the
  // pending releases; the earlier tables are cleared to start counting on the new path.
  if (count_ > 0 && slots_[count_ - 1].state != SlotState::Empty) {
    pending_releases_.absorb(slots_[count_ - 1].notes);
  }
  for (std::size_t i = 0; i < count_; ++i) {
    if (slots_[i].state != SlotState::Empty) slots_[i].notes.clear();
  }
  // Also set when nothing new was absorbed but earlier releases are still waiting.
  if (!pending_releases_.empty()) release_pending_ = true;
}

Expected<std::size_t, PluginInstancePtr> MidiProcessorChain::append(PluginInstancePtr instance) {
  // A full chain hands the instance back unchanged in the error.
  if (count_ >= kSlots) return Unexpected(std::move(instance));
  // Reset runs before the slot is filled, so the released notes are those of the chain as it was.
  reset();
  Slot& slot = slots_[count_];
  slot.state = SlotState::Home;
  slot.notes.clear();
  // The latency is read once here; a null instance counts as 0.
  slot.latency = instance ? instance->descriptor().latency_samples : 0;
  slot.instance = plugin::PluginInstanceHolder(std::move(instance), "MidiProcessorChain slot");
  slot.bypassed = false;
  return count_++;
}

// A placeholder holds no instance, only the given latency, which latency_samples skips while the
// slot has no instance.
std::optional<std::size_t> MidiProcessorChain::append_placeholder(std::uint32_t latency) {
  if (count_ >= kSlots) return std::nullopt;
  reset();
  Slot& slot = slots_[count_];
  slot.state = SlotState::Home;
  slot.notes.clear();
  slot.latency = latency;
  slot.instance = plugin::PluginInstanceHolder("MidiProcessorChain slot");
  slot.bypassed = false;
  return count_++;
}

std::optional<PluginInstancePtr> MidiProcessorChain::remove(std::size_t index) {
  if (index >= kSlots || index >= count_) return std::nullopt;
  // A lent slot cannot be removed; the caller gets nullopt, as for a bad index.
  if (slots_[index].state != SlotState::Home) return std::nullopt;
  reset();
  Slot& slot = slots_[index];
  if (slot.state == SlotState::Empty) fatal("validated occupied MIDI processor slot");
  PluginInstancePtr instance = slot.instance.take();
  // Later slots move down one place and the last is reset to an empty Slot, keeping the occupied
  // prefix that process relies on.
  for (std::size_t i = index; i + 1 < count_; ++i)
    slots_[i] = std::move(slots_[i + 1]);
  Slot& freed = slots_[count_ - 1];
  freed = Slot{};
  --count_;
  return instance;
}

bool MidiProcessorChain::reorder(std::span<const std::uint8_t> order) {
  // Order must be a permutation of 0..count_-1 with no slot lent; otherwise nothing changes and
  // false comes back.
  if (order.size() != count_) return false;
  for (std::size_t i = 0; i < count_; ++i) {
    if (slots_[i].state == SlotState::Lent) return false;
  }
  std::bitset<kSlots> seen;
  for (const std::uint8_t entry : order) {
    if (entry >= order.size() || seen.test(entry)) return false;
    seen.set(entry);
  }
  reset();
  // In place, one cycle of the permutation at a time: new slot k is old slot order[k].
  std::bitset<kSlots> placed;
  for (std::size_t start = 0; start < count_; ++start) {
    if (placed.test(start) || order[start] == start) continue;
    Slot held = std::move(slots_[start]);
    std::size_t k = start;
    // Example with order {2, 0, 1}: start 0 holds old slot 0, slot 0 takes old 2, slot 2 takes old
    // 1, and the cycle closes with slot 1 taking the held old 0.
    while (order[k] != start) {
      slots_[k] = std::move(slots_[order[k]]);
      placed.set(k);
      k = order[k];
    }
    slots_[k] = std::move(held);
    placed.set(k);
  }
  return true;
}

RestoreResult MidiProcessorChain::restore_instance(std::size_t index, std::uint64_t token,
                                                   PluginInstancePtr instance) {
  if (index >= count_ || slots_[index].state == SlotState::Empty) {
    return {RestoreStatus::SlotGone, std::move(instance)};
  }
  const Slot& slot = slots_[index];
  // Restoring needs a Lent slot, the token given at lend, an empty holder that is not torn down;
  // anything else hands the instance back as Rejected.
  if (slot.state == SlotState::Home || slot.lend_token != token || slot.instance.has_instance() ||
      slot.instance.torn_down()) {
    return {RestoreStatus::Rejected, std::move(instance)};
  }
  reset();
  Slot& home = occupied(index);
  // The latency is read again from the returned instance, so a changed latency takes effect here.
  home.latency = instance ? instance->descriptor().latency_samples : 0;
  home.instance.put(std::move(instance));
  home.state = SlotState::Home;
  return {RestoreStatus::Ok, nullptr};
}

void MidiProcessorChain::pass_frames(std::uint32_t frames) {
  for (std::size_t i = 0; i < count_; ++i) {
    Slot& slot = slots_[i];
    if (slot.instance.has_instance() && !slot.instance.torn_down()) {
      slot.instance->pass_frames(frames);
    }
  }
}

bool MidiProcessorChain::set_bypassed(std::size_t index, bool bypassed) {
  if (index >= kSlots || index >= count_ || slots_[index].state == SlotState::Empty) return false;
  // Setting the state it already has is not an edit: no reset, no flush, false.
  if (slots_[index].bypassed == bypassed) return false;
  reset();
  Slot& slot = slots_[index];
  if (slot.state == SlotState::Empty) fatal("slot presence checked above");
  slot.bypassed = bypassed;
  return true;
}

LendResult MidiProcessorChain::lend(std::size_t index, std::uint64_t token) {
  if (index >= count_ || slots_[index].state == SlotState::Empty) {
    return Unexpected(LendRefusal::NoSlot);
  }
  // Busy covers both an already lent slot and one without an instance, such as a placeholder.
  if (slots_[index].state == SlotState::Lent || !slots_[index].instance.has_instance()) {
    return Unexpected(LendRefusal::Busy);
  }
  reset();
  Slot& slot = occupied(index);
  if (!slot.instance.has_instance()) fatal("instance presence checked before control transfer");
  slot.state = SlotState::Lent;
  // restore_instance accepts the instance back only with this same token.
  slot.lend_token = token;
  return slot.instance.take();
}

plugin::PluginInstance* MidiProcessorChain::slot_instance(std::size_t index) const {
  if (index >= count_ || slots_[index].state == SlotState::Empty) return nullptr;
  return slots_[index].instance.get();
}

bool MidiProcessorChain::slot_bypassed(std::size_t index) const {
  return index < count_ && slots_[index].bypassed;
}

std::uint32_t MidiProcessorChain::latency_samples() const {
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    const Slot& slot = slots_[i];
    // Bypassed, lent, placeholder and torn-down slots add nothing, and the sum saturates instead
    // of wrapping.
    if (slot.state != SlotState::Empty && slot.instance.has_instance() &&
        !slot.instance.torn_down() && !slot.bypassed) {
      total = saturating_add(total, slot.latency);
    }
  }
  return total;
}

void MidiProcessorChain::teardown() {
  for (std::size_t i = 0; i < count_; ++i) {
    // Torn-down holders stay in their slots; pass_frames and latency_samples skip them afterwards.
    if (slots_[i].state != SlotState::Empty) slots_[i].instance.teardown();
  }
}

}  // namespace daw::engine
