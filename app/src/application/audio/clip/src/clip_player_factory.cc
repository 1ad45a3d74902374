#include "korvanel/audio/clip/clip_player_factory.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "daw/audio_graph/clip_gain_shape.h"
#include "daw/audio_graph/clip_stretch_runtime.h"
#include "daw/audio_graph/mapped_pcm_source.h"
#include "daw/audio_graph/rubberband_stretcher.h"
#include "daw/audio_graph/soundtouch_stretcher.h"
#include "daw/audio_graph/source_time_map.h"
#include "daw/audio_graph/timeline_pcm_source.h"
#include "daw/core/saturating.h"
#include "korvanel/audio/clip/source_time_compiler.h"
#include "korvanel/project/audio_clip.h"

namespace korvanel::audio::clip {
namespace {

using daw::audio_graph::ClipGainShape;
using daw::audio_graph::ClipStretchRuntime;
using daw::audio_graph::StretchConfig;
using daw::audio_graph::StretchQuality;

// Fades never reach past the clip's span.
ClipGainShape gain_shape(ClipPlayerSetup& setup, std::uint64_t span_length) {
  ClipGainShape shape;
  shape.gain_points = std::move(setup.gain_points);
  shape.fade_in_frames = std::min(setup.fade_in, span_length);
  shape.fade_out_frames = std::min(setup.fade_out, span_length);
  shape.gain = project::clip_gain_factor(setup.gain_db);
  shape.fade_in_curve = setup.fade_in_curve;
  shape.fade_out_curve = setup.fade_out_curve;
  return shape;
}

std::unique_ptr<daw::MixerSource> mapped_player(ClipPlayerSetup& setup,
                                                daw::audio_graph::SourceTimeMap map,
                                                bool high_quality,
                                                const StretcherFactory& make_stretcher) {
  const std::uint64_t span_length = daw::saturating_sub(map.clip_end(), map.clip_start());
  ClipGainShape shape = gain_shape(setup, span_length);
  const StretchConfig config = StretchConfig::for_quality(
      high_quality ? StretchQuality::Offline : StretchQuality::Live, setup.playback_rate);
  ClipStretchRuntime runtime(make_stretcher(config), ClipStretchRuntime::kDefaultMaxBlock);
  auto source = std::make_unique<daw::audio_graph::MappedPcmSource>(
      std::move(map), std::move(runtime), std::move(shape), std::move(setup.pcm),
      std::move(setup.name));
  // Clips that start together would otherwise all relock in one callback.
  source->prepare_clip_start();
  return source;
}

std::unique_ptr<daw::MixerSource> timeline_player(ClipPlayerSetup& setup) {
  const daw::audio_graph::ClipPlacement placement{
      setup.timeline_start, daw::saturating_add(setup.timeline_start, setup.timeline_length),
      setup.source_offset};
  ClipGainShape shape = gain_shape(setup, setup.timeline_length);
  return std::make_unique<daw::audio_graph::TimelinePcmSource>(
      std::move(setup.name), std::move(setup.pcm), placement, std::move(shape));
}

}  // namespace

std::unique_ptr<daw::audio_graph::TimeStretcher> make_default_stretcher(
    const StretchConfig& config) {
  if (config.quality == StretchQuality::Offline) {
    return std::make_unique<daw::audio_graph::RubberBandStretcher>(config);
  }
  return std::make_unique<daw::audio_graph::SoundTouchStretcher>(config);
}

std::unique_ptr<daw::MixerSource> compile_clip_player(ClipPlayerSetup setup,
                                                      const daw::TempoMap& tempo_map,
                                                      bool high_quality,
                                                      const StretcherFactory& make_stretcher) {
  const WarpPlacement placement{setup.start_beat, setup.length_beats, setup.source_offset,
                                setup.source_rate, setup.playback_rate};
  std::optional<daw::audio_graph::SourceTimeMap> map =
      compile_source_time_map(setup.warp, placement, tempo_map);
  if (map) return mapped_player(setup, std::move(*map), high_quality, make_stretcher);
  return timeline_player(setup);
}

}  // namespace korvanel::audio::clip
