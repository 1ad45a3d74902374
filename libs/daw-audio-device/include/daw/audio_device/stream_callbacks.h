#pragma once

// What a stream's callbacks do with one device period, shared by every back end: one
// division and one call on the data path, a line and a cleared flag on the error path.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "daw/audio_device/audio_backend.h"

namespace daw::audio_device {

// frames = length / channels (0 without channels); calls `callback` with no timing.
void run_output_period(AudioRenderCallback& callback, std::uint16_t channels,
                       std::span<float> buffer) noexcept;
void run_input_period(AudioCaptureCallback& callback, std::uint16_t channels,
                      std::span<const float> samples) noexcept;
// Writes "[audio] <direction> stream error: <text>" to standard error and clears the flag.
void report_stream_error(AudioDeviceDirection direction, std::string_view text,
                         const AliveFlag& alive) noexcept;

}  // namespace daw::audio_device
