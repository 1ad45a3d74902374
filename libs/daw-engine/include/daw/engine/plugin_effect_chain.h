#pragma once

// A series of effect plug-ins run in place over interleaved stereo blocks, each effect's
// output the next one's input: the insert effects of every mixer node and of every
// instrument node. Used by the thread that renders its node; a failing effect is skipped
// for the block and counted. Processing, bypass, lending, restoring and reordering
// allocate nothing; building the chain, appending past eight effects and slot_latencies do.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "daw/engine/effect_processor.h"
#include "daw/midi/midi_event_list.h"
#include "daw/plugin_api/plugin_instance_holder.h"

namespace daw::engine {

class PluginEffectChain final : public EffectProcessor {
 public:
  // Effects the chain holds without growing its storage.
  static constexpr std::size_t kInlineSlots = 8;

  // No slots; scratch buffers for blocks of up to `max_frames` stereo frames.
  explicit PluginEffectChain(std::uint32_t max_frames);
  ~PluginEffectChain() override = default;

  static std::unique_ptr<EffectProcessor> new_boxed(std::uint32_t max_frames) {
    return std::make_unique<PluginEffectChain>(max_frames);
  }

  // Adds a home slot at the end with the instance's descriptor latency; returns its index.
  // Parts without a dry line give a slot that a playing bypass passes through at once.
  std::size_t append(EffectSlotParts parts) override;
  std::size_t append(PluginInstancePtr instance) {
    return append(EffectSlotParts::make(std::move(instance)));
  }
  // Takes the slot out (later slots move down) with its counter and dry line; none past the
  // end.
  std::optional<EffectSlotParts> remove(std::size_t index) override;
  bool set_slot_bypassed(std::size_t index, bool bypassed) override;
  bool set_slot_playing_bypassed(std::size_t index, bool bypassed) override;
  std::size_t len() const override { return slots_.size(); }
  // Destroys every instance not yet torn down; instances stay until the chain is released.
  void teardown() override;
  void drop_waiting_param_changes() override;
  // A block went by without the chain running (its instrument is bypassed).
  void pass_frames(std::uint32_t frames);
  // Sum of the slots without a counted bypass (lent and torn-down slots count), saturating.
  std::uint32_t latency_samples() const override;
  std::vector<EffectSlotLatency> slot_latencies() const override;
  // None past the end or while the slot is lent.
  plugin::PluginInstance* slot_instance(std::size_t index) override;
  LendResult lend(std::size_t index, std::uint64_t token) override;
  RestoreResult restore(std::size_t index, std::uint64_t token,
                        PluginInstancePtr instance) override;
  // New slot k is old slot order[k]; false, and nothing changes, when the order is not a
  // permutation of the slots or any slot is lent.
  bool reorder(std::span<const std::uint8_t> order) override;
  std::uint32_t failure_count(std::size_t index) const override;
  SharedFailureCounter failure_counter(std::size_t index) const override;
  void reset_failure_count(std::size_t index) override;

  // Runs `buffer` (interleaved stereo, 2 x the context's frames) through the effects in
  // place. An empty chain, a buffer longer than the scratch or of another length than the
  // context says leaves it untouched.
  void process(const ProcessContext& context, std::span<const midi::MidiEvent> events,
               std::span<float> buffer) override;
  using EffectProcessor::process_default;
  // With a context that has no musical position; nothing at sample rate 0.
  void process_default(std::uint64_t sample_position, std::uint32_t sample_rate,
                       std::span<const midi::MidiEvent> events, std::span<float> buffer,
                       bool playing) override;

 private:
  struct Slot {
    plugin::PluginInstanceHolder instance{"PluginEffectChain slot"};
    SharedFailureCounter failures;
    // Hears the slot's input every block it runs, so that either bypass switch finds its
    // history right.
    DelayLine dry = DelayLine::for_frames(0);
    std::uint64_t lend_token = 0;
    std::uint32_t latency = 0;
    bool lent = false;
    bool counted_bypass = false;
    bool playing_bypass = false;
  };

  // Grows the slot storage and the reorder scratch together, off the audio thread.
  void reserve_slots(std::size_t count);
  // One effect from `input` into `output`; false when it was skipped or failed.
  bool process_slot(Slot& slot, const ProcessContext& context,
                    std::span<const midi::MidiEvent> events, float* input, float* output,
                    std::size_t samples);

  std::vector<Slot> slots_;
  std::vector<Slot> reorder_scratch_;
  // One effect's output; with the caller's buffer it forms the chain's two running buffers.
  std::vector<float> scratch_;
  midi::MidiEventList effect_events_;
};

}  // namespace daw::engine
