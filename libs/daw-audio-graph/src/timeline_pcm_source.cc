#include "daw/audio_graph/timeline_pcm_source.h"

#include <algorithm>
#include <utility>

#include "daw/core/saturating.h"

namespace daw::audio_graph {

namespace {

// |value| as an unsigned number, also for the most negative value.
std::uint64_t magnitude(std::int64_t value) {
  return value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1
                   : static_cast<std::uint64_t>(value);
}

}  // namespace

TimelinePcmSource::TimelinePcmSource(std::string name, PcmBuffer pcm, ClipPlacement placement,
                                     ClipGainShape gain_shape)
    : name_(std::move(name)),
      pcm_(std::move(pcm)),
      placement_(placement),
      gain_shape_(std::move(gain_shape)) {}

void TimelinePcmSource::swap_gain_shape(ClipGainShape& gain_shape) noexcept {
  std::swap(gain_shape_, gain_shape);
}

bool TimelinePcmSource::is_silent_in(std::uint64_t start, std::uint64_t frames) const {
  if (frames == 0) return true;
  const std::uint64_t end = saturating_add(start, frames);
  return end <= placement_.clip_start || start >= placement_.clip_end;
}

void TimelinePcmSource::render_at(std::uint64_t sample_position, std::uint32_t /*sample_rate*/,
                                  std::span<float> stereo_out) {
  const std::uint64_t t0 = sample_position;
  const std::uint64_t block_end = saturating_add<std::uint64_t>(t0, stereo_out.size() / 2);
  const std::uint64_t clip_start = placement_.clip_start;
  const std::uint64_t clip_end = placement_.clip_end;
  if (clip_start >= block_end || t0 >= clip_end) return;
  std::uint64_t begin = std::max(t0, clip_start);
  std::uint64_t end = std::min(clip_end, block_end);

  // Source frame k = source_offset + (i − clip_start) plays at timeline sample i. Rather
  // than testing k per frame, narrow [begin, end) to the samples whose k lies in [0, F):
  // k grows with i, so that range is contiguous.
  const std::uint64_t frames = pcm_.stored_frames();
  const std::int64_t offset = placement_.source_offset;
  const std::uint64_t offset_size = magnitude(offset);
  if (offset < 0) {
    begin = std::max(begin, saturating_add(clip_start, offset_size));
    // Timeline samples that still have a source frame: |offset| + F after clip_start.
    end = std::min(end, saturating_add(clip_start, saturating_add(offset_size, frames)));
  } else {
    if (offset_size >= frames) return;
    end = std::min(end, saturating_add(clip_start, frames - offset_size));
  }
  if (begin >= end) return;

  const std::uint64_t into_clip = begin - clip_start;
  const std::uint64_t k0 = offset < 0 ? into_clip - offset_size : into_clip + offset_size;
  const std::span<const float> source(pcm_.samples->data() + 2 * k0, 2 * (end - begin));
  gain_shape_.add_scaled(source, stereo_out.data() + 2 * (begin - t0), begin, clip_start, clip_end);
}

}  // namespace daw::audio_graph
