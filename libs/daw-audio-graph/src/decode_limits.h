#pragma once

// Decoding under other size limits than the public defaults, so that the limits can be
// exercised without gigabytes of input.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daw/audio_graph/decoder.h"

namespace daw::audio_graph {

struct DecodeLimits {
  std::uint64_t max_input_bytes = kMaxDecodeInputBytes;
  std::uint64_t max_frames = kMaxDecodedFrames;
};

// Up-front room for the decoded samples is capped at this many frames per input byte and at
// kMaxReservedFrames (64 MiB of stereo floats, almost three minutes at 48 kHz), so that a
// header claiming an absurd length cannot reserve gigabytes of address space; beyond it the
// output grows as frames arrive.
inline constexpr std::uint64_t kMaxReservedFramesPerByte = 16;
inline constexpr std::uint64_t kMaxReservedFrames = std::uint64_t{1} << 23;

// The frames reserved for a stream whose header declares `declared_frames`.
std::uint64_t decode_reserve_frames(std::uint64_t declared_frames, std::uint64_t input_bytes,
                                    std::uint64_t max_frames);

Expected<DecodedAudio, DecodeError> decode_audio_file_with_limits(
    std::optional<std::string> extension_hint, std::vector<std::uint8_t> bytes,
    const DecodeLimits& limits);

}  // namespace daw::audio_graph
