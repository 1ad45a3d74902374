#include "korvanel/interface/strip_commands/track_strip_commands.h"

#include <utility>

#include "daw/mixer/mixer_parts.h"
#include "korvanel/interface/strip_commands/strip_builders.h"

namespace korvanel::interface::strip_commands {
namespace {

namespace cmd = runtime::cmd;

// In order; the first refusal is the answer and the earlier commands stay queued.
daw::Status submit_in_order(AudioEngineState& audio, AudioCommands commands) {
  for (runtime::AudioCommand& command : commands) {
    if (auto sent = audio.send_audio_command(std::move(command)); !sent) return sent;
  }
  return {};
}

daw::Status submit_strip_value(const std::string& track_id, const TrackStripValues& values,
                               AudioEngineState& audio, PluginInstanceMap& instances) {
  return submit_in_order(audio, track_strip_commands(track_id, values, audio, instances));
}

std::optional<std::string_view> kind_view(const std::optional<std::string>& kind) {
  if (!kind) return std::nullopt;
  return std::string_view(*kind);
}

// The nodes a track's sends go to, by the kind and the registered test.
std::vector<std::uint64_t> send_targets(const std::string& track_id,
                                        const std::optional<std::string>& track_kind,
                                        AudioEngineState& audio, PluginInstanceMap& instances) {
  const std::vector<std::uint64_t> nodes = collect_track_node_ids(track_id, audio, instances);
  return select_send_target_nodes(track_id, kind_view(track_kind),
                                  audio.source_registry().resolve_track_node_id(track_id), nodes);
}

}  // namespace

daw::Status set_track_pan_body(std::string track_id, float pan, AudioEngineState& audio,
                               PluginInstanceMap& instances) {
  return submit_strip_value(track_id, {.pan = pan}, audio, instances);
}

daw::Status set_track_gain_body(std::string track_id, float gain_db, AudioEngineState& audio,
                                PluginInstanceMap& instances) {
  return submit_strip_value(track_id, {.gain_db = gain_db}, audio, instances);
}

daw::Status set_track_mute_body(std::string track_id, bool mute, AudioEngineState& audio,
                                PluginInstanceMap& instances) {
  return submit_strip_value(track_id, {.mute = mute}, audio, instances);
}

daw::Status set_track_solo_body(std::string track_id, bool solo, AudioEngineState& audio,
                                PluginInstanceMap& instances) {
  return submit_strip_value(track_id, {.solo = solo}, audio, instances);
}

daw::Status set_track_gain_trim_body(std::string track_id, float trim_db, AudioEngineState& audio,
                                     PluginInstanceMap& instances) {
  AudioCommands commands;
  if (audio.source_registry().resolve_track_node_id(track_id)) {
    commands.emplace_back(cmd::SetGainTrimByKey{trim_db, 0, daw::mixer::make_shared_text(track_id)});
  } else {
    for (const std::uint64_t node : collect_track_node_ids(track_id, audio, instances)) {
      commands.emplace_back(cmd::SetGainTrim{trim_db, 0, node});
    }
  }
  return submit_in_order(audio, std::move(commands));
}

daw::Status set_track_send_body(std::string track_id, std::optional<std::string> track_kind,
                                std::vector<protocol::TrackSendInput> sends,
                                AudioEngineState& audio, PluginInstanceMap& instances) {
  // Every target gets its own copy; the trims go back to unity.
  const daw::mixer::SendList converted = to_mixer_sends(sends);
  AudioCommands commands;
  for (const std::uint64_t node : send_targets(track_id, track_kind, audio, instances)) {
    commands.push_back(node_sends_command(node, converted));
  }
  return submit_in_order(audio, std::move(commands));
}

daw::Status set_track_send_trim_body(std::string track_id, std::optional<std::string> track_kind,
                                     std::uint8_t return_index, float trim_db,
                                     AudioEngineState& audio, PluginInstanceMap& instances) {
  const float trim = db_to_linear_level(trim_db);
  AudioCommands commands;
  for (const std::uint64_t node : send_targets(track_id, track_kind, audio, instances)) {
    commands.emplace_back(cmd::SetSendTrim{return_index, trim, node});
  }
  return submit_in_order(audio, std::move(commands));
}

daw::Status set_track_folder_bus_body(std::string track_id, std::optional<std::uint8_t> folder_index,
                                      AudioEngineState& audio, PluginInstanceMap& instances) {
  // Node by node even for a registered track: an output is not a strip value of the key.
  AudioCommands commands;
  for (const std::uint64_t node : collect_track_node_ids(track_id, audio, instances)) {
    commands.push_back(node_output_command(node, folder_index));
  }
  return submit_in_order(audio, std::move(commands));
}

}  // namespace korvanel::interface::strip_commands
