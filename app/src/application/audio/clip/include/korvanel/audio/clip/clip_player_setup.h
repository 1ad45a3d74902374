#pragma once

// Everything the clip player compile needs of one audio clip, in samples at the rate the clip
// plays at. Live clip registration and offline mixdown both fill it from the clip record, the
// clip's decoded audio at the playback rate and the project tempo map of the moment.

#include <cstdint>
#include <string>
#include <vector>

#include "daw/audio_graph/clip_gain_shape.h"
#include "daw/audio_graph/pcm_source.h"
#include "daw/core/tempo_map.h"
#include "korvanel/project/audio_clip.h"
#include "korvanel/project/audio_clip_warp.h"
#include "korvanel/project/fade_curve.h"

namespace korvanel::audio::clip {

struct ClipPlayerSetup {
  // The gain envelope in frames from the clip start and linear factors, ascending.
  std::vector<daw::audio_graph::ClipGainPoint> gain_points;
  // The source's name: the clip's id.
  std::string name;
  // The clip's audio, already at the playback rate.
  daw::audio_graph::PcmBuffer pcm;
  double start_beat = 0.0;
  double length_beats = 0.0;
  // The clip's start sample and its length in samples (0 when its end is not after its start).
  std::uint64_t timeline_start = 0;
  std::uint64_t timeline_length = 0;
  // The frame of the audio that plays at the clip start.
  std::int64_t source_offset = 0;
  // Fade lengths in samples; 0 is no fade.
  std::uint64_t fade_in = 0;
  std::uint64_t fade_out = 0;
  // Borrowed from the clip record, which must outlive the compile; null without a warp.
  const project::AudioClipWarp* warp = nullptr;
  // The audio file's own rate, as decoded.
  std::uint32_t source_rate = 0;
  // The engine's rate live, the render's rate offline.
  std::uint32_t playback_rate = 0;
  float gain_db = 0.0f;
  std::uint8_t fade_in_curve = daw::audio_graph::kFadeCurveLinear;
  std::uint8_t fade_out_curve = daw::audio_graph::kFadeCurveLinear;
};

std::uint8_t fade_curve_code(project::FadeCurve curve);

// The clip's gain envelope placed on samples: each point at the sample of its beat (negative
// beats count as the clip start) less the clip's start sample, never before 0, with the
// factor 10^(dB / 20). Ordered by position; of points at one position the last in the list
// wins. An absent envelope gives no points.
std::vector<daw::audio_graph::ClipGainPoint> clip_gain_points(const project::AudioClip& clip,
                                                              const daw::TempoMap& tempo_map,
                                                              std::uint32_t playback_rate);

// The player inputs of one clip. The clip's own fades are cut to its length in samples; a crossfade
// given for a side replaces the clip's own fade on that side (offline render), live
// registration passes none. The result borrows clip.warp.
ClipPlayerSetup make_clip_player_setup(const project::AudioClip& clip,
                                      daw::audio_graph::PcmBuffer pcm,
                                      const daw::TempoMap& tempo_map, std::uint32_t playback_rate,
                                      const project::ClipCrossfades& crossfades = {});

}  // namespace korvanel::audio::clip
