/*
 * Builds, from a project model, the argument records the page sends besides the project: the
 * runtime reset lists, one registration per audio clip with its track's strip, and a track's sends
 * keyed by return slot. Private helpers resolve a bus id to a return index or a folder position
 * and a track id to its track, each by a linear scan that takes the first match.
 */
#include "page_requests.h"

#include <optional>
#include <string>
#include <variant>

namespace korvanel::testing {
namespace {

// Takes the first return bus whose id matches and whose role is a return. The slot is the role's
// return_index, not the bus's position in the list.
std::optional<std::uint8_t> return_slot(const project::ProjectModel& project,
                                        const std::string& bus_id) {
  for (const project::BusTrack& bus : project.return_buses) {
    const auto* role = std::get_if<project::BusRoleReturn>(&bus.role);
    if (role != nullptr && bus.id == bus_id) return role->return_index;
  }
  return std::nullopt;
}

// The slot is the bus's position in folder_buses, so the third folder bus gives 2. No id, or an id
// that no folder bus has, gives nullopt.
std::optional<std::uint8_t> folder_slot(const project::ProjectModel& project,
                                        const std::optional<std::string>& bus_id) {
  if (!bus_id) return std::nullopt;
  for (std::size_t i = 0; i < project.folder_buses.size(); ++i) {
    if (project.folder_buses[i].id == *bus_id) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

const project::Track* find_track(const project::ProjectModel& project, std::string_view id) {
  for (const project::Track& track : project.tracks) {
    if (project::track_id(track) == id) return &track;
  }
  return nullptr;
}

}  // namespace

// Every track's id goes into track_ids in project order. Audio tracks also add their id and their
// gain, pan, mute and solo.
protocol::ProjectRuntimeResetArgs runtime_reset_args(const project::ProjectModel& project) {
  protocol::ProjectRuntimeResetArgs args;
  for (const project::Track& track : project.tracks) {
    args.track_ids.push_back(project::track_id(track));
    if (const auto* audio = std::get_if<project::AudioTrack>(&track)) {
      args.audio_track_ids.push_back(audio->id);
      args.audio_track_strips.push_back(
          {audio->id, audio->gain_db, audio->pan, audio->mute, audio->solo});
    }
  }
  return args;
}

std::vector<protocol::TrackSendInput> track_send_inputs(const project::ProjectModel& project,
                                                        std::string_view track_id) {
  std::vector<protocol::TrackSendInput> inputs;
  const project::Track* track = find_track(project, track_id);
  // An unknown track gives an empty list.
  if (track == nullptr) return inputs;
  // The visit works on whichever track alternative is held. A send whose target is not a return
  // bus is skipped.
  std::visit(
      [&](const auto& t) {
        for (const project::SendAmount& send : t.sends) {
          if (auto slot = return_slot(project, send.target_bus_id)) {
            inputs.push_back({*slot, send.gain_db, send.post_fader});
          }
        }
      },
      *track);
  return inputs;
}

std::vector<protocol::RegisterAudioClipInput> clip_registrations(
    const project::ProjectModel& project, std::string_view track_id) {
  std::vector<protocol::RegisterAudioClipInput> out;
  for (const project::Arrangement& arrangement : project.arrangements) {
    // Only the active arrangement is read, and an empty track_id matches every entry.
    if (arrangement.id != project.active_arrangement_id) continue;
    for (const auto& entry : arrangement.clips_by_track) {
      if (!track_id.empty() && entry->track_id != track_id) continue;
      // std::get_if on the null pointer of a missing track yields null too, so entries whose track
      // is missing or not audio are skipped.
      const auto* track =
          std::get_if<project::AudioTrack>(find_track(project, entry->track_id));
      if (track == nullptr) continue;
      for (const project::AudioClip& clip : entry->audio_clips) {
        protocol::RegisterAudioClipInput input;
        input.clip_id = clip.id;
        input.track_id = track->id;
        input.audio_file = clip.audio_file;
        input.start_beat = clip.start_beat;
        input.length_beats = clip.length_beats;
        input.source_offset_samples = clip.source_offset_samples;
        input.gain_db = clip.gain_db;
        input.track_gain_db = track->gain_db;
        input.track_pan = track->pan;
        input.track_mute = track->mute;
        input.track_solo = track->solo;
        input.track_sends = track_send_inputs(project, track->id);
        // output_bus_id wins over folder_bus_id, and the chosen id becomes a folder position. The
        // result is nullopt when it names no folder bus.
        input.folder_index =
            folder_slot(project, track->output_bus_id ? track->output_bus_id : track->folder_bus_id);
        input.bpm = project.bpm;
        input.tempo_map = project.tempo_map;
        out.push_back(std::move(input));
      }
    }
  }
  return out;
}

}  // namespace korvanel::testing
