#pragma once

// The operations through which the mixer and the audio-command handlers use a node's boxed
// serial effect chain. Releasing the object releases the chain.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "daw/audio_api/process_timeline.h"
#include "daw/engine/plugin_slot.h"
#include "daw/midi/midi_message.h"

namespace daw::engine {

// A new slot's parts, made off the audio thread so that appending within the chain's room
// allocates nothing; remove hands them back whole for the reclaim path.
struct EffectSlotParts {
  PluginInstancePtr instance;
  SharedFailureCounter failures;

  static EffectSlotParts make(PluginInstancePtr instance) {
    return {std::move(instance), make_failure_counter()};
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
  virtual bool set_slot_bypassed(std::size_t index, bool bypassed) = 0;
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
