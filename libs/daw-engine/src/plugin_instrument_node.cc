/*
 * Holds one instrument plug-in, a chain of MIDI processors and a chain of insert effects, and
 * manages them from outside the render path: lending plug-ins out and taking them back by token,
 * editing the processor chain, swapping the input source, and passing MIDI blocks through the
 * atomic pending_ slot. Every successful chain edit, lend or return of a processor, and each
 * switch into bypass calls owe_flush. Teardown runs at most once, guarded by torn_down_. The
 * reported latency adds the instrument's, the processors' and the effects' latencies with
 * saturation.
 */
#include "daw/engine/plugin_instrument_node.h"

#include <utility>

#include "daw/core/saturating.h"

namespace daw::engine {

// The scratch buffers hold two channels of max_frames samples each, which is the most that render
// accepts. The instrument's latency is read once here from its descriptor, and is 0 without an
// instance.
PluginInstrumentNode::PluginInstrumentNode(PluginInstancePtr instrument, std::uint32_t max_frames,
                                           std::string label)
    : instrument_(std::move(instrument), "PluginInstrumentNode"),
      effects_(max_frames),
      processors_(max_frames),
      immediate_(midi::MidiEventBlock::with_capacity(kImmediateRoom)),
      work_(kWorkRoom),
      input_scratch_(2 * static_cast<std::size_t>(max_frames), 0.0f),
      output_scratch_(2 * static_cast<std::size_t>(max_frames), 0.0f),
      label_(std::move(label)),
      failures_(make_failure_counter()),
      instrument_latency_(instrument_.has_instance() ? instrument_->descriptor().latency_samples
                                                     : 0) {}

// When teardown never ran, the instrument is quarantined before it is torn down.
PluginInstrumentNode::~PluginInstrumentNode() {
  if (!torn_down_) {
    instrument_.quarantine();
    teardown();
  }
  // Any block still pending is taken into an owning pointer here, so it goes with the node.
  MidiBlockPtr pending(pending_.exchange(nullptr));
}

void PluginInstrumentNode::teardown() {
  if (torn_down_) return;
  instrument_.teardown();
  processors_.reset();
  processors_.teardown();
  effects_.teardown();
  torn_down_ = true;
}

std::optional<std::string_view> PluginInstrumentNode::track_tap_source() const {
  return input_source_ ? input_source_->track_tap_source() : std::nullopt;
}

std::optional<std::uint8_t> PluginInstrumentNode::return_tap_index() const {
  return input_source_ ? input_source_->return_tap_index() : std::nullopt;
}

void PluginInstrumentNode::set_tap_input(std::span<const float> samples) {
  if (input_source_) input_source_->set_tap_input(samples);
}

// Only a change from playing to bypassed resets the processors and owes a flush. Leaving bypass,
// or bypassing twice, does neither.
void PluginInstrumentNode::set_instrument_bypassed(bool bypassed) {
  const bool was = instrument_bypassed_.exchange(bypassed, std::memory_order_relaxed);
  if (!was && bypassed) {
    processors_.reset();
    owe_flush();
  }
}

// Always installs the incoming block. Example: with A pending, swapping in B leaves B pending; if
// A can merge B, A goes back into the slot and B is returned, and otherwise A is returned. With
// nothing pending, null is returned and the slot keeps B.
MidiBlockPtr PluginInstrumentNode::swap_pending_block(MidiBlockPtr block) {
  midi::MidiEventBlock* incoming = block.release();
  MidiBlockPtr previous(pending_.exchange(incoming, std::memory_order_acq_rel));
  if (!previous) return nullptr;
  if (previous->merge(*incoming)) {
    // The previous block now holds both; the incoming one goes back empty.
    pending_.exchange(previous.release(), std::memory_order_acq_rel);
    return MidiBlockPtr(incoming);
  }
  return previous;
}

// Installs the block only if the slot is empty. Ownership passes to the slot only after the
// compare-exchange succeeds; otherwise the caller gets its block back untouched.
MidiBlockPtr PluginInstrumentNode::offer_pending_block(MidiBlockPtr block) {
  midi::MidiEventBlock* expected = nullptr;
  if (pending_.compare_exchange_strong(expected, block.get(), std::memory_order_acq_rel)) {
    [[maybe_unused]] midi::MidiEventBlock* installed = block.release();
    return nullptr;
  }
  return block;
}

MidiBlockPtr PluginInstrumentNode::take_pending_block() {
  return MidiBlockPtr(pending_.exchange(nullptr, std::memory_order_acq_rel));
}

// The block always goes back to the caller, whether or not the merge took it, and a null block
// passes straight through.
MidiBlockPtr PluginInstrumentNode::merge_block(MidiBlockPtr block) {
  if (!block) return block;
  // An empty immediate block takes the newcomer's window, so windows never widen without
  // bound across blocks.
  if (immediate_.empty()) immediate_.set_window(block->window_start(), block->frame_count());
  (void)immediate_.merge(*block);
  return block;
}

void PluginInstrumentNode::park_block(MidiBlockPtr block) {
  parked_ = std::move(block);
}

void PluginInstrumentNode::restore_retired_block(MidiBlockPtr block) {
  retired_ = std::move(block);
}

Expected<std::size_t, PluginInstancePtr> PluginInstrumentNode::insert_midi_processor(
    PluginInstancePtr instance) {
  auto result = processors_.append(std::move(instance));
  if (result) owe_flush();
  return result;
}

// Fails when the chain's length no longer matches the count the caller saw, so a reservation based
// on a stale count is refused.
bool PluginInstrumentNode::reserve_midi_processor_slot(std::size_t expected_count) {
  if (processors_.len() != expected_count) return false;
  if (!processors_.append_placeholder(0)) return false;
  owe_flush();
  return true;
}

// Returns null both for a bad index and for a slot with no instance. A flush is owed only when an
// instance actually leaves.
PluginInstancePtr PluginInstrumentNode::remove_midi_processor(std::size_t index) {
  std::optional<PluginInstancePtr> removed = processors_.remove(index);
  if (!removed || !*removed) return nullptr;
  owe_flush();
  return std::move(*removed);
}

bool PluginInstrumentNode::set_midi_processor_bypassed(std::size_t index, bool bypassed) {
  if (!processors_.set_bypassed(index, bypassed)) return false;
  owe_flush();
  return true;
}

bool PluginInstrumentNode::reorder_midi_processors(std::span<const std::uint8_t> order) {
  if (!processors_.reorder(order)) return false;
  owe_flush();
  return true;
}

// The instrument, every processor slot that holds an instance, and the effects all drop their
// waiting changes. Lent slots are skipped because they report null.
void PluginInstrumentNode::drop_waiting_param_changes() {
  if (plugin::PluginInstance* instrument = instrument_instance()) {
    instrument->drop_waiting_param_changes();
  }
  for (std::size_t index = 0; index < processors_.len(); ++index) {
    if (plugin::PluginInstance* processor = processors_.slot_instance(index)) {
      processor->drop_waiting_param_changes();
    }
  }
  effects_.drop_waiting_param_changes();
}

plugin::PluginInstance* PluginInstrumentNode::midi_processor_slot(std::size_t index) const {
  return processors_.slot_instance(index);
}

LendResult PluginInstrumentNode::lend_midi_processor(std::size_t index, std::uint64_t token) {
  LendResult lent = processors_.lend(index, token);
  if (lent) owe_flush();
  return lent;
}

RestoreResult PluginInstrumentNode::return_midi_processor(std::size_t index, std::uint64_t token,
                                                          PluginInstancePtr instance) {
  RestoreResult result = processors_.restore_instance(index, token, std::move(instance));
  if (result.status == RestoreStatus::Ok) owe_flush();
  return result;
}

// Refuses while the instrument is already lent or absent. The token is kept so that only a
// matching return is accepted.
LendResult PluginInstrumentNode::lend_instrument(std::uint64_t token) {
  if (instrument_lent_ || !instrument_.has_instance()) return Unexpected(LendRefusal::Busy);
  instrument_lent_ = true;
  lend_token_ = token;
  return instrument_.take();
}

// A wrong token, no outstanding lend, or a slot already refilled rejects the return, and the
// instance goes back to the caller.
RestoreResult PluginInstrumentNode::return_instrument(std::uint64_t token,
                                                      PluginInstancePtr instance) {
  if (!instrument_lent_ || lend_token_ != token || instrument_.has_instance()) {
    return {RestoreStatus::Rejected, std::move(instance)};
  }
  instrument_.put(std::move(instance));
  instrument_lent_ = false;
  return {RestoreStatus::Ok, nullptr};
}

// The tag is recorded in every case. Tag 0 detaches the current source and hands it back together
// with the carried one. Keep hands back only the carried source, Replace installs it and hands
// back the old one, and Remove hands back both.
DisplacedSources PluginInstrumentNode::set_input_source(std::uint8_t assignment_tag,
                                                        InputSourceChange change) {
  input_assignment_tag_ = assignment_tag;
  if (assignment_tag == 0) return {std::move(input_source_), std::move(change.carried)};
  switch (change.kind) {
    case InputSourceChange::Kind::Keep:
      return {nullptr, std::move(change.carried)};
    case InputSourceChange::Kind::Replace: {
      MixerSourcePtr previous = std::move(input_source_);
      input_source_ = std::move(change.carried);
      return {std::move(previous), nullptr};
    }
    case InputSourceChange::Kind::Remove:
      return {std::move(input_source_), std::move(change.carried)};
  }
  return {nullptr, std::move(change.carried)};
}

// Example: instrument 64, processors 128 and effects 32 give 224. A bypassed node reports 0, and
// sums past the uint32 range clamp at its maximum.
std::uint32_t PluginInstrumentNode::latency_samples() const {
  if (instrument_bypassed()) return 0;
  const std::uint32_t front = saturating_add(instrument_latency_, processors_.latency_samples());
  return saturating_add(front, effects_.latency_samples());
}

}  // namespace daw::engine
