#pragma once

// A whole audio file as interleaved stereo floats, shared by reference count. The samples
// never change after the buffer is built, so any thread (the audio thread included) may
// read them without a lock; copying a buffer adds a reference, it never copies samples.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace daw::audio_graph {

// Frees the samples of a buffer once its last reference is gone. The audio thread never
// drops the last reference: sources it displaces go back through the reclaim ring.
void release_pcm_buffer(const std::vector<float>* samples);

struct PcmBuffer {
  // Interleaved left, right, left, ... at the requested target rate when a conversion was
  // asked for and needed, else at the file's own rate.
  std::shared_ptr<const std::vector<float>> samples;
  std::uint64_t frame_count = 0;
  // The rate decoding reported for the file, also when `samples` were converted.
  std::uint32_t source_sample_rate = 0;
  std::uint16_t channels = 2;
  // The channel count of the file itself; `samples` hold stereo whatever it is.
  std::uint16_t source_channels = 2;

  // Takes ownership of `interleaved` (stereo); frame_count is its length / 2.
  static PcmBuffer from_samples(std::vector<float> interleaved, std::uint32_t source_sample_rate,
                                std::uint16_t channels, std::uint16_t source_channels = 2);

  // The frames actually stored: frame_count, but never more than `samples` holds.
  std::uint64_t stored_frames() const {
    return samples ? std::min<std::uint64_t>(frame_count, samples->size() / 2) : 0;
  }

  // Writes frame start + k to destination[2k] and destination[2k + 1] for k in
  // 0 .. count / 2 − 1: the stored pair inside the buffer, two zeros outside it. A trailing
  // odd float of `count` is left as it was. Takes no lock and allocates nothing.
  void read_stereo(std::int64_t start, float* destination, std::size_t count) const;
};

}  // namespace daw::audio_graph
