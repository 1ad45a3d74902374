#pragma once

// Decoding a whole audio file from memory into interleaved stereo floats at the file's own
// rate. Accepted: WAV (RIFF/WAVE), native FLAC, MPEG audio streams (ID3v2 tag in front
// allowed), Ogg and Matroska/WebM, carrying PCM (8 to 32-bit integers, 32/64-bit floats,
// either byte order, A-law, mu-law), Microsoft or IMA WAV ADPCM, FLAC, MPEG layer 3 or
// Vorbis. Encoder delay and padding stay in the output: nothing is trimmed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daw/audio_graph/decode_error.h"
#include "daw/core/expected.h"

namespace daw::audio_graph {

struct DecodedAudio {
  // Interleaved stereo: left, right, left, right, ...; twice the frame count long.
  std::vector<float> samples;
  // The rate the file's audio track declares, in Hz.
  std::uint32_t sample_rate = 0;
  // Channels in `samples`; always 2.
  std::uint16_t channels = 2;
  // Channels the file's audio track carries (1 for mono, 6 for 5.1, ...); 0 when neither
  // the track nor any decoded buffer told.
  std::uint16_t source_channels = 0;

  bool operator==(const DecodedAudio&) const = default;
};

// Larger inputs are refused before any parsing.
inline constexpr std::uint64_t kMaxDecodeInputBytes = std::uint64_t{1} << 31;  // 2 GiB
// A decode that would produce more frames fails instead of exhausting memory: 2^30 stereo
// frames are 8 GiB of floats, over six hours at 48 kHz.
inline constexpr std::uint64_t kMaxDecodedFrames = std::uint64_t{1} << 30;

// The failure for an input of `bytes` bytes above `limit`; callers that know a file's size
// refuse it with this before reading it.
DecodeError decode_input_too_large(std::uint64_t bytes, std::uint64_t limit = kMaxDecodeInputBytes);

// Decodes `bytes`, the whole file. `extension_hint` (lower case, without the dot) only
// steers container detection. Synchronous and stateless; any thread may call it.
// Failures are DecodeError::Kind::Decode with messages that start with "probe failed: ",
// "no default track", "no sample rate", "decoder build: ", "read packet: " or "decode: ",
// or that name the limit above that was exceeded. Damaged packets are skipped; input that
// ends inside the stream returns what was decoded.
Expected<DecodedAudio, DecodeError> decode_audio_file(std::optional<std::string> extension_hint,
                                                      std::vector<std::uint8_t> bytes);

}  // namespace daw::audio_graph
