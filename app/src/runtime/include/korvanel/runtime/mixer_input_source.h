#pragma once

// A track's hardware input on the audio thread: drains its ring of the device stream, picks
// the selected channel or pair, converts the device rate to the engine rate with drift
// correction against the ring's fill level, and adds the result into the stereo mix. An
// underrun fades out and the next audio fades in over 32 frames. The pull neither
// allocates nor locks.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "daw/audio_api/mixer_source.h"
#include "daw/core/expected.h"
#include "korvanel/runtime/input_fanout.h"

namespace korvanel::runtime {

class MixerInputSource final : public daw::MixerSource {
 public:
  // Takes the consumer's ring. Fails with "input ring consumer already taken", or the
  // converter's set-up error (inner text "invalid sample rate: input=…, output=…" for a
  // zero rate).
  static daw::Result<std::unique_ptr<MixerInputSource>> create(
      std::shared_ptr<InputConsumer> consumer, const InputKey& key,
      std::uint32_t engine_sample_rate);

  ~MixerInputSource() override;

  void render_at(std::uint64_t sample_position, std::uint32_t sample_rate,
                 std::span<float> stereo_out) override;
  std::string_view name() const override;
  std::uint32_t latency_frames() const override { return 512; }

  std::uint64_t pull_count() const noexcept;

 private:
  struct State;
  explicit MixerInputSource(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace korvanel::runtime
