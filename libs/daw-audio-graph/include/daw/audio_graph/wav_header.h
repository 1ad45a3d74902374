#pragma once

// Reading what a WAV file holds without decoding it: channels, rate, sample format and
// frame count from the RIFF chunks. Accepts RIFF/WAVE with integer PCM (8, 16, 24, 32 bits),
// IEEE float (32, 64 bits) and WAVE_FORMAT_EXTENSIBLE with either sub-format; refuses every
// other file (MP3, FLAC, RF64, compressed WAV) with its own text. The general decoder would
// open MP3 and more, which callers that need a real WAV must not accept.

#include <cstdint>
#include <filesystem>

#include "daw/core/expected.h"

namespace daw::audio_graph {

enum class WavSampleFormat : std::uint8_t { integer_pcm, ieee_float };

struct WavHeader {
  WavSampleFormat format = WavSampleFormat::integer_pcm;
  bool extensible = false;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint16_t block_align = 0;
  // Where the samples start and how many bytes of them the file holds (the declared size,
  // cut to what the file really has).
  std::uint64_t data_offset = 0;
  std::uint64_t data_bytes = 0;
  // Whole frames in the data; samples of all channels together are frames x channels.
  std::uint64_t frame_count = 0;

  bool operator==(const WavHeader&) const = default;
};

// Errors: "open <path>: <system text>", "read <path>: <system text>", or "<path>: " followed
// by what is wrong ("not a RIFF/WAVE file", "no fmt chunk", "no data chunk", "unsupported
// WAV format tag 0x0055", ...).
Result<WavHeader> read_wav_header(const std::filesystem::path& path);

}  // namespace daw::audio_graph
