#include "daw/audio_graph/mapped_pcm_source.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "daw/core/fatal.h"
#include "daw/core/saturating.h"
#include "daw/core/thread_role.h"

namespace daw::audio_graph {

namespace {

constexpr std::size_t kStereo = TimeStretcher::kChannels;

}  // namespace

MappedPcmSource::MappedPcmSource(SourceTimeMap time_map, ClipStretchRuntime runtime,
                                 ClipGainShape gain_shape, PcmBuffer pcm, std::string name)
    : time_map_(std::move(time_map)),
      runtime_(std::move(runtime)),
      gain_shape_(std::move(gain_shape)),
      pcm_(std::move(pcm)),
      name_(std::move(name)),
      out_scratch_(kOutScratchFrames * kStereo, 0.0F) {
  expect_off_audio_thread("build a mapped clip source");
  if (runtime_.max_block() == 0) fatal("mapped clip source: stretch runtime with no block");
  // The pre-roll is fed from the runtime's scratch, which caps it.
  for (const SourceTimeSegment& segment : time_map_.segments()) {
    leads_.push_back(runtime_.stretcher().lead_at(ClipStretchRuntime::clamp_rate(segment.rate),
                                                  runtime_.scratch_frames()));
  }
}

void MappedPcmSource::swap_gain_shape(ClipGainShape& gain_shape) noexcept {
  std::swap(gain_shape_, gain_shape);
}

bool MappedPcmSource::is_silent_in(std::uint64_t start, std::uint64_t frames) const {
  if (frames == 0) return true;
  const std::uint64_t end = saturating_add(start, frames);
  return end <= time_map_.clip_start() || start >= time_map_.clip_end();
}

void MappedPcmSource::relock(std::uint64_t t) {
  TimeStretcher& stretcher = runtime_.stretcher();
  stretcher.reset();
  runtime_.clear_input_carry();

  // Half away from zero; NaN becomes 0 and out-of-range values the nearest end.
  const std::size_t index = time_map_.segment_index_at(t);
  const SourceTimeSegment& segment = time_map_.segments()[index];
  const std::int64_t src = saturating_cast<std::int64_t>(std::round(segment.source_position_at(t)));
  const double speed = ClipStretchRuntime::clamp_rate(segment.rate);

  // What the stretcher plays first after a seek trails the end of its pre-roll by its lead:
  // the pre-roll ends that far past src, so that the first frame heard is src's, as for an
  // unwarped clip. The pre-roll is the one the lead was found with; it is at least the input
  // latency long and covers the lead where the runtime's scratch allows, so that the output
  // queued is all made from the clip.
  const StretchLead& lead = leads_[index];
  const std::int64_t fed_end = saturating_add(src, lead.lead);
  if (lead.pre_roll > 0) {
    const std::span<float> input = runtime_.scratch().first(lead.pre_roll * kStereo);
    pcm_.read_stereo(saturating_sub(fed_end, static_cast<std::int64_t>(lead.pre_roll)),
                     input.data(), input.size());
    stretcher.seek(input, speed);
  }
  source_cursor_ = fed_end;
}

void MappedPcmSource::prepare_clip_start() {
  expect_off_audio_thread("prepare a mapped clip source");
  relock(time_map_.clip_start());
  prepared_ = true;
}

void MappedPcmSource::render_at(std::uint64_t sample_position, std::uint32_t /*sample_rate*/,
                                std::span<float> stereo_out) {
  const std::uint64_t t0 = sample_position;
  const std::uint64_t clip_start = time_map_.clip_start();
  const std::uint64_t clip_end = time_map_.clip_end();
  const std::uint64_t block_end = saturating_add<std::uint64_t>(t0, stereo_out.size() / 2);
  if (block_end <= clip_start || t0 >= clip_end) return;
  const std::uint64_t active_start = std::max(t0, clip_start);
  const std::uint64_t active_end = std::min(block_end, clip_end);

  const bool continues = last_end_.has_value() ? *last_end_ == active_start
                                               : prepared_ && active_start == clip_start;
  if (!continues) relock(active_start);
  prepared_ = false;

  // Never more than the output scratch holds, nor more than one runtime call produces.
  const std::uint64_t chunk = std::min(kOutScratchFrames, runtime_.max_block());
  const std::span<const SourceTimeSegment> segments = time_map_.segments();

  std::uint64_t i = active_start;
  std::size_t segment = time_map_.segment_index_at(i);
  while (i < active_end) {
    // Sub-blocks advance monotonically, so the next segment is found by stepping on.
    while (segment + 1 < segments.size() && segments[segment + 1].timeline_start <= i) {
      ++segment;
    }
    const SourceTimeSegment& s = segments[segment];
    const std::uint64_t piece_end =
        std::min({std::max(s.timeline_end, i + 1), active_end, saturating_add(i, chunk)});
    const std::uint64_t n = piece_end - i;

    const std::span<float> rendered = std::span<float>(out_scratch_).first(n * kStereo);
    const std::uint64_t consumed = runtime_.process_block(s.rate, rendered, pcm_, source_cursor_);
    // consumed never exceeds the runtime's scratch, far below the signed range.
    source_cursor_ = saturating_add(source_cursor_, static_cast<std::int64_t>(consumed));

    gain_shape_.add_scaled(rendered, stereo_out.data() + (i - t0) * kStereo, i, clip_start,
                           clip_end);
    i = piece_end;
  }
  last_end_ = active_end;
}

}  // namespace daw::audio_graph
