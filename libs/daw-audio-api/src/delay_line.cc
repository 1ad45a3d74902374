#include "daw/audio_api/delay_line.h"

#include <algorithm>

namespace daw {

void DelayLine::delay(std::span<float> buffer, std::uint32_t frames) noexcept {
  const std::size_t length = ring.size();
  if (length < 3) return;
  const std::size_t d = std::min<std::size_t>(2 * static_cast<std::size_t>(frames), length - 2);
  if (d == 0 || buffer.empty()) return;
  std::size_t write = static_cast<std::size_t>(write_index % length);
  for (float& sample : buffer) {
    const float out = filled >= d ? ring[(write + length - d) % length] : 0.0f;
    filled = std::min<std::uint64_t>(filled + 1, length);
    ring[write] = sample;
    write = write + 1 == length ? 0 : write + 1;
    sample = out;
  }
  write_index = write;
}

void DelayLine::feed(std::span<const float> buffer) noexcept {
  const std::size_t length = ring.size();
  if (length < 3 || buffer.empty()) return;
  std::size_t write = static_cast<std::size_t>(write_index % length);
  // Fed every block by every plug-in slot with latency, so it copies in at most two runs.
  std::span<const float> heard = buffer;
  if (heard.size() > length) {
    // Only the last ring's worth stays; the write point moves as if every sample went in.
    write = (write + heard.size() - length) % length;
    heard = heard.last(length);
  }
  const std::size_t first = std::min(heard.size(), length - write);
  std::copy_n(heard.begin(), first, ring.begin() + static_cast<std::ptrdiff_t>(write));
  std::copy(heard.begin() + static_cast<std::ptrdiff_t>(first), heard.end(), ring.begin());
  write = (write + heard.size()) % length;
  filled = std::min<std::uint64_t>(filled + buffer.size(), length);
  write_index = write;
}

void DelayLine::silence_pending(std::uint64_t samples) noexcept {
  const std::size_t length = ring.size();
  if (length == 0) return;
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(samples, length));
  std::size_t index = static_cast<std::size_t>(write_index % length);
  for (std::size_t i = 0; i < count; ++i) {
    index = index == 0 ? length - 1 : index - 1;
    ring[index] = 0.0f;
  }
}

}  // namespace daw
