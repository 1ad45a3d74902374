#pragma once

// The one writer of WAV files: 32-bit float samples, interleaved, little-endian, behind the
// 68-byte WAVE_FORMAT_EXTENSIBLE header (format tag 0xFFFE, 40-byte fmt chunk, valid bits
// 32, the lowest `channels` bits of the channel mask set, IEEE float sub-format). Takes,
// reversed clips, mixdowns, stems and bounces all go through it.
//
// Samples stream to the file as they come; the two sizes in the header stay 0 until
// finalize() patches them, so a file cut short by a crash is still recognisably a WAV. A
// writer dropped without finalize() finalizes itself (errors ignored): a partly written file
// still gets its header completed.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "daw/core/expected.h"

namespace daw::audio_graph {

inline constexpr std::uint32_t kFloatWavHeaderBytes = 68;
// The RIFF size (file size less 8) is 32 bits: the header's 60 counted bytes plus the data
// must fit, and the data is whole 4-byte samples.
inline constexpr std::uint64_t kMaxFloatWavDataBytes = (0xFFFF'FFFFull - 60) / 4 * 4;

enum class WavCreateMode : std::uint8_t {
  replace,    // an existing file is truncated and rewritten
  exclusive,  // an existing file is an error ("File exists"); nothing is touched
};

class FloatWavWriter {
 public:
  // Creates the file and writes the header. `channels` 0 counts as 1. Fails with the
  // system's text ("Permission denied", "File exists", ...); callers add the path.
  static Result<FloatWavWriter> create(const std::filesystem::path& path, std::uint16_t channels,
                                       std::uint32_t sample_rate,
                                       WavCreateMode mode = WavCreateMode::replace);

  FloatWavWriter(FloatWavWriter&& other) noexcept;
  FloatWavWriter& operator=(FloatWavWriter&& other) noexcept;
  FloatWavWriter(const FloatWavWriter&) = delete;
  FloatWavWriter& operator=(const FloatWavWriter&) = delete;
  ~FloatWavWriter();

  // Appends interleaved samples. A call that would take the data past
  // kMaxFloatWavDataBytes writes none of its samples and fails; so does any call after a
  // failed write or after finalize(). Other failures carry the system's text.
  Status write(std::span<const float> samples);

  // Writes what is buffered, patches both sizes, syncs the file to disk and closes it. The
  // sizes (of the samples that reached the file) are written in every case; then an earlier
  // failed write, or a sample count that is not a whole number of frames, fails. A second
  // call does nothing and succeeds.
  Status finalize();

  std::uint16_t channels() const;
  std::uint32_t sample_rate() const;
  // Samples accepted so far (buffered or on disk), and whole frames of them.
  std::uint64_t samples_written() const;
  std::uint64_t frames_written() const;

 private:
  struct State;
  explicit FloatWavWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The 68 header bytes for `data_bytes` of samples (the form the writer patches in at the end).
std::array<std::uint8_t, kFloatWavHeaderBytes> float_wav_header(std::uint16_t channels,
                                                                std::uint32_t sample_rate,
                                                                std::uint32_t data_bytes);

// Writes all of `samples` as one file: create, write, finalize.
Status write_float_wav_file(const std::filesystem::path& path, std::uint16_t channels,
                            std::uint32_t sample_rate, std::span<const float> samples,
                            WavCreateMode mode = WavCreateMode::replace);

}  // namespace daw::audio_graph
