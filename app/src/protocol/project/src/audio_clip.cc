#include "korvanel/project/audio_clip.h"

#include <algorithm>
#include <cmath>

#include "daw/core/json/compiled_codec_definition.h"

namespace korvanel::project {
namespace {

// 2^-23: below this a gain in decibels is a rounding residue of 0.
constexpr float kUnityGainBelowDb = 1.1920929e-7f;

ClipFade settle_fade(const std::optional<std::uint32_t>& samples,
                     const std::optional<FadeCurve>& curve, std::uint64_t clip_length_samples) {
  const std::uint64_t length = std::min<std::uint64_t>(samples.value_or(0), clip_length_samples);
  return {static_cast<std::uint32_t>(length), curve.value_or(FadeCurve::linear)};
}

// The beats of the clip a crossfade covers: never more than the clip itself.
double covered_beats(const AudioClip& clip, const AudioClipCrossfade& crossfade) {
  return std::min(crossfade.length_beats, clip.length_beats);
}

}  // namespace

float clip_gain_factor(float gain_db) {
  // A gain that is not a number plays at unity rather than poisoning the mix.
  if (!(std::fabs(gain_db) >= kUnityGainBelowDb)) return 1.0f;
  // In single precision, as the clip players compute it, so both give the same factor.
  return std::pow(10.0f, gain_db / 20.0f);
}

ClipFade clip_fade_in(const AudioClip& clip, std::uint64_t clip_length_samples) {
  return settle_fade(clip.fade_in_samples, clip.fade_in_curve, clip_length_samples);
}

ClipFade clip_fade_out(const AudioClip& clip, std::uint64_t clip_length_samples) {
  return settle_fade(clip.fade_out_samples, clip.fade_out_curve, clip_length_samples);
}

bool crossfade_applies(const AudioClipCrossfade& crossfade) {
  return std::isfinite(crossfade.length_beats) && crossfade.length_beats > 0.0;
}

ClipCrossfades find_clip_crossfades(std::span<const AudioClipCrossfade> crossfades,
                                    std::string_view clip_id) {
  ClipCrossfades found;
  for (const AudioClipCrossfade& crossfade : crossfades) {
    if (!crossfade_applies(crossfade)) continue;
    if (found.fade_in == nullptr && crossfade.right_clip_id == clip_id) found.fade_in = &crossfade;
    if (found.fade_out == nullptr && crossfade.left_clip_id == clip_id) {
      found.fade_out = &crossfade;
    }
    if (found.fade_in != nullptr && found.fade_out != nullptr) break;
  }
  return found;
}

BeatSpan crossfade_in_span(const AudioClip& clip, const AudioClipCrossfade& crossfade) {
  return {clip.start_beat, clip.start_beat + covered_beats(clip, crossfade)};
}

BeatSpan crossfade_out_span(const AudioClip& clip, const AudioClipCrossfade& crossfade) {
  const double end_beat = clip.start_beat + clip.length_beats;
  return {end_beat - covered_beats(clip, crossfade), end_beat};
}

}  // namespace korvanel::project

template struct daw::json::CompiledCodec<korvanel::project::AudioClip>;
