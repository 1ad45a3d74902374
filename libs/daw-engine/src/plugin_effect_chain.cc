/*
 * Runs a track's insert effects in order over one two-channel buffer, keeping per slot the
 * instance, the latency read at append, a shared failure counter and a dry delay line. process
 * alternates the running signal between the caller's buffer and one scratch buffer, so each effect
 * writes into whichever holds the older signal and only an odd number of successes costs a final
 * copy. Bypass has two flags: counted_bypass decides whether the slot's latency is reported,
 * playing_bypass whether it is heard, and a playing-bypassed slot still feeds or delays its dry
 * line. Lent slots keep their place but are skipped until restore brings the instance back with
 * the lend token.
 */
#include "daw/engine/plugin_effect_chain.h"

#include <algorithm>
#include <bitset>
#include <limits>

#include "daw/core/fatal.h"
#include "daw/core/saturating.h"

namespace daw::engine {

// The scratch has room for max_frames stereo frames; process ignores longer buffers.
PluginEffectChain::PluginEffectChain(std::uint32_t max_frames)
    : scratch_(2 * static_cast<std::size_t>(max_frames), 0.0f) {
  reserve_slots(kInlineSlots);
}

void PluginEffectChain::reserve_slots(std::size_t count) {
  // slots_ and reorder_scratch_ are given the same capacity, which reorder counts on to move slots
  // without allocating.
  slots_.reserve(count);
  reorder_scratch_.reserve(count);
}

std::size_t PluginEffectChain::append(EffectSlotParts parts) {
  // A full vector doubles both capacities before the push, so the two stay equal.
  if (slots_.size() == slots_.capacity()) reserve_slots(2 * slots_.capacity());
  Slot slot;
  slot.latency = parts.instance ? parts.instance->descriptor().latency_samples : 0;
  slot.instance.put(std::move(parts.instance));
  // A caller-supplied counter keeps its existing count and its other holders; otherwise the slot
  // starts with a fresh counter at 0.
  slot.failures = parts.failures ? std::move(parts.failures) : make_failure_counter();
  slot.dry = std::move(parts.dry_delay);
  slots_.push_back(std::move(slot));
  return slots_.size() - 1;
}

std::optional<EffectSlotParts> PluginEffectChain::remove(std::size_t index) {
  if (index >= slots_.size()) return std::nullopt;
  Slot& slot = slots_[index];
  EffectSlotParts parts{slot.instance.take(), std::move(slot.failures), std::move(slot.dry)};
  // Erasing shifts every later slot down by one, so indices above the removed one change.
  slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(index));
  return parts;
}

bool PluginEffectChain::set_slot_bypassed(std::size_t index, bool bypassed) {
  if (index >= slots_.size()) return false;
  // Both flags change together: the slot goes silent and its latency leaves the total.
  slots_[index].counted_bypass = bypassed;
  slots_[index].playing_bypass = bypassed;
  return true;
}

bool PluginEffectChain::set_slot_playing_bypassed(std::size_t index, bool bypassed) {
  if (index >= slots_.size()) return false;
  // Only the audible flag changes, so latency_samples still counts this slot while it is
  // playing-bypassed.
  slots_[index].playing_bypass = bypassed;
  return true;
}

void PluginEffectChain::teardown() {
  for (Slot& slot : slots_)
    slot.instance.teardown();
}

void PluginEffectChain::pass_frames(std::uint32_t frames) {
  for (Slot& slot : slots_) {
    // Lent slots are skipped, since their instance is with the borrower.
    if (!slot.lent && slot.instance.has_instance()) slot.instance->pass_frames(frames);
  }
}

void PluginEffectChain::drop_waiting_param_changes() {
  for (Slot& slot : slots_) {
    if (!slot.lent && slot.instance.has_instance()) slot.instance->drop_waiting_param_changes();
  }
}

std::uint32_t PluginEffectChain::latency_samples() const {
  std::uint32_t total = 0;
  for (const Slot& slot : slots_) {
    // Only counted_bypass matters here; a slot bypassed just for playing still counts, as does a
    // lent slot.
    if (!slot.counted_bypass) total = saturating_add(total, slot.latency);
  }
  return total;
}

std::vector<EffectSlotLatency> PluginEffectChain::slot_latencies() const {
  // Unlike the other queries this allocates, one entry per slot in chain order.
  std::vector<EffectSlotLatency> latencies;
  latencies.reserve(slots_.size());
  for (const Slot& slot : slots_)
    latencies.push_back({slot.latency, slot.counted_bypass});
  return latencies;
}

plugin::PluginInstance* PluginEffectChain::slot_instance(std::size_t index) {
  // A lent slot answers null even though its index is valid.
  if (index >= slots_.size() || slots_[index].lent) return nullptr;
  return slots_[index].instance.get();
}

LendResult PluginEffectChain::lend(std::size_t index, std::uint64_t token) {
  if (index >= slots_.size()) return Unexpected(LendRefusal::NoSlot);
  Slot& slot = slots_[index];
  if (slot.lent || !slot.instance.has_instance()) return Unexpected(LendRefusal::Busy);
  slot.lent = true;
  slot.lend_token = token;
  return slot.instance.take();
}

RestoreResult PluginEffectChain::restore(std::size_t index, std::uint64_t token,
                                         PluginInstancePtr instance) {
  if (index >= slots_.size()) return {RestoreStatus::SlotGone, std::move(instance)};
  Slot& slot = slots_[index];
  // Rejected when the slot is not lent, the token differs from the one lend stored, or the holder
  // already has an instance; the instance then comes back.
  if (!slot.lent || slot.lend_token != token || slot.instance.has_instance()) {
    return {RestoreStatus::Rejected, std::move(instance)};
  }
  // The latency is the one read at append.
  slot.instance.put(std::move(instance));
  slot.lent = false;
  return {RestoreStatus::Ok, nullptr};
}

