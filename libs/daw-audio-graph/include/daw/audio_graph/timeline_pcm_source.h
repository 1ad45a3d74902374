#pragma once

// An audio clip fixed on the timeline, played without time-stretching: timeline sample
// clip_start plays source frame source_offset and every later sample of the clip the next
// frame. The source keeps no playing state, so any block renders at any position in any
// order. Built off the audio thread; rendered on it without locking or allocating.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "daw/audio_api/mixer_source.h"
#include "daw/audio_graph/clip_gain_shape.h"
#include "daw/audio_graph/pcm_source.h"

namespace daw::audio_graph {

// Where a clip sits: timeline samples at the playback rate, the end exclusive.
struct ClipPlacement {
  std::uint64_t clip_start = 0;
  std::uint64_t clip_end = 0;
  // The source frame that plays at clip_start; a negative offset delays the audio.
  std::int64_t source_offset = 0;

  bool operator==(const ClipPlacement&) const = default;
};

class TimelinePcmSource final : public MixerSource {
 public:
  // `pcm` is already at the playback rate.
  TimelinePcmSource(std::string name, PcmBuffer pcm, ClipPlacement placement,
                    ClipGainShape gain_shape);

  // Adds the clip's frames inside the block into `stereo_out`; frames outside the clip or
  // outside the samples add nothing. The sample rate is not needed: `pcm` already plays at
  // the timeline's rate.
  void render_at(std::uint64_t sample_position, std::uint32_t sample_rate,
                 std::span<float> stereo_out) override;
  bool is_silent_in(std::uint64_t start, std::uint64_t frames) const override;
  std::string_view name() const override { return name_; }
  SourceRef as_any() override { return SourceRef::of(this); }
  bool follows_transport() const override { return true; }

  const ClipPlacement& placement() const { return placement_; }
  const ClipGainShape& gain_shape() const { return gain_shape_; }
  const PcmBuffer& pcm() const { return pcm_; }

  // Both may be called on the audio thread between blocks: neither allocates nor frees.
  // The gain shape is exchanged, so the previous one goes back to the caller, which frees
  // it off the audio thread.
  void set_placement(const ClipPlacement& placement) { placement_ = placement; }
  void swap_gain_shape(ClipGainShape& gain_shape) noexcept;

 private:
  std::string name_;
  PcmBuffer pcm_;
  ClipPlacement placement_;
  ClipGainShape gain_shape_;
};

}  // namespace daw::audio_graph
