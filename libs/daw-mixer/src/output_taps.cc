/*
 * Parses a numeric suffix from text, keeps a fixed-capacity sample block that can be mixed into
 * another buffer, and builds the tap types.
 */
#include "daw/mixer/output_taps.h"

#include <algorithm>
#include <charconv>

namespace daw::mixer {

std::uint8_t parse_trailing_index(std::string_view text) noexcept {
  std::size_t start = text.size();
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  const auto digits = text.substr(start);
  if (digits.empty()) return 0;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || value > 255) return 0;
  return static_cast<std::uint8_t>(value);
}

void OutputTapBuffer::store(std::span<const float> samples) noexcept {
  const std::size_t count = std::min(samples.size(), samples_.size());
  std::copy_n(samples.begin(), count, samples_.begin());
  // Truncated to capacity; add_into mixes only these samples.
  available_ = count;
}

void OutputTapBuffer::add_into(std::span<float> output) const noexcept {
  const std::size_t count = std::min<std::size_t>(output.size(), available_);
  for (std::size_t i = 0; i < count; ++i) output[i] += samples_[i];
}

TrackOutputTap::TrackOutputTap(std::string upstream)
    : upstream_(std::move(upstream)), name_("TrackOutputTap(upstream=" + upstream_ + ")") {}

ReturnOutputTap::ReturnOutputTap(std::uint32_t index, std::string name)
    : name_(std::move(name)), index_(index) {}

}  // namespace daw::mixer
