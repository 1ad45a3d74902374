#pragma once

// Where in its source audio a time-mapped clip plays: a piecewise-linear map from timeline
// samples to source frames. Each segment covers [timeline_start, timeline_end) and plays
// source frame source_start + rate × (t − timeline_start) at timeline sample t. Maps are
// built off the audio thread and checked once by validate(); everything after that only
// reads them, the audio thread included.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "daw/core/expected.h"

namespace daw::audio_graph {

struct SourceTimeSegment {
  // Timeline samples at the playback rate; the end is exclusive.
  std::uint64_t timeline_start = 0;
  std::uint64_t timeline_end = 0;
  // The (fractional) source frame that plays at timeline_start.
  double source_start = 0.0;
  // Source frames per timeline sample.
  double rate = 1.0;

  // The fractional source frame at timeline sample t, on this segment's line (extended
  // beyond its ends).
  double source_position_at(std::uint64_t t) const;

  bool operator==(const SourceTimeSegment&) const = default;
};

// Why a list of segments is not a map. The first failing check decides.
enum class SourceTimeMapError : std::uint8_t {
  Empty = 0,          // no segment at all
  InvalidRange = 1,   // timeline_start >= timeline_end
  NonFinite = 2,      // source_start not finite, or rate not finite or not positive
  NotContiguous = 3,  // a segment does not start where the one before ended
};

std::string_view source_time_map_error_name(SourceTimeMapError error);

class SourceTimeMap {
 public:
  // Checks the segments in order (range, then finiteness, then contiguity) and keeps them.
  static Expected<SourceTimeMap, SourceTimeMapError> validate(
      std::vector<SourceTimeSegment> segments);

  std::span<const SourceTimeSegment> segments() const { return segments_; }

  // First timeline sample of the clip and the sample after its last one.
  std::uint64_t clip_start() const { return segments_.front().timeline_start; }
  std::uint64_t clip_end() const { return segments_.back().timeline_end; }

  // The last segment starting at or before t (binary search); segment 0 when t lies before
  // the clip. Allocates nothing.
  std::size_t segment_index_at(std::uint64_t t) const;
  const SourceTimeSegment& segment_at(std::uint64_t t) const {
    return segments_[segment_index_at(t)];
  }

  // The fractional source frame at timeline sample t, from the segment that holds t
  // (extrapolated from segment 0 before the clip, from the last one after it).
  double source_position_at(std::uint64_t t) const { return segment_at(t).source_position_at(t); }

  bool operator==(const SourceTimeMap&) const = default;

 private:
  explicit SourceTimeMap(std::vector<SourceTimeSegment> segments)
      : segments_(std::move(segments)) {}

  // Never empty.
  std::vector<SourceTimeSegment> segments_;
};

}  // namespace daw::audio_graph
