#pragma once

// Bars against quarters. Bars count from 0; each time-signature point sets the meter from its
// bar onward. Built once, then an immutable value that every owner copies.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace daw {

struct TimeSignaturePoint {
  std::string id;
  std::uint32_t bar = 0;
  std::uint32_t numerator = 4;
  std::uint32_t denominator = 4;

  bool operator==(const TimeSignaturePoint&) const = default;
};

// Quarters in one bar of the point's meter; 4 when either term is 0 (such a point stays in
// the map and the process context reports it).
double quarters_per_bar(const TimeSignaturePoint& point);

struct BarPosition {
  std::uint32_t bar = 0;
  double position = 0.0;  // in beats of the signature's note value, 0 <= position < numerator

  bool operator==(const BarPosition&) const = default;
};

struct TimeSignature {
  std::uint32_t numerator = 4;
  std::uint32_t denominator = 4;

  bool operator==(const TimeSignature&) const = default;
};

std::vector<TimeSignaturePoint> normalize_time_signature_points(
    std::span<const TimeSignaturePoint> points, std::uint32_t default_numerator,
    std::uint32_t default_denominator);

class TimeSignatureMap {
 public:
  // The defaults are used only when no point is given (a 0 becomes 1).
  TimeSignatureMap(std::span<const TimeSignaturePoint> points, std::uint32_t default_numerator,
                   std::uint32_t default_denominator);
  static TimeSignatureMap constant(std::uint32_t numerator, std::uint32_t denominator);

  double bar_start_quarters(std::uint32_t bar) const;
  BarPosition bar_at_quarters(double quarters) const;
  TimeSignature signature_at_bar(std::uint32_t bar) const;

  // The normalized points (ids empty) and the quarters from bar 0 to each point's bar.
  const std::vector<TimeSignaturePoint>& points() const { return points_; }
  const std::vector<double>& cumulative_quarters() const { return cumulative_quarters_; }

  bool operator==(const TimeSignatureMap&) const = default;

 private:
  std::size_t point_at_bar(std::uint32_t bar) const;

  std::vector<TimeSignaturePoint> points_;  // never empty, first at bar 0
  std::vector<double> cumulative_quarters_;
};

}  // namespace daw
