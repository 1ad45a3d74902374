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

Expected<DecodedAudio, DecodeError> decode_audio_file_with_limits(
    std::optional<std::string> extension_hint, std::vector<std::uint8_t> bytes,
    const DecodeLimits& limits);

}  // namespace daw::audio_graph
