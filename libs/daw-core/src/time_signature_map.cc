#include "daw/core/time_signature_map.h"

#include <algorithm>
#include <cmath>

#include "daw/core/saturating.h"
#include "point_lists.h"

namespace daw {

double quarters_per_bar(const TimeSignaturePoint& point) {
  if (point.numerator == 0 || point.denominator == 0) return 4.0;
  return static_cast<double>(point.numerator) * 4.0 / static_cast<double>(point.denominator);
}

std::vector<TimeSignaturePoint> normalize_time_signature_points(
    std::span<const TimeSignaturePoint> points, std::uint32_t default_numerator,
    std::uint32_t default_denominator) {
  std::vector<TimeSignaturePoint> result = detail::sort_keeping_last_at_each_position(
      std::vector<TimeSignaturePoint>(points.begin(), points.end()),
      [](const auto& a, const auto& b) { return a.bar < b.bar; });

  if (result.empty()) {
    return {TimeSignaturePoint{"timesig-anchor", 0, std::max<std::uint32_t>(default_numerator, 1),
                               std::max<std::uint32_t>(default_denominator, 1)}};
  }
  if (result.front().bar != 0) {
    const TimeSignaturePoint& first = result.front();
    result.insert(result.begin(), TimeSignaturePoint{"", 0, first.numerator, first.denominator});
  }

  detail::assign_unique_point_ids(result, points, "timesig-anchor");
  return result;
}

TimeSignatureMap::TimeSignatureMap(std::span<const TimeSignaturePoint> points,
                                   std::uint32_t default_numerator,
                                   std::uint32_t default_denominator)
    : points_(normalize_time_signature_points(points, default_numerator, default_denominator)) {
  cumulative_quarters_.reserve(points_.size());
  for (std::size_t i = 0; i < points_.size(); ++i) {
    points_[i].id.clear();
    if (i == 0) {
      cumulative_quarters_.push_back(0.0);
    } else {
      const auto& previous = points_[i - 1];
      cumulative_quarters_.push_back(cumulative_quarters_.back() +
                                     quarters_per_bar(previous) *
                                         static_cast<double>(points_[i].bar - previous.bar));
    }
  }
}

TimeSignatureMap TimeSignatureMap::constant(std::uint32_t numerator, std::uint32_t denominator) {
  return TimeSignatureMap({}, numerator, denominator);
}

std::size_t TimeSignatureMap::point_at_bar(std::uint32_t bar) const {
  const auto after = std::upper_bound(points_.begin(), points_.end(), bar,
                                      [](std::uint32_t b, const auto& p) { return b < p.bar; });
  return after == points_.begin() ? 0 : static_cast<std::size_t>(after - points_.begin()) - 1;
}

double TimeSignatureMap::bar_start_quarters(std::uint32_t bar) const {
  const std::size_t index = point_at_bar(bar);
  const auto& point = points_[index];
  return cumulative_quarters_[index] +
         static_cast<double>(bar - point.bar) * quarters_per_bar(point);
}

BarPosition TimeSignatureMap::bar_at_quarters(double quarters) const {
  const double x = std::isfinite(quarters) && quarters >= 0.0 ? quarters : 0.0;
  const auto after = std::upper_bound(cumulative_quarters_.begin(), cumulative_quarters_.end(), x);
  const std::size_t index =
      after == cumulative_quarters_.begin()
          ? 0
          : static_cast<std::size_t>(after - cumulative_quarters_.begin()) - 1;
  const auto& point = points_[index];
  const double per_bar = quarters_per_bar(point);
  const double bars = (x - cumulative_quarters_[index]) / per_bar;
  const double whole = std::floor(bars);
  const double bar = std::clamp(static_cast<double>(point.bar) + whole, 0.0, 4294967295.0);
  return BarPosition{saturating_cast<std::uint32_t>(bar),
                     (bars - whole) * per_bar * static_cast<double>(point.denominator) * 0.25};
}

TimeSignature TimeSignatureMap::signature_at_bar(std::uint32_t bar) const {
  const auto& point = points_[point_at_bar(bar)];
  return TimeSignature{point.numerator, point.denominator};
}

}  // namespace daw
