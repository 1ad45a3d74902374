/*
 * Parses a warp element's two attribute texts into a warp marker. Both texts must parse whole as
 * finite numbers. The content time in seconds becomes a frame at the given sample rate, and the
 * marker gets a new id.
 */
#include "korvanel/item_steps/warp_marker_reader.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "daw/core/saturating.h"
#include "daw/core/uuid.h"

namespace korvanel::item_steps {

namespace {

// The whole text as one finite number; a leading '+' is allowed as in XML's double type.
std::optional<double> finite_number(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  std::string_view digits = *text;
  // Only '+' is stripped here, because from_chars accepts a leading '-' but not a '+'.
  if (digits.front() == '+') digits.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<project::AudioWarpMarker> read_warp_marker(
    std::uint32_t sample_rate, std::optional<std::string_view> time,
    std::optional<std::string_view> content_time) {
  const std::optional<double> beat = finite_number(time);
  const std::optional<double> seconds = finite_number(content_time);
  if (!beat || !seconds) return std::nullopt;
  // Negative seconds clamp to frame 0. For example, 1.5 s at 48000 Hz rounds to frame 72000.
  const double frame = std::round(static_cast<double>(sample_rate) * std::max(*seconds, 0.0));
  return project::AudioWarpMarker{daw::new_uuid_v4(), daw::saturating_cast<std::uint64_t>(frame),
                                  *beat};
}

}  // namespace korvanel::item_steps
