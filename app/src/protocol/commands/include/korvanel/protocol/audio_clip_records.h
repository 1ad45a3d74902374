#pragma once

// The records with which the page hands audio clips to the engine's clip player: a whole
// registration, a new shape (gain, fades, crossfades, envelope) and a new placement of a
// registered clip, and the payload of the event that reports a registration failing after
// its command had answered. The project mirror builds the two update records itself.
//
// Positions are in quarters together with the tempo that turns them into samples at the
// engine's rate. Optional fields may also be left off the end of the array form; the array
// then still needs every required field, so a short array fails at the first required index
// it lacks (for a registration: 0 to 4, then 18), whatever its length.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/json/reply.h"
#include "korvanel/protocol/track_send_input.h"
#include "korvanel/project/audio_clip_warp.h"
#include "korvanel/project/audio_file_ref.h"
#include "korvanel/project/audio_gain_envelope.h"
#include "korvanel/project/fade_curve.h"
#include "korvanel/project/tempo_records.h"

namespace korvanel::protocol {

inline constexpr std::string_view kAudioClipRegisterErrorEvent = "audio:clip-register-error";

// Argument `input` of register_audio_clip.
struct RegisterAudioClipInput {
  std::string clip_id;
  std::string track_id;
  project::AudioFileRef audio_file;
  double start_beat = 0.0;
  double length_beats = 0.0;
  // Signed: a negative offset delays the audio.
  std::int64_t source_offset_samples = 0;
  float gain_db = 0.0f;
  std::optional<std::uint32_t> fade_in_samples;
  std::optional<std::uint32_t> fade_out_samples;
  std::optional<project::FadeCurve> fade_in_curve;   // none: linear
  std::optional<project::FadeCurve> fade_out_curve;  // none: linear
  std::optional<std::vector<project::AudioClipGainPoint>> gain_envelope;
  float track_gain_db = 0.0f;
  float track_pan = 0.0f;
  bool track_mute = false;
  bool track_solo = false;
  std::vector<TrackSendInput> track_sends;
  std::optional<std::uint8_t> folder_index;
  // The engine counts a tempo below 1 as 1.
  float bpm = 0.0f;
  std::vector<project::TempoPoint> tempo_map;
  // None before the project is first saved; "project" references cannot resolve then.
  std::optional<std::string> project_path;
  std::optional<project::AudioClipWarp> warp;
  // A crossfade length replaces the fade at its end when present.
  std::optional<double> crossfade_in_beats;
  std::optional<double> crossfade_out_beats;
  std::optional<project::FadeCurve> crossfade_in_curve;   // none: equalPower
  std::optional<project::FadeCurve> crossfade_out_curve;  // none: equalPower
  bool operator==(const RegisterAudioClipInput&) const = default;
};

// Defaults refuse null (only optional fields read null as none); every field after
// `lengthBeats` but `bpm` may be left off the array's end.
constexpr auto json_record(RegisterAudioClipInput*) {
  using daw::json::field;
  using R = RegisterAudioClipInput;
  return daw::json::record<R>(
      "RegisterAudioClipInput", field("clipId", &R::clip_id), field("trackId", &R::track_id),
      field("audioFile", &R::audio_file), field("startBeat", &R::start_beat),
      field("lengthBeats", &R::length_beats),
      field("sourceOffsetSamples", &R::source_offset_samples).or_default(),
      field("gainDb", &R::gain_db).or_default(),
      field("fadeInSamples", &R::fade_in_samples).or_default(),
      field("fadeOutSamples", &R::fade_out_samples).or_default(),
      field("fadeInCurve", &R::fade_in_curve).or_default(),
      field("fadeOutCurve", &R::fade_out_curve).or_default(),
      field("gainEnvelope", &R::gain_envelope).or_default(),
      field("trackGainDb", &R::track_gain_db).or_default(),
      field("trackPan", &R::track_pan).or_default(),
      field("trackMute", &R::track_mute).or_default(),
      field("trackSolo", &R::track_solo).or_default(),
      field("trackSends", &R::track_sends).or_default(),
      field("folderIndex", &R::folder_index).or_default(), field("bpm", &R::bpm),
      field("tempoMap", &R::tempo_map).or_default(),
      field("projectPath", &R::project_path).or_default(), field("warp", &R::warp).or_default(),
      field("crossfadeInBeats", &R::crossfade_in_beats).or_default(),
      field("crossfadeOutBeats", &R::crossfade_out_beats).or_default(),
      field("crossfadeInCurve", &R::crossfade_in_curve).or_default(),
      field("crossfadeOutCurve", &R::crossfade_out_curve).or_default());
}

// Argument `input` of update_audio_clip_shape. The window and tempo come again because fade,
// crossfade and envelope positions are placed relative to the clip's window.
struct UpdateAudioClipShapeInput {
  std::string clip_id;
  float gain_db = 0.0f;  // required here, unlike a registration
  std::optional<std::uint32_t> fade_in_samples;
  std::optional<std::uint32_t> fade_out_samples;
  std::optional<project::FadeCurve> fade_in_curve;
  std::optional<project::FadeCurve> fade_out_curve;
  std::optional<std::vector<project::AudioClipGainPoint>> gain_envelope;
  std::optional<double> crossfade_in_beats;
  std::optional<double> crossfade_out_beats;
  std::optional<project::FadeCurve> crossfade_in_curve;
  std::optional<project::FadeCurve> crossfade_out_curve;
  double start_beat = 0.0;
  double length_beats = 0.0;
  float bpm = 0.0f;
  std::vector<project::TempoPoint> tempo_map;
  bool operator==(const UpdateAudioClipShapeInput&) const = default;
};

constexpr auto json_record(UpdateAudioClipShapeInput*) {
  using daw::json::field;
  using S = UpdateAudioClipShapeInput;
  return daw::json::record<S>(
      "UpdateAudioClipShapeInput", field("clipId", &S::clip_id), field("gainDb", &S::gain_db),
      field("fadeInSamples", &S::fade_in_samples).or_default(),
      field("fadeOutSamples", &S::fade_out_samples).or_default(),
      field("fadeInCurve", &S::fade_in_curve).or_default(),
      field("fadeOutCurve", &S::fade_out_curve).or_default(),
      field("gainEnvelope", &S::gain_envelope).or_default(),
      field("crossfadeInBeats", &S::crossfade_in_beats).or_default(),
      field("crossfadeOutBeats", &S::crossfade_out_beats).or_default(),
      field("crossfadeInCurve", &S::crossfade_in_curve).or_default(),
      field("crossfadeOutCurve", &S::crossfade_out_curve).or_default(),
      field("startBeat", &S::start_beat), field("lengthBeats", &S::length_beats),
      field("bpm", &S::bpm), field("tempoMap", &S::tempo_map).or_default());
}

// Argument `input` of update_audio_clip_placement.
struct UpdateAudioClipPlacementInput {
  std::string clip_id;
  double start_beat = 0.0;
  double length_beats = 0.0;
  std::int64_t source_offset_samples = 0;
  float bpm = 0.0f;
  std::vector<project::TempoPoint> tempo_map;
  bool operator==(const UpdateAudioClipPlacementInput&) const = default;
};

constexpr auto json_record(UpdateAudioClipPlacementInput*) {
  using daw::json::field;
  using P = UpdateAudioClipPlacementInput;
  return daw::json::record<P>("UpdateAudioClipPlacementInput", field("clipId", &P::clip_id),
                              field("startBeat", &P::start_beat),
                              field("lengthBeats", &P::length_beats),
                              field("sourceOffsetSamples", &P::source_offset_samples).or_default(),
                              field("bpm", &P::bpm), field("tempoMap", &P::tempo_map).or_default());
}

// Payload of "audio:clip-register-error".
struct AudioClipRegisterError {
  std::string clip_id;
  std::string message;
  bool operator==(const AudioClipRegisterError&) const = default;
};

constexpr auto json_record(AudioClipRegisterError*) {
  using daw::json::field;
  return daw::json::record<AudioClipRegisterError>(
      "AudioClipRegisterError", field("clipId", &AudioClipRegisterError::clip_id),
      field("message", &AudioClipRegisterError::message));
}

daw::Result<daw::json::EventMessage> audio_clip_register_error_event(
    const AudioClipRegisterError& payload);

}  // namespace korvanel::protocol
