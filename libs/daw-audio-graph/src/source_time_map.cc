#include "daw/audio_graph/source_time_map.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace daw::audio_graph {

std::string_view source_time_map_error_name(SourceTimeMapError error) {
  switch (error) {
    case SourceTimeMapError::Empty:
      return "empty";
    case SourceTimeMapError::InvalidRange:
      return "invalid range";
    case SourceTimeMapError::NonFinite:
      return "non-finite";
    case SourceTimeMapError::NotContiguous:
      return "not contiguous";
  }
  return "unknown";
}

Expected<SourceTimeMap, SourceTimeMapError> SourceTimeMap::validate(
    std::vector<SourceTimeSegment> segments) {
  if (segments.empty()) return Unexpected(SourceTimeMapError::Empty);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const SourceTimeSegment& segment = segments[i];
    if (segment.timeline_start >= segment.timeline_end) {
      return Unexpected(SourceTimeMapError::InvalidRange);
    }
    // !(rate > 0) also catches NaN.
    if (!std::isfinite(segment.source_start) || !std::isfinite(segment.rate) ||
        !(segment.rate > 0.0)) {
      return Unexpected(SourceTimeMapError::NonFinite);
    }
    if (i > 0 && segment.timeline_start != segments[i - 1].timeline_end) {
      return Unexpected(SourceTimeMapError::NotContiguous);
    }
  }
  return SourceTimeMap(std::move(segments));
}

std::size_t SourceTimeMap::segment_index_at(std::uint64_t t) const {
  const auto after = std::upper_bound(
      segments_.begin(), segments_.end(), t,
      [](std::uint64_t value, const SourceTimeSegment& s) { return value < s.timeline_start; });
  if (after == segments_.begin()) return 0;
  return static_cast<std::size_t>(after - segments_.begin()) - 1;
}

double SourceTimeSegment::source_position_at(std::uint64_t t) const {
  // The distance as a double without going through a wrapped unsigned difference.
  const double offset = t >= timeline_start ? static_cast<double>(t - timeline_start)
                                            : -static_cast<double>(timeline_start - t);
  return source_start + rate * offset;
}

}  // namespace daw::audio_graph
