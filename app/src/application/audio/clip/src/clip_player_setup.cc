#include "korvanel/audio/clip/clip_player_setup.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "daw/core/saturating.h"

namespace korvanel::audio::clip {
namespace {

using daw::audio_graph::ClipGainPoint;

// Samples between the two ends of a span on the timeline; 0 when the end does not lie after
// the start.
std::uint64_t span_samples(const daw::TempoMap& tempo_map, const project::BeatSpan& span,
                           std::uint32_t playback_rate) {
  return daw::saturating_sub(tempo_map.quarters_to_samples(span.to_beat, playback_rate),
                             tempo_map.quarters_to_samples(span.from_beat, playback_rate));
}

}  // namespace

std::uint8_t fade_curve_code(project::FadeCurve curve) {
  switch (curve) {
    case project::FadeCurve::linear:
      return daw::audio_graph::kFadeCurveLinear;
    case project::FadeCurve::equal_power:
      return daw::audio_graph::kFadeCurveEqualPower;
    case project::FadeCurve::exponential:
      return daw::audio_graph::kFadeCurveExponential;
  }
  return daw::audio_graph::kFadeCurveLinear;
}

std::vector<ClipGainPoint> clip_gain_points(const project::AudioClip& clip,
                                            const daw::TempoMap& tempo_map,
                                            std::uint32_t playback_rate) {
  if (!clip.gain_envelope) return {};
  const std::uint64_t clip_start = tempo_map.quarters_to_samples(clip.start_beat, playback_rate);
  std::vector<ClipGainPoint> points;
  points.reserve(clip.gain_envelope->size());
  for (const project::AudioClipGainPoint& point : *clip.gain_envelope) {
    // Points before the clip start act as points at the start.
    const double beat = clip.start_beat + std::max(point.beat, 0.0);
    const std::uint64_t sample = tempo_map.quarters_to_samples(beat, playback_rate);
    const double factor = std::pow(10.0, static_cast<double>(point.gain_db) / 20.0);
    points.push_back({daw::saturating_sub(sample, clip_start), static_cast<float>(factor)});
  }
  std::stable_sort(
      points.begin(), points.end(),
      [](const ClipGainPoint& a, const ClipGainPoint& b) { return a.offset < b.offset; });
  // Keep only the last point of each position: the envelope jumps to it there.
  std::vector<ClipGainPoint> kept;
  kept.reserve(points.size());
  for (const ClipGainPoint& point : points) {
    if (!kept.empty() && kept.back().offset == point.offset) {
      kept.back() = point;
    } else {
      kept.push_back(point);
    }
  }
  return kept;
}

ClipPlayerSetup make_clip_player_setup(const project::AudioClip& clip,
                                      daw::audio_graph::PcmBuffer pcm,
                                      const daw::TempoMap& tempo_map, std::uint32_t playback_rate,
                                      const project::ClipCrossfades& crossfades) {
  ClipPlayerSetup setup;
  setup.gain_points = clip_gain_points(clip, tempo_map, playback_rate);
  setup.name = clip.id;
  setup.source_rate = pcm.source_sample_rate;
  setup.pcm = std::move(pcm);
  setup.start_beat = clip.start_beat;
  setup.length_beats = clip.length_beats;
  setup.timeline_start = tempo_map.quarters_to_samples(clip.start_beat, playback_rate);
  setup.timeline_length = span_samples(
      tempo_map, {clip.start_beat, clip.start_beat + clip.length_beats}, playback_rate);
  setup.source_offset = clip.source_offset_samples;
  setup.warp = clip.warp ? &*clip.warp : nullptr;
  setup.playback_rate = playback_rate;
  setup.gain_db = clip.gain_db;

  const project::ClipFade fade_in = project::clip_fade_in(clip, setup.timeline_length);
  setup.fade_in = fade_in.samples;
  setup.fade_in_curve = fade_curve_code(fade_in.curve);
  const project::ClipFade fade_out = project::clip_fade_out(clip, setup.timeline_length);
  setup.fade_out = fade_out.samples;
  setup.fade_out_curve = fade_curve_code(fade_out.curve);
  // A crossfade replaces the clip's own fade on its side.
  if (crossfades.fade_in != nullptr) {
    setup.fade_in = span_samples(tempo_map, project::crossfade_in_span(clip, *crossfades.fade_in),
                                 playback_rate);
    setup.fade_in_curve = fade_curve_code(crossfades.fade_in->curve);
  }
  if (crossfades.fade_out != nullptr) {
    setup.fade_out = span_samples(
        tempo_map, project::crossfade_out_span(clip, *crossfades.fade_out), playback_rate);
    setup.fade_out_curve = fade_curve_code(crossfades.fade_out->curve);
  }
  return setup;
}

}  // namespace korvanel::audio::clip
