#pragma once

// The operations through which the mixer and the audio-command handlers use a node's boxed
// serial effect chain. Releasing the object releases the chain.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "daw/audio_api/delay_line.h"
#include "daw/audio_api/process_timeline.h"
#include "daw/engine/plugin_slot.h"
#include "daw/midi/midi_message.h"

namespace daw::engine {

// A new slot's parts, made off the audio thread so that appending within the chain's room
// allocates nothing; remove hands them back whole for the reclaim path.
struct EffectSlotParts {
  PluginInstancePtr instance;
  SharedFailureCounter failures;
  // The slot's input, late by its latency, for while automation bypasses it; none for a slot
  // without latency.
  DelayLine dry_delay = DelayLine::for_frames(0);

  // With the dry line the instance's latency asks for, read as append reads it.
  static EffectSlotParts make(PluginInstancePtr instance) {
    const std::uint32_t latency = instance ? instance->descriptor().latency_samples : 0;
    return {std::move(instance), make_failure_counter(), DelayLine::for_frames(latency)};
  }
  bool empty() const noexcept {
    return !instance && !failures && dry_delay.ring.capacity() == 0;
  }
};

struct EffectSlotLatency {
  std::uint32_t latency = 0;
  bool bypassed = false;
  bool operator==(const EffectSlotLatency&) const = default;
};

class EffectProcessor {
 public:
  EffectProcessor() = default;
  EffectProcessor(const EffectProcessor&) = delete;
  EffectProcessor& operator=(const EffectProcessor&) = delete;
  virtual ~EffectProcessor() = default;

  virtual std::size_t append(EffectSlotParts parts) = 0;
  virtual std::optional<EffectSlotParts> remove(std::size_t index) = 0;
  // A slot has two bypasses. The counted one (the page's bypass, a saved bypass) is all that
  // delay compensation counts (latency_samples, slot_latencies); setting it sets the playing
  // one too. The playing one alone (automation's) is what the chain does now: a slot whose
  // latency still counts passes its input late by that latency, so the path keeps its timing.
  virtual bool set_slot_bypassed(std::size_t index, bool bypassed) = 0;
  virtual bool set_slot_playing_bypassed(std::size_t index, bool bypassed) = 0;
  virtual std::size_t len() const = 0;
  virtual void teardown() = 0;
  // Every slot's instance drops the parameter changes waiting for a frame.
  virtual void drop_waiting_param_changes() = 0;
  virtual std::uint32_t latency_samples() const = 0;
  virtual std::vector<EffectSlotLatency> slot_latencies() const = 0;
  virtual plugin::PluginInstance* slot_instance(std::size_t index) = 0;
  virtual LendResult lend(std::size_t index, std::uint64_t token) = 0;
  virtual RestoreResult restore(std::size_t index, std::uint64_t token,
                                PluginInstancePtr instance) = 0;
  virtual bool reorder(std::span<const std::uint8_t> order) = 0;
  virtual std::uint32_t failure_count(std::size_t index) const = 0;
  virtual SharedFailureCounter failure_counter(std::size_t index) const = 0;
  virtual void reset_failure_count(std::size_t index) = 0;
  // Without a musical context, with the transport playing.
  void process_default(std::uint64_t sample_position, std::uint32_t sample_rate,
                       std::span<const midi::MidiEvent> events, std::span<float> buffer) {
    process_default(sample_position, sample_rate, events, buffer, true);
  }
  virtual void process_default(std::uint64_t sample_position, std::uint32_t sample_rate,
                               std::span<const midi::MidiEvent> events, std::span<float> buffer,
                               bool playing) = 0;
  virtual void process(const ProcessContext& context, std::span<const midi::MidiEvent> events,
                       std::span<float> buffer) = 0;
};

}  // namespace daw::engine
