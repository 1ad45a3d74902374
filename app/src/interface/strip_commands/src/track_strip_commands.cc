/*
 * Implements the eight track strip commands. The gain, pan, mute and solo bodies each fill one
 * field of TrackStripValues and queue the resulting by-key commands in order. The trim, send,
 * send-trim and folder bodies build their single command directly. Send and send-trim commands
 * resolve the track's send target first, and for a "midi" track they answer success without
 * submitting anything.
 */
#include "korvanel/interface/strip_commands/track_strip_commands.h"

#include <utility>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/mixer/mixer_parts.h"
#include "korvanel/interface/strip_commands/strip_builders.h"

namespace korvanel::interface::strip_commands {
namespace {

namespace cmd = runtime::cmd;

// In order; the first refusal is the answer and the earlier commands stay queued.
daw::Status submit_in_order(AudioEngineState& audio, AudioCommands commands) {
  // Stops at the first refused submission and returns it. Commands already sent are not withdrawn.
  for (runtime::AudioCommand& command : commands) {
    if (auto sent = audio.send_audio_command(std::move(command)); !sent) return sent;
  }
  return {};
}

daw::Status submit_strip_value(const std::string& track_id, const TrackStripValues& values,
                               AudioEngineState& audio) {
  return submit_in_order(audio, track_strip_commands(track_id, values));
}

// The view points into the caller's string, which lives until the body returns.
std::optional<std::string_view> kind_view(const std::optional<std::string>& kind) {
  if (!kind) return std::nullopt;
  return std::string_view(*kind);
}

}  // namespace

daw::Status set_track_pan_body(std::string track_id, float pan, AudioEngineState& audio) {
  // Only pan is set, so exactly one command is built and submitted.
  return submit_strip_value(track_id, {.pan = pan}, audio);
}

daw::Status set_track_gain_body(std::string track_id, float gain_db, AudioEngineState& audio) {
  return submit_strip_value(track_id, {.gain_db = gain_db}, audio);
}

daw::Status set_track_mute_body(std::string track_id, bool mute, AudioEngineState& audio) {
  return submit_strip_value(track_id, {.mute = mute}, audio);
}

daw::Status set_track_solo_body(std::string track_id, bool solo, AudioEngineState& audio) {
  return submit_strip_value(track_id, {.solo = solo}, audio);
}

daw::Status set_track_gain_trim_body(std::string track_id, float trim_db, AudioEngineState& audio) {
  // The gain trim goes out in decibels as given and by key, unlike the send trim below, which is
  // converted to a linear level.
  return audio.send_audio_command(
      cmd::SetGainTrimByKey{trim_db, 0, daw::mixer::make_shared_text(track_id)});
}

daw::Status set_track_send_body(std::string track_id, std::optional<std::string> track_kind,
                                std::vector<protocol::TrackSendInput> sends,
                                AudioEngineState& audio) {
  // The trims go back to unity.
  const auto target = send_target_node(track_id, kind_view(track_kind));
  // For a "midi" track there is no target, and the answer is success with nothing sent.
  if (!target) return {};
  return audio.send_audio_command(node_sends_command(*target, to_mixer_sends(sends)));
}

daw::Status set_track_send_trim_body(std::string track_id, std::optional<std::string> track_kind,
                                     std::uint8_t return_index, float trim_db,
                                     AudioEngineState& audio) {
  const auto target = send_target_node(track_id, kind_view(track_kind));
  if (!target) return {};
  // The trim is converted, so -6 dB becomes about 0.501 and anything above about +12.04 dB is
  // limited to 4.
  return audio.send_audio_command(
      cmd::SetSendTrim{return_index, db_to_linear_level(trim_db), *target});
}

daw::Status set_track_folder_bus_body(std::string track_id,
                                      std::optional<std::uint8_t> folder_index,
                                      AudioEngineState& audio) {
  // With no folder index, the track's output goes to the master.
  return audio.send_audio_command(
      node_output_command(daw::audio_graph::track_input_node_id(track_id), folder_index));
}

}  // namespace korvanel::interface::strip_commands
