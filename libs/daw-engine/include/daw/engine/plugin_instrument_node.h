#pragma once

// The mixer source of an instrument track. Every block it takes the MIDI the engine thread
// queued for the window and the events that must sound at once, runs them through its MIDI
// processors, hands them to the instrument, runs the instrument's output through its insert
// effects and adds the result into the mixer's buffer. It counts every note the instrument
// sounds and sends exactly the matching releases whenever the path changes (a processor
// added, removed, reordered, bypassed or lent, the instrument bypassed, a failed block, an
// all-notes-off).
//
// Built off the audio thread with an activated instrument; installed, it is used only by
// the audio thread (or the one offline render thread), and nothing it does there locks,
// allocates or frees. Teardown and release happen off the audio thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daw/audio_api/mixer_source.h"
#include "daw/audio_api/process_timeline.h"
#include "daw/engine/midi_processor_chain.h"
#include "daw/engine/plugin_effect_chain.h"
#include "daw/engine/plugin_note_table.h"
#include "daw/engine/plugin_slot.h"
#include "daw/midi/midi_event_block.h"
#include "daw/midi/midi_event_list.h"
#include "daw/plugin_api/plugin_instance_holder.h"

namespace daw::engine {

using MidiBlockPtr = std::unique_ptr<midi::MidiEventBlock>;
using MixerSourcePtr = std::unique_ptr<MixerSource>;

// What a node-input change does to the installed input source.
struct InputSourceChange {
  enum class Kind : std::uint8_t { Keep, Replace, Remove };
  Kind kind = Kind::Keep;
  // The source Replace installs.
  MixerSourcePtr carried;
};

// Sources an input change displaced, for the reclaim path.
struct DisplacedSources {
  MixerSourcePtr previous;
  MixerSourcePtr carried;
};

class PluginInstrumentNode final : public MixerSource {
 public:
  static constexpr std::size_t kImmediateRoom = 128;
  static constexpr std::size_t kWorkRoom = 2048;
  // The maximum block of offline builds.
  static constexpr std::uint32_t kOfflineMaxFrames = 1024;

  // `instrument` is activated for blocks of up to `max_frames`.
  PluginInstrumentNode(PluginInstancePtr instrument, std::uint32_t max_frames, std::string label);
  // Without teardown: a main-thread-owned instrument is quarantined, everything else torn
  // down here.
  ~PluginInstrumentNode() override;

  // Mixer source.
  void render_at(std::uint64_t sample_position, std::uint32_t sample_rate,
                 std::span<float> stereo_out) override;
  void render(const ProcessContext& context, std::span<float> stereo_out) override;
  std::string_view name() const override { return label_; }
  SourceRef as_any() override { return SourceRef::of(this); }
  void teardown() override;
  bool is_instrument_node() const override { return true; }
  std::optional<std::string_view> track_tap_source() const override;
  std::optional<std::uint8_t> return_tap_index() const override;
  void set_tap_input(std::span<const float> samples) override;

  // Written by the audio callback every block; used when no block context is given.
  void set_transport_playing(bool playing) { transport_playing_ = playing; }
  // Written by the audio callback before every block: the samples the loop has sent the
  // transport back since its last jump. Queued MIDI is placed by the samples played since
  // that jump (the transport position plus this offset), which a loop wrap does not send back,
  // so one block can carry the window's end and the loop start behind it.
  void set_loop_offset(std::uint64_t offset) { loop_offset_ = offset; }
  // Entering bypass resets the processors and owes the instrument a flush.
  void set_instrument_bypassed(bool bypassed);
  bool instrument_bypassed() const { return instrument_bypassed_.load(std::memory_order_relaxed); }

  // Scheduled blocks. Swap merges into a block already pending and hands back the emptied
  // one (or the pending block when the merge fails); offer installs only into an empty slot.
  MidiBlockPtr swap_pending_block(MidiBlockPtr block);
  MidiBlockPtr offer_pending_block(MidiBlockPtr block);
  MidiBlockPtr take_pending_block();
  // Immediate events: merged into the immediate block; the block comes back emptied.
  MidiBlockPtr merge_block(MidiBlockPtr block);
  void park_block(MidiBlockPtr block);
  void restore_retired_block(MidiBlockPtr block);
  MidiBlockPtr take_parked_block() { return std::move(parked_); }
  MidiBlockPtr take_retired_block() { return std::move(retired_); }

