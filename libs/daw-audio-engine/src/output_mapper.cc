#include "daw/audio_engine/output_mapper.h"

#include <algorithm>

namespace daw::audio_engine {

void OutputMapper::map(const OutputMapping& mapping, std::span<const float> stereo,
                       std::span<float> device, std::size_t frames) noexcept {
  std::fill(device.begin(), device.end(), 0.0f);
  add(mapping, stereo, device, frames);
}

void OutputMapper::add(const OutputMapping& mapping, std::span<const float> stereo,
                       std::span<float> device, std::size_t frames) noexcept {
  if (frames == 0 || stereo.size() / 2 < frames || frames > device.size()) return;
  const std::size_t channels = device.size() / frames;
  const std::size_t first = mapping.first_channel;
  const std::size_t second = mapping.second_channel;

  switch (static_cast<OutputMode>(mapping.mode)) {
    case OutputMode::kMono:
      if (first >= channels) return;
      for (std::size_t f = 0; f < frames; ++f) {
        device[f * channels + first] += 0.5f * (stereo[2 * f] + stereo[2 * f + 1]);
      }
      return;
    case OutputMode::kOff:
      return;
    case OutputMode::kStereo:
    default:
      if (first == second || first >= channels || second >= channels) return;
      for (std::size_t f = 0; f < frames; ++f) {
        device[f * channels + first] += stereo[2 * f];
        device[f * channels + second] += stereo[2 * f + 1];
      }
      return;
  }
}

}  // namespace daw::audio_engine
