/*
 * Labels a direction, builds a device id from a direction and a name, and carries out one device
 * period for any back end: divide the buffer by the channel count and call the render or capture
 * callback, or report a stream error.
 */
#include "daw/audio_device/audio_backend.h"

#include <cstdio>

#include "daw/audio_device/stream_callbacks.h"

namespace daw::audio_device {

std::string_view direction_name(AudioDeviceDirection direction) noexcept {
  return direction == AudioDeviceDirection::Input ? "Input" : "Output";
}

// The id depends only on direction and name: output "Speakers" gives "name:v1:out:Speakers", so
// two devices with one name share an id.
std::string audio_device_id(AudioDeviceDirection direction, std::string_view name) {
  std::string id = direction == AudioDeviceDirection::Input ? "name:v1:in:" : "name:v1:out:";
  id.append(name);
  return id;
}

void run_output_period(AudioRenderCallback& callback, std::uint16_t channels,
                       std::span<float> buffer) noexcept {
  // Integer division drops a partial frame: 1025 samples at 2 channels give 512 frames.
  const std::size_t frames = channels == 0 ? 0 : buffer.size() / channels;
  callback.render(buffer, frames, RenderTiming{});
}

void run_input_period(AudioCaptureCallback& callback, std::uint16_t channels,
                      std::span<const float> samples) noexcept {
  const std::size_t frames = channels == 0 ? 0 : samples.size() / channels;
  callback.capture(samples, frames);
}

void report_stream_error(AudioDeviceDirection direction, std::string_view text,
                         const AliveFlag& alive) noexcept {
  // %.*s prints exactly text.size() bytes, so the view does not need a terminating null.
  std::fprintf(stderr, "[audio] %s stream error: %.*s\n",
               direction == AudioDeviceDirection::Input ? "input" : "output",
               static_cast<int>(text.size()), text.data());
  // A null flag is skipped; the release store pairs with the acquire loads that read the flag.
  if (alive) alive->store(false, std::memory_order_release);
}

}  // namespace daw::audio_device
