#pragma once

// Track inputs: turns a track's resolved mixer input into a live mixer source (a hardware
// input, another track's output tap or a return bus's) and keeps the hardware input streams
// in step with what tracks and recording still read. The shared "input hub" lock guards the
// engine's input fan-out; "active input keys" maps each track to the hardware input it
// listens to and "capture input keys" the inputs a recording captures. A fan-out
// registration that neither map wants goes at the latest on the engine thread's next turn.
//
// Locks are taken one at a time in the order "active input keys", "capture input keys",
// "input hub"; the one nesting is the failed channel-range check, which takes "active input
// keys" while it holds "input hub" (nothing takes them the other way round).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "daw/audio_api/audio_engine_error.h"
#include "daw/audio_api/mixer_source.h"
#include "daw/core/expected.h"
#include "daw/core/poison_mutex.h"
#include "korvanel/routing/input_port.h"
#include "korvanel/runtime/input_fanout.h"
#include "korvanel/runtime/mixer_input_resolution.h"
#include "korvanel/runtime/resolved_mixer_input.h"

namespace korvanel::runtime {

// One output tap the caller submits along with the source.
struct TrackTapRequest {
  std::uint64_t node_id = 0;  // the upstream track's mixer input node
  bool operator==(const TrackTapRequest&) const = default;
};
struct ReturnTapRequest {
  std::uint8_t index = 0;
  bool operator==(const ReturnTapRequest&) const = default;
};
using MixerTapRequest = std::variant<TrackTapRequest, ReturnTapRequest>;

struct TrackInputBuild {
  std::unique_ptr<daw::MixerSource> source;
  std::vector<MixerTapRequest> taps;
};

using SharedInputHub = std::shared_ptr<daw::PoisonMutex<InputFanout>>;

// A fan-out over `backend` opening streams at `sample_rate`, behind the lock "input hub".
SharedInputHub make_input_hub(std::shared_ptr<daw::audio_device::AudioBackend> backend,
                              std::uint32_t sample_rate = 48000);

// The input-hub side of the factory, as the engine thread, the engine configuration and
// the project-load reset reach it.
class InputHub {
 public:
  virtual ~InputHub() = default;
  // Removes every fan-out registration no active or capture key wants; answers how many.
  // 0 when a lock is poisoned.
  virtual std::uint64_t sync_fanout() = 0;
  // Forgets every track's and capture's key and removes their registrations.
  virtual daw::Expected<void, daw::AudioEngineError> release_all_inputs() = 0;
  // Forgets the active keys and every stream; new streams open at `sample_rate`.
  virtual void set_fanout_generation(std::uint32_t sample_rate) = 0;
};

class RealMixerInputSourceFactory final : public InputHub {
 public:
  explicit RealMixerInputSourceFactory(SharedInputHub hub);

  daw::Expected<TrackInputBuild, daw::AudioEngineError> build_with_taps(
      const std::string& track_id, const ResolvedMixerInput& input);
  daw::Expected<void, daw::AudioEngineError> remove_track_input_runtime_state(
      const std::string& track_id);

  std::uint64_t sync_fanout() override;
  daw::Expected<void, daw::AudioEngineError> release_all_inputs() override;
  void set_fanout_generation(std::uint32_t sample_rate) override;

  // Recording's side. A capture consumer's ring holds at least a fifth of a second; with a
  // `clock` it is marked where the output's transport stood (InputFanout::subscribe).
  daw::Expected<std::shared_ptr<InputConsumer>, daw::AudioEngineError> capture_input_keys_prepare(
      const std::string& track_id, const InputKey& key,
      std::shared_ptr<const OutputTimingCell> clock = nullptr);
  void capture_input_keys_remove(const std::string& track_id);
  void capture_input_keys_clear();

  const SharedInputHub& hub() const noexcept { return hub_; }
  daw::PoisonMutex<std::map<std::string, InputKey>>& active_input_keys() noexcept {
    return active_keys_;
  }
  daw::PoisonMutex<std::map<std::string, InputKey>>& capture_input_keys() noexcept {
    return capture_keys_;
  }

 private:
  // Drops the track's active key; a poisoned map is left as it is.
  void forget_active_key(const std::string& track_id);

  SharedInputHub hub_;
  daw::PoisonMutex<std::map<std::string, InputKey>> active_keys_{"active input keys"};
  daw::PoisonMutex<std::map<std::string, InputKey>> capture_keys_{"capture input keys"};
};

}  // namespace korvanel::runtime
