/*
 * Turns one mirror change into audio commands and waits for the engine's reply.
 * mirror_strip_push_commands gathers the strip builders' command lists into one list in a fixed
 * order and stops at the first builder failure. apply_mirror_change_to_runtime submits that list
 * as a single cmd::Batch. mirror_runtime_apply_job maps each receive status of the runtime-patch
 * reply to a Status.
 */
#include "korvanel/interface/mirror_commands/mirror_runtime_apply.h"

#include <string>
#include <utility>

#include "daw/audio_graph/mixer_node_ids.h"

namespace korvanel::interface::mirror_commands {
namespace {

namespace cmd = runtime::cmd;
using strip_commands::AudioCommands;

std::vector<protocol::TrackSendInput> send_inputs(const std::vector<mirror::StripSend>& sends) {
  std::vector<protocol::TrackSendInput> inputs;
  inputs.reserve(sends.size());
  for (const mirror::StripSend& send : sends) {
    inputs.push_back({send.return_index, send.gain_db, send.post_fader});
  }
  return inputs;
}

// Appends only on success. On failure the commands already in `out` remain, but every caller then
// returns the error and drops `out`.
daw::Status append(AudioCommands& out, daw::Result<AudioCommands> commands) {
  if (!commands) return daw::fail(std::move(commands).error());
  for (runtime::AudioCommand& command : *commands)
    out.push_back(std::move(command));
  return {};
}

// Overload for builders that return their commands directly, with no failure to report.
void append(AudioCommands& out, AudioCommands commands) {
  for (runtime::AudioCommand& command : commands)
    out.push_back(std::move(command));
}

}  // namespace

daw::Status mirror_runtime_apply_job(runtime::ReplyReceiver<runtime::EngineReply>& receiver,
                                     std::chrono::nanoseconds limit) {
  runtime::Received<runtime::EngineReply> received = receiver.receive_for(limit);
  switch (received.status) {
    case runtime::ReceiveStatus::Value:
      // The engine's own answer, success or failure, is returned unchanged.
      return std::move(*received.value);
    case runtime::ReceiveStatus::Disconnected:
      return daw::fail(std::string(kEngineDisconnectedBeforeMirrorApply));
    // An empty receive is reported as a time-out, the same as the limit passing.
    case runtime::ReceiveStatus::Empty:
    case runtime::ReceiveStatus::TimedOut:
      break;
  }
  return daw::fail(std::string(kMirrorRuntimeApplyTimedOut));
}

float master_gain_factor(float gain_db) {
  return strip_commands::db_to_linear_level(gain_db);
}

daw::Result<AudioCommands> mirror_strip_push_commands(
    const std::optional<mirror::MirrorMixerProjection>& projection,
    const std::optional<mirror::MasterStripUpdate>& master,
    const std::vector<mirror::TrackStripUpdate>& tracks) {
  AudioCommands out;
  // Only the fields the update sets produce commands; an absent gain or mute leaves the master as
  // it is.
  if (master && master->gain_db)
    out.emplace_back(cmd::SetMasterGain{master_gain_factor(*master->gain_db)});
  if (master && master->mute) {
    out.emplace_back(cmd::SetMute{*master->mute, daw::audio_graph::kMasterNodeId});
  }
  for (const mirror::TrackStripUpdate& track : tracks) {
    append(out, strip_commands::track_strip_commands(
                    track.track_id, {track.gain_db, track.pan, track.mute, track.solo}));
  }
  if (!projection) return out;
  // A removed slot is reset to 0 dB, centre pan, unmuted and no sends. The resets come before the
  // live strips in the list, so if an index appears in both, the live settings come later.
  for (const std::uint8_t index : projection->removed_return_indices) {
    if (auto s =
            append(out, strip_commands::return_bus_strip_commands(index, 0.0f, 0.0f, false, {}));
        !s) {
      return daw::fail(std::move(s).error());
    }
  }
  for (const std::uint8_t index : projection->removed_folder_indices) {
    // The folder reset has no parent (false with index 0), 0 dB, centre pan, not muted, not soloed
    // and no sends.
    if (auto s = append(out, strip_commands::folder_bus_strip_commands(index, false, 0, 0.0f, 0.0f,
                                                                       false, false, {}));
        !s) {
      return daw::fail(std::move(s).error());
    }
  }
  for (const mirror::ReturnBusStrip& strip : projection->return_strips) {
    if (auto s = append(out, strip_commands::return_bus_strip_commands(
                                 strip.return_index, strip.gain_db, strip.pan, strip.mute,
                                 send_inputs(strip.sends)));
        !s) {
      return daw::fail(std::move(s).error());
    }
  }
  for (const mirror::FolderBusStrip& strip : projection->folder_strips) {
    if (auto s = append(out, strip_commands::folder_bus_strip_commands(
                                 strip.folder_index, strip.parent_folder_index.has_value(),
                                 strip.parent_folder_index.value_or(0), strip.gain_db, strip.pan,
                                 strip.mute, strip.solo, send_inputs(strip.sends)));
        !s) {
      return daw::fail(std::move(s).error());
    }
  }
  for (const mirror::TrackRoute& route : projection->track_routes) {
    // An absent send list is passed as nullopt rather than an empty span. The span views `sends`,
    // which lives until the call returns.
    std::optional<std::vector<protocol::TrackSendInput>> sends;
    if (route.sends) sends = send_inputs(*route.sends);
    append(out, strip_commands::track_routing_commands(
                    route.track_id, route.track_kind, route.folder_index,
                    sends ? std::optional<std::span<const protocol::TrackSendInput>>(*sends)
                          : std::nullopt));
  }
  return out;
}

daw::Status apply_mirror_change_to_runtime(
    const std::optional<mirror::MirrorMixerProjection>& projection,
    const std::optional<mirror::MasterStripUpdate>& master,
    const std::vector<mirror::TrackStripUpdate>& tracks, runtime::AudioEngineState& audio) {
  auto commands = mirror_strip_push_commands(projection, master, tracks);
  if (!commands) return daw::fail(std::move(commands).error());
  // Nothing to push, for example a master update with neither field set, no tracks and no
  // projection, succeeds without reaching the audio engine.
  if (commands->empty()) return {};
  return audio.send_audio_command(cmd::Batch{std::move(commands).value()});
}

}  // namespace korvanel::interface::mirror_commands
