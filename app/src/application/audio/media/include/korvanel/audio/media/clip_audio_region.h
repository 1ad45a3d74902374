#pragma once

// The frames of a decoded file that an audio clip plays, and the waveform and level
// measurements the clip commands take over them. Samples are interleaved stereo floats,
// read in place.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvanel::audio::media {

// The most buckets one peaks request may ask for: a reply of 2 x 1,048,576 floats already
// outgrows any waveform a screen can show.
inline constexpr std::uint32_t kMaxPeakBuckets = 1'048'576;

struct ClipRegion {
  // max(offset, 0) and the length asked for, before either is limited to the file.
  std::uint64_t requested_start = 0;
  std::optional<std::uint64_t> requested_length;
  // The region inside the file.
  std::uint64_t start = 0;
  std::uint64_t count = 0;
  // Frames of the clip that lie before the file (a negative offset).
  std::uint64_t lead_in = 0;
  bool operator==(const ClipRegion&) const = default;
};

// The used region of a clip whose source offset is `source_offset` frames and whose length
// is `length` frames (none: to the end), over a file of `file_frames` frames. A negative
// offset starts the region at the file's first frame and shortens it by the frames before.
ClipRegion clip_used_region(std::uint64_t file_frames, std::int64_t source_offset,
                            std::optional<std::uint64_t> length);

// Minimum and maximum of `bucket_count` buckets (0 counts as 1) over the frames
// [start, start + count), interleaved: 2 x buckets values. A frame's value is the one of its
// two samples with the larger magnitude (the left on a tie, the right when either is NaN);
// both ends start at 0 and NaN moves neither. `count` must lie within the samples.
std::vector<float> peak_buckets(std::span<const float> samples, std::uint64_t start,
                                std::uint64_t count, std::uint32_t bucket_count);

// The largest magnitude of any sample of the frames [start, start + count), from 0; NaN is
// passed over.
float peak_level(std::span<const float> samples, std::uint64_t start, std::uint64_t count);

}  // namespace korvanel::audio::media