bool PluginEffectChain::reorder(std::span<const std::uint8_t> order) {
  if (order.size() != slots_.size()) return false;
  if (std::any_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.lent; })) {
    return false;
  }
  // 256 bits cover every uint8_t entry; entries at or past the slot count are rejected below.
  std::bitset<256> seen;
  for (const std::uint8_t entry : order) {
    if (entry >= order.size() || seen.test(entry)) return false;
    seen.set(entry);
  }
  // Both lists have the same room, so the moves below never allocate.
  reorder_scratch_.clear();
  // Example with three slots and order {2, 0, 1}: the scratch fills with old 2, old 0, old 1 and
  // is then swapped in as the chain.
  for (const std::uint8_t entry : order)
    reorder_scratch_.push_back(std::move(slots_[entry]));
  slots_.swap(reorder_scratch_);
  reorder_scratch_.clear();
  return true;
}

std::uint32_t PluginEffectChain::failure_count(std::size_t index) const {
  // Out-of-range indices read as 0 failures here, a null counter below, and no reset.
  return index < slots_.size() ? slots_[index].failures->load(std::memory_order_relaxed) : 0;
}

SharedFailureCounter PluginEffectChain::failure_counter(std::size_t index) const {
  return index < slots_.size() ? slots_[index].failures : nullptr;
}

void PluginEffectChain::reset_failure_count(std::size_t index) {
  if (index < slots_.size()) slots_[index].failures->store(0, std::memory_order_relaxed);
}

bool PluginEffectChain::process_slot(Slot& slot, const ProcessContext& context,
                                     std::span<const midi::MidiEvent> events, float* input,
                                     float* output, std::size_t samples) {
  plugin::PluginInstance* instance = slot.instance.get();
  if (instance == nullptr) fatal("quiesced slots are skipped above");
  // The output is cleared before the call, so an effect that writes nothing yields silence rather
  // than stale samples.
  std::fill_n(output, samples, 0.0f);
  const auto input_view = AudioBufferView::create(input, samples, context.frame_count, 2);
  const auto output_view = AudioBufferView::create(output, samples, context.frame_count, 2);
  // View or request failures return false without counting; only a failed or throwing process call
  // increments the counter.
  if (!input_view || !output_view) return false;
  auto request = plugin::PluginProcessRequest::create(context, *input_view, *output_view, events,
                                                      effect_events_);
  if (!request) return false;
  if (!process_guarded(*instance, *request)) {
    slot.failures->fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void PluginEffectChain::process(const ProcessContext& context,
                                std::span<const midi::MidiEvent> events, std::span<float> buffer) {
  const std::size_t samples = buffer.size();
  // Anything but a non-empty buffer of exactly two samples per frame that fits the scratch is left
  // untouched; frame_count 128 needs 256 samples.
  if (samples == 0 || slots_.empty() || samples > scratch_.size() ||
      samples != 2 * static_cast<std::size_t>(context.frame_count)) {
    return;
  }
  // The running signal and the current effect's output trade places after every effect
  // that succeeded, between the caller's buffer and the scratch: no copy per effect.
  float* signal = buffer.data();
  float* spare = scratch_.data();
  for (Slot& slot : slots_) {
    // A lent slot has no instance and is passed over, leaving the signal as it was.
    if (!slot.instance.has_instance()) continue;
    const std::span<float> input(signal, samples);
    if (slot.playing_bypass) {
      // Still on the timeline: its waiting parameter changes keep their frames.
      slot.instance->pass_frames(context.frame_count);
      // While its latency counts, the input comes as late as the effect's output would.
      if (slot.counted_bypass) {
        // When its latency is not counted, the input goes on undelayed and only feeds the dry
        // line.
        slot.dry.feed(input);
      } else {
        slot.dry.delay(input, slot.latency);
      }
      continue;
    }
    // Only a slot with latency keeps a dry line; most have none, so they skip the call.
    if (slot.latency != 0) slot.dry.feed(input);
    // A failed or skipped effect leaves the signal as it was for the next one.
    if (process_slot(slot, context, events, signal, spare, samples)) std::swap(signal, spare);
  }
  // Example with two effects that both succeed: the first writes the scratch, the second writes
  // back into the buffer, so no copy; with one success the result sits in the scratch and is
  // copied here.
  if (signal != buffer.data()) std::copy_n(signal, samples, buffer.data());
}

void PluginEffectChain::process_default(std::uint64_t sample_position, std::uint32_t sample_rate,
                                        std::span<const midi::MidiEvent> events,
                                        std::span<float> buffer, bool playing) {
  // An odd-sized buffer rounds frames down, so process sees a size mismatch and does nothing: 257
  // samples gives 128 frames, and 256 is not 257.
  const std::size_t frames = buffer.size() / 2;
  // A zero rate or a frame count beyond uint32_t leaves the buffer untouched.
  if (sample_rate == 0 || frames > std::numeric_limits<std::uint32_t>::max()) return;
  ProcessContext context;
  context.has_musical_position = false;
  context.sample_position = sample_position;
  context.sample_rate = sample_rate;
  context.frame_count = static_cast<std::uint32_t>(frames);
  // With no musical position the context still carries a fixed tempo of 120 BPM.
  context.tempo_bpm = 120.0f;
  context.is_playing = playing;
  process(context, events, buffer);
}

}  // namespace daw::engine
