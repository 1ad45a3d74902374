#pragma once

// An audio clip on a track's timeline and the crossfades that join two clips of one track.
// The reader checks no relation between fields: lengths may be 0 or negative, fades longer
// than the clip, and a crossfade may name clips that do not exist or do not overlap.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/json/compiled_codec.h"
#include "daw/core/json/record.h"
#include "korvanel/project/audio_clip_warp.h"
#include "korvanel/project/audio_file_ref.h"
#include "korvanel/project/audio_gain_envelope.h"
#include "korvanel/project/fade_curve.h"

namespace korvanel::project {

struct AudioClip {
  std::string id;
  double start_beat = 0.0;
  double length_beats = 0.0;
  AudioFileRef audio_file;
  // The frame (at the playback rate) that sounds at the clip start; negative delays the audio.
  std::int64_t source_offset_samples = 0;
  float gain_db = 0.0f;
  // Fade lengths in samples at the playback rate; absent means no fade.
  std::optional<std::uint32_t> fade_in_samples;
  std::optional<std::uint32_t> fade_out_samples;
  // Absent curves count as linear.
  std::optional<FadeCurve> fade_in_curve;
  std::optional<FadeCurve> fade_out_curve;
  // An empty envelope stays distinct from an absent one.
  std::optional<std::vector<AudioClipGainPoint>> gain_envelope;
  std::optional<AudioClipWarp> warp;
  std::optional<std::string> name;
  // Clips lying in a take lane are not heard in an offline render.
  std::optional<std::string> take_lane_id;
  bool operator==(const AudioClip&) const = default;
};

// Offset and gain are always written; everything after them only when present.
constexpr auto json_record(AudioClip*) {
  using daw::json::field;
  return daw::json::record<AudioClip>(
      "AudioClip", field("id", &AudioClip::id), field("startBeat", &AudioClip::start_beat),
      field("lengthBeats", &AudioClip::length_beats), field("audioFile", &AudioClip::audio_file),
      field("sourceOffsetSamples", &AudioClip::source_offset_samples).or_default(),
      field("gainDb", &AudioClip::gain_db).or_default(),
      field("fadeInSamples", &AudioClip::fade_in_samples).or_default().skip_if_none(),
      field("fadeOutSamples", &AudioClip::fade_out_samples).or_default().skip_if_none(),
      field("fadeInCurve", &AudioClip::fade_in_curve).or_default().skip_if_none(),
      field("fadeOutCurve", &AudioClip::fade_out_curve).or_default().skip_if_none(),
      field("gainEnvelope", &AudioClip::gain_envelope).or_default().skip_if_none(),
      field("warp", &AudioClip::warp).or_default().skip_if_none(),
      field("name", &AudioClip::name).or_default().skip_if_none(),
      field("takeLaneId", &AudioClip::take_lane_id).or_default().skip_if_none());
}

}  // namespace korvanel::project

// Compiled once, in audio_clip.cc, not in every unit that reads or writes the record.
template <>
struct daw::json::Codec<korvanel::project::AudioClip>
    : daw::json::CompiledCodec<korvanel::project::AudioClip> {};
extern template struct daw::json::CompiledCodec<korvanel::project::AudioClip>;

namespace korvanel::project {

struct AudioClipCrossfade {
  std::string id;
  // The earlier clip, whose end fades out.
  std::string left_clip_id;
  // The later clip, whose start fades in.
  std::string right_clip_id;
  double length_beats = 0.0;
  FadeCurve curve = FadeCurve::linear;
  bool operator==(const AudioClipCrossfade&) const = default;
};

// The curve is always written, "linear" included, and may not be null.
constexpr auto json_record(AudioClipCrossfade*) {
  using daw::json::field;
  return daw::json::record<AudioClipCrossfade>(
      "AudioClipCrossfade", field("id", &AudioClipCrossfade::id),
      field("leftClipId", &AudioClipCrossfade::left_clip_id),
      field("rightClipId", &AudioClipCrossfade::right_clip_id),
      field("lengthBeats", &AudioClipCrossfade::length_beats),
      field("curve", &AudioClipCrossfade::curve).or_default());
}

// The linear factor of the clip's own gain: exactly 1 for gains within 2^-23 dB of 0, so that
// a value that only lost precision on its way through the page plays at unity.
float clip_gain_factor(float gain_db);

// The clip's fade lengths and curves with their absent values settled (0 samples, linear).
// Lengths are cut to the clip's length in samples, which the caller knows from the tempo map.
struct ClipFade {
  std::uint32_t samples = 0;
  FadeCurve curve = FadeCurve::linear;
  bool operator==(const ClipFade&) const = default;
};
ClipFade clip_fade_in(const AudioClip& clip, std::uint64_t clip_length_samples);
ClipFade clip_fade_out(const AudioClip& clip, std::uint64_t clip_length_samples);

// True when the crossfade changes any fade: its length is finite and above 0.
bool crossfade_applies(const AudioClipCrossfade& crossfade);

// The crossfades that shape one clip, taken from its own track entry's list: the first usable
// one naming the clip as its right clip gives the fade-in, the first naming it as its left
// clip the fade-out. On a side with a crossfade the clip's own fade is not used.
struct ClipCrossfades {
  const AudioClipCrossfade* fade_in = nullptr;
  const AudioClipCrossfade* fade_out = nullptr;
};
ClipCrossfades find_clip_crossfades(std::span<const AudioClipCrossfade> crossfades,
                                    std::string_view clip_id);

// The beats a crossfade covers inside the clip (the shorter of the two lengths), from the
// clip start for a fade-in or up to the clip end for a fade-out. The clip player converts
// both ends through the tempo map.
struct BeatSpan {
  double from_beat = 0.0;
  double to_beat = 0.0;
  bool operator==(const BeatSpan&) const = default;
};
BeatSpan crossfade_in_span(const AudioClip& clip, const AudioClipCrossfade& crossfade);
BeatSpan crossfade_out_span(const AudioClip& clip, const AudioClipCrossfade& crossfade);

}  // namespace korvanel::project
