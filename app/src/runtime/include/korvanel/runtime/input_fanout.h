#pragma once

// One input stream per input device serves every track and recording take that listens to
// it: the fan-out opens the stream once and copies each captured block into one
// single-producer single-consumer sample ring per listener. The fan-out itself has no lock:
// its owner (the input hub) keeps it behind its own. Each stream entry's consumer list has
// a mutex that subscriptions and slot releases wait on and the device callback only tries.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <vector>

#include "daw/audio_api/audio_engine_error.h"
#include "daw/audio_device/audio_backend.h"
#include "daw/core/expected.h"
#include "daw/core/sample_ring.h"
#include "korvanel/routing/input_port.h"
#include "korvanel/runtime/output_timing.h"

namespace korvanel::runtime {

using routing::InputKey;

class InputConsumer;
struct InputStreamEntry;

// Samples per consumer ring of a stream of `sample_rate` Hz, `buffer_frames` frames per
// period and `channels` channels (each taken as 1 when 0): four periods (of at most 4096
// frames) or 40 ms, whichever is longer, rounded up to a power of two.
std::size_t input_ring_capacity(std::uint32_t sample_rate, std::uint32_t buffer_frames,
                                std::uint16_t channels);

class InputFanout {
 public:
  InputFanout(std::shared_ptr<daw::audio_device::AudioBackend> backend,
              std::uint32_t engine_sample_rate);
  ~InputFanout();
  InputFanout(const InputFanout&) = delete;
  InputFanout& operator=(const InputFanout&) = delete;

  // A consumer of its own on the key's device stream, opening the stream (at the engine
  // rate, 512 frames, first + count channels) when there is none or it died. Its ring holds
  // input_ring_capacity() samples, or at least `min_ring_seconds` of the stream when that is
  // more (a recorder, which must not lose what it is late to drain). With a `clock`, the
  // first block captured while that output's transport plays marks the ring with its
  // position. Errors: "input fanout mutex poisoned" or the back end's.
  daw::Expected<std::shared_ptr<InputConsumer>, daw::AudioEngineError> subscribe(
      const InputKey& key, double min_ring_seconds = 0.0,
      std::shared_ptr<const OutputTimingCell> clock = nullptr);
  // Drops the key's registration; its stream stays until close_idle_streams().
  void remove_endpoint(const InputKey& key);
  // Keeps the stream of every device a registration names or a live consumer still reads;
  // closes every other.
  void close_idle_streams();
  // Stores the rate and drops every stream and registration, whatever the rate was.
  void set_engine_sample_rate(std::uint32_t rate);
  std::uint32_t engine_sample_rate() const noexcept { return engine_sample_rate_; }
  // The registered keys, with the device id of the stream that serves each.
  std::vector<std::pair<InputKey, std::string>> iter_entries() const;
  // How many device streams are open.
  std::size_t stream_count() const noexcept { return streams_.size(); }
  // Consumers still alive on the device's stream (0 without a stream).
  std::uint64_t live_consumers(std::string_view device_id) const;

 private:
  std::shared_ptr<daw::audio_device::AudioBackend> backend_;
  std::unordered_map<std::string, std::unique_ptr<InputStreamEntry>> streams_;
  std::unordered_map<InputKey, std::string, routing::InputKeyHash> endpoints_;
  std::uint32_t engine_sample_rate_ = 48000;
};

// What a subscription returns: one ring's consumer half (taken once, by the hardware input
// source or a capture), a guard that frees the ring's slot when the last holder goes, and
// the stream's figures.
class InputConsumer {
 public:
  ~InputConsumer();
  InputConsumer(const InputConsumer&) = delete;
  InputConsumer& operator=(const InputConsumer&) = delete;

  // A consumer that no stream feeds: the caller keeps the ring's producer half (tests and
  // benchmarks play the device). The ring has input_ring_capacity() samples.
  static std::pair<std::shared_ptr<InputConsumer>, daw::SampleRing::Producer> detached(
      std::uint32_t sample_rate, std::uint32_t buffer_frames, std::uint16_t channels);

  // The ring's consumer half, once; none when it was taken before.
  std::optional<daw::SampleRing::Consumer> take_ring();

  std::size_t ring_capacity() const noexcept;
  std::uint32_t stream_sample_rate() const noexcept;
  std::uint32_t stream_buffer_frames() const noexcept;
  // The stream's native channel count.
  std::uint16_t channel_count() const noexcept;
  // The ring's place in its stream's consumer list (0 for a detached consumer).
  std::size_t slot() const noexcept;

 private:
  friend class InputFanout;
  struct State;
  explicit InputConsumer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace korvanel::runtime
