#include "daw/audio_graph/pcm_source.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "daw/core/thread_role.h"

namespace daw::audio_graph {

void release_pcm_buffer(const std::vector<float>* samples) {
  // Freeing megabytes of samples can take the allocator's lock and return pages to the
  // system: a source's last reference is dropped off the audio thread.
  if (samples != nullptr) expect_off_audio_thread("free PCM buffer");
  delete samples;
}

PcmBuffer PcmBuffer::from_samples(std::vector<float> interleaved, std::uint32_t source_sample_rate,
                                  std::uint16_t channels, std::uint16_t source_channels) {
  PcmBuffer buffer;
  buffer.frame_count = interleaved.size() / 2;
  buffer.samples = std::shared_ptr<const std::vector<float>>(
      new std::vector<float>(std::move(interleaved)), release_pcm_buffer);
  buffer.source_sample_rate = source_sample_rate;
  buffer.channels = channels;
  buffer.source_channels = source_channels;
  return buffer;
}

void PcmBuffer::read_stereo(std::int64_t start, float* destination, std::size_t count) const {
  const std::uint64_t pairs = count / 2;
  std::uint64_t k = 0;
  // Frames before the buffer's start. -(start + 1) + 1 stays in range for the most
  // negative start.
  if (start < 0) {
    const std::uint64_t before = static_cast<std::uint64_t>(-(start + 1)) + 1;
    k = std::min(pairs, before);
    std::fill(destination, destination + 2 * k, 0.0f);
  }
  if (k == pairs) return;
  // Past the silent lead-in, if any, the next frame is frame 0.
  const std::uint64_t first = start < 0 ? 0 : static_cast<std::uint64_t>(start);
  const std::uint64_t stored = stored_frames();
  const std::uint64_t available = first < stored ? std::min(pairs - k, stored - first) : 0;
  if (available > 0) {
    std::memcpy(destination + 2 * k, samples->data() + 2 * first, available * 2 * sizeof(float));
    k += available;
  }
  std::fill(destination + 2 * k, destination + 2 * pairs, 0.0f);
}

}  // namespace daw::audio_graph
