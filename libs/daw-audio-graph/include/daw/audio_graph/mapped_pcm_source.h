#pragma once

// An audio clip whose source position follows a SourceTimeMap (warped clips, clips that
// follow the project tempo), played through a time stretcher so that a rate other than 1
// changes the speed but not the pitch. The map is consulted only when the source relocks
// (first render, a jump, a loop back); between relocks the source position advances by
// exactly what the stretch runtime consumed. Built off the audio thread; rendered on it
// without locking or allocating.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daw/audio_api/mixer_source.h"
#include "daw/audio_graph/clip_gain_shape.h"
#include "daw/audio_graph/clip_stretch_runtime.h"
#include "daw/audio_graph/pcm_source.h"
#include "daw/audio_graph/source_time_map.h"

namespace daw::audio_graph {

class MappedPcmSource final : public MixerSource {
 public:
  // The stretcher's output of one sub-block; longer blocks are rendered in several.
  static constexpr std::uint64_t kOutScratchFrames = 8192;

  // Allocates the output scratch and asks the stretcher for its lead at each segment's rate
  // (a library stretcher measures it). `pcm` is already at the playback rate; a runtime
  // whose max_block is 0 is a broken invariant.
  MappedPcmSource(SourceTimeMap time_map, ClipStretchRuntime runtime, ClipGainShape gain_shape,
                  PcmBuffer pcm, std::string name);

  // Off the audio thread, before the source is handed over: relocks at the clip's start now,
  // so that playback entering the clip there (its first render) needs no relock in the
  // callback. A first render anywhere else relocks as usual.
  void prepare_clip_start();

  // Adds the clip's part of the block into `stereo_out`. The sample rate is not needed: the
  // map and `pcm` are both at the timeline's rate.
  void render_at(std::uint64_t sample_position, std::uint32_t sample_rate,
                 std::span<float> stereo_out) override;
  bool is_silent_in(std::uint64_t start, std::uint64_t frames) const override;
  std::string_view name() const override { return name_; }
  SourceRef as_any() override { return SourceRef::of(this); }
  bool follows_transport() const override { return true; }

  const SourceTimeMap& time_map() const { return time_map_; }
  const ClipGainShape& gain_shape() const { return gain_shape_; }
  const PcmBuffer& pcm() const { return pcm_; }
  const ClipStretchRuntime& runtime() const { return runtime_; }
  // Where the clip's part of the last render that touched it ended.
  std::optional<std::uint64_t> last_end() const { return last_end_; }
  // The source frame the stretcher is fed next (ahead of what it plays by its lead).
  std::int64_t source_cursor() const { return source_cursor_; }

  // May be called on the audio thread between blocks: the previous shape goes back to the
  // caller, which frees it off the audio thread.
  void swap_gain_shape(ClipGainShape& gain_shape) noexcept;

 private:
  // Restarts the stretcher so that the first frame it plays is the map's source position
  // for timeline sample t: the pre-roll ends the stretcher's lead at the segment's rate past
  // that position.
  void relock(std::uint64_t t);

  SourceTimeMap time_map_;
  ClipStretchRuntime runtime_;
  ClipGainShape gain_shape_;
  PcmBuffer pcm_;
  std::string name_;
  std::vector<float> out_scratch_;
  // The stretcher's pre-roll and lead at each segment's rate, by segment index.
  std::vector<StretchLead> leads_;
  std::optional<std::uint64_t> last_end_;
  bool prepared_ = false;  // relocked at the clip's start, nothing rendered since
  std::int64_t source_cursor_ = 0;
};

}  // namespace daw::audio_graph