  // MIDI processors. Every successful edit owes the instrument a flush.
  Expected<std::size_t, PluginInstancePtr> insert_midi_processor(PluginInstancePtr instance);
  bool reserve_midi_processor_slot(std::size_t expected_count);
  std::size_t midi_processor_count() const { return processors_.len(); }
  PluginInstancePtr remove_midi_processor(std::size_t index);
  bool set_midi_processor_bypassed(std::size_t index, bool bypassed);
  bool reorder_midi_processors(std::span<const std::uint8_t> order);
  plugin::PluginInstance* midi_processor_slot(std::size_t index) const;
  LendResult lend_midi_processor(std::size_t index, std::uint64_t token);
  RestoreResult return_midi_processor(std::size_t index, std::uint64_t token,
                                      PluginInstancePtr instance);

  // The instrument itself (null while it is lent).
  plugin::PluginInstance* instrument_instance() const { return instrument_.get(); }
  LendResult lend_instrument(std::uint64_t token);
  RestoreResult return_instrument(std::uint64_t token, PluginInstancePtr instance);

  // An assignment of tag 0 means no input: the installed and the carried source both come
  // back. Otherwise the change keeps, replaces or removes the installed source.
  DisplacedSources set_input_source(std::uint8_t assignment_tag, InputSourceChange change);

  // 0 while bypassed; else instrument, processors and effects, saturating.
  std::uint32_t latency_samples() const;

  // Offline builds reach the insert effects through these.
  std::size_t append_effect(PluginInstancePtr instance) {
    return effects_.append(std::move(instance));
  }
  plugin::PluginInstance* effect_slot_instance(std::size_t index) {
    return effects_.slot_instance(index);
  }
  bool set_effect_bypassed(std::size_t index, bool bypassed) {
    return effects_.set_slot_bypassed(index, bypassed);
  }
  PluginEffectChain& effects() { return effects_; }
  // The instrument, its MIDI processors and its effects drop the parameter changes waiting
  // for a frame.
  void drop_waiting_param_changes();

  SharedFailureCounter instrument_failure_counter() const { return failures_; }
  bool release_pending() const { return release_pending_; }
  const PluginNoteTable& instrument_notes() const { return instrument_notes_; }

 private:
  std::optional<ProcessContext> block_context(std::uint64_t position, std::uint32_t rate,
                                              std::uint32_t frames) const;
  // Zeroes the input scratch and renders the input source into it.
  void render_input(std::uint64_t position, std::uint32_t rate, std::size_t samples);
  // True when the instrument processed the block (to release its notes).
  bool render_bypassed(std::uint64_t position, std::uint32_t rate, std::size_t samples,
                       std::uint32_t frames);
  void render_instrument(std::uint64_t position, std::uint32_t rate, std::span<float> out,
                         std::uint32_t frames);
  // True when the taken block's events are, unchanged, what the work block would hold:
  // its window starts at `position`, every event falls before `window_end` and fits the
  // work block, none needs masking, and it is not the all-notes-off block.
  bool deliverable_as_taken(const midi::MidiEventBlock& taken, std::uint64_t position,
                            std::uint64_t window_end) const;
  // Fills the work block from a taken block; true for the all-notes-off block.
  bool take_events(const midi::MidiEventBlock& taken, std::uint64_t position,
                   std::uint64_t window_end);
  void take_immediate_events();
  void put_back(MidiBlockPtr taken, std::uint64_t window_end);
  void owe_flush() {
    release_pending_ = true;
    immediate_notes_.clear();
  }

  plugin::PluginInstanceHolder instrument_;
  bool instrument_lent_ = false;
  std::uint64_t lend_token_ = 0;
  PluginEffectChain effects_;
  MidiProcessorChain processors_;
  std::uint8_t input_assignment_tag_ = 0;
  midi::MidiEventBlock immediate_;
  // The block's merged input: the same ordered insertion and priority eviction as a block,
  // without a window of its own.
  midi::MidiEventList work_;
  midi::MidiEventList instrument_output_;
  midi::MidiEventList delivery_;
  std::vector<float> input_scratch_;
  std::vector<float> output_scratch_;
  std::string label_;
  PluginNoteTable instrument_notes_;
  // Only the counts are used: notes started through the immediate block.
  PluginNoteTable immediate_notes_;
  const ProcessContext* context_ = nullptr;
  SharedFailureCounter failures_;
  std::atomic<midi::MidiEventBlock*> pending_{nullptr};
  MidiBlockPtr retired_;
  MidiBlockPtr parked_;
  MixerSourcePtr input_source_;
  std::uint32_t instrument_latency_ = 0;
  bool release_pending_ = false;
  bool torn_down_ = false;
  bool transport_playing_ = false;
  std::uint64_t loop_offset_ = 0;
  std::atomic<bool> instrument_bypassed_{false};
};

}  // namespace daw::engine
