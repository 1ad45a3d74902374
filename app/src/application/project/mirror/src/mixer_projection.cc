/*
 * Projects the mirror's mixer routing into fixed bus slots: return bus strips by return index,
 * folder bus strips by list position, and each track's route and sends. Without a change list, the
 * whole project is projected. With one, nothing is returned unless some change touches routing or
 * a bus list. In that case only the slots and tracks those changes selected are projected,
 * together with the slots whose bus went away. Projector builds id-to-slot maps from the committed
 * model once and resolves sends and parent folders through them.
 */
#include "korvanel/mirror/mixer_projection.h"

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/json/record.h"
#include "korvanel/project/bus_track.h"
#include "korvanel/project/folder_bus_track.h"
#include "korvanel/project/track.h"

namespace korvanel::mirror {

namespace {

using daw::audio_graph::kFixedBusSlots;
using project::BusTrack;
using project::FolderBusTrack;

constexpr bool is_routing_field(std::string_view name) {
  return name == "folderBusId" || name == "outputBusId" || name == "sends";
}

std::optional<std::uint8_t> return_index_of(const BusTrack& bus) {
  if (const auto* role = std::get_if<project::BusRoleReturn>(&bus.role)) return role->return_index;
  return std::nullopt;
}

// A side with no value reads as an empty list.
template <typename T>
std::span<const T> held_list(const DeltaValue<std::vector<T>>& side) {
  const std::vector<T>* list = side.held();
  return list == nullptr ? std::span<const T>{} : std::span<const T>(*list);
}

// What a batch touched: return slots by returnIndex, folder slots by position, tracks by id
// (with whether their sends were named).
struct Selection {
  // 256 bits cover every possible 8-bit return index, including ones past the fixed slots.
  std::bitset<256> returns;
  std::bitset<kFixedBusSlots> folders;
  // The value is true when some change to the track named its sends.
  std::unordered_map<std::string_view, bool> tracks;
};

class Projector {
 public:
  explicit Projector(const project::Project& project) : model_(project.model) {
    for (const BusTrack& bus : model_.return_buses) {
      // Only return-role buses enter the map, and a later bus with the same id overwrites the
      // earlier index.
      if (const auto index = return_index_of(bus)) return_map_.insert_or_assign(bus.id, *index);
    }
    const std::size_t folders = std::min(model_.folder_buses.size(), kFixedBusSlots);
    for (std::size_t i = 0; i < folders; ++i) {
      // Only the first kFixedBusSlots folder buses get a slot, and for a repeated id the first
      // position is kept.
      folder_map_.try_emplace(model_.folder_buses[i].id, static_cast<std::uint8_t>(i));
    }
  }

  // Every strip and route the selection names, or everything without one.
  void project_into(MirrorMixerProjection& out, const Selection* selection) const {
    for (const BusTrack& bus : model_.return_buses) {
      const auto index = return_index_of(bus);
      // Returns without an index, or with one past the fixed slots, get no strip.
      if (!index || *index >= kFixedBusSlots) continue;
      if (selection != nullptr && !selection->returns.test(*index)) continue;
      out.return_strips.push_back({*index, bus.gain_db, bus.pan, bus.mute, sends(bus.sends)});
    }
    const std::size_t folders = std::min(model_.folder_buses.size(), kFixedBusSlots);
    for (std::size_t i = 0; i < folders; ++i) {
      if (selection != nullptr && !selection->folders.test(i)) continue;
      const FolderBusTrack& bus = model_.folder_buses[i];
      // A parent folder outside the slotted folders maps to no slot.
      out.folder_strips.push_back(
          {static_cast<std::uint8_t>(i),
           bus.parent_folder_id ? folder_slot(*bus.parent_folder_id) : std::nullopt, bus.gain_db,
           bus.pan, bus.mute, bus.solo, sends(bus.sends)});
    }
    // Route kinds are indexed by the alternative the track variant holds.
    constexpr auto kKinds = daw::json::tagged_declaration<project::Track>.variants;
    for (const project::Track& track : model_.tracks) {
      const std::string& id = project::track_id(track);
      bool with_sends = true;
      if (selection != nullptr) {
        const auto selected = selection->tracks.find(id);
        if (selected == selection->tracks.end()) continue;
        // A track selected without sends gets a route with no sends list.
        with_sends = selected->second;
      }
      std::visit(
          [&](const auto& t) {
            // The output bus, when there is one, is the only id looked up.
            const auto& bus = t.output_bus_id ? t.output_bus_id : t.folder_bus_id;
            out.track_routes.push_back({id, kKinds[track.index()],
                                        bus ? folder_slot(*bus) : std::nullopt,
                                        with_sends ? std::optional(sends(t.sends)) : std::nullopt});
          },
          track);
    }
  }

 private:
  std::optional<std::uint8_t> folder_slot(const std::string& id) const {
    const auto found = folder_map_.find(id);
    return found == folder_map_.end() ? std::nullopt : std::optional(found->second);
  }

  std::vector<StripSend> sends(std::span<const project::SendAmount> amounts) const {
    std::vector<StripSend> out;
    for (const project::SendAmount& send : amounts) {
      const auto target = return_map_.find(send.target_bus_id);
      // A return bus past the slots has no node: its id would name another bus's.
      if (target == return_map_.end() || target->second >= kFixedBusSlots) continue;
      out.push_back({send.gain_db, target->second, send.post_fader});
    }
    return out;
  }

  // The model is referenced and both maps view its bus ids, so the project must outlive the
  // projector.
  const project::ProjectModel& model_;
  std::unordered_map<std::string_view, std::uint8_t> return_map_;
  std::unordered_map<std::string_view, std::uint8_t> folder_map_;
};

// A track change counts only when it names a routing field, and a field change only when it is for
// the folder or return bus list.
bool touches_mixer(const ProjectDeltaChange& change) {
  if (const auto* track = std::get_if<TrackChanged>(&change)) {
    return std::any_of(track->changed_fields.begin(), track->changed_fields.end(),
                       [](const std::string& name) { return is_routing_field(name); });
  }
  const auto* field = std::get_if<ProjectFieldChange>(&change);
  if (field == nullptr) return false;
  const ProjectField which = project_field_of(*field);
  return which == ProjectField::folder_buses || which == ProjectField::return_buses;
}

void select_returns(const FieldChange<ProjectField::return_buses>& change, Selection& selection,
                    std::vector<std::uint8_t>& removed) {
  const auto before = held_list(change.before);
  const auto after = held_list(change.after);
  const auto first_before = [&](std::uint8_t index) -> const BusTrack* {
    for (const BusTrack& bus : before) {
      if (return_index_of(bus) == index) return &bus;
    }
    return nullptr;
  };
  for (const BusTrack& bus : after) {
    const auto index = return_index_of(bus);
    if (!index) continue;
    const BusTrack* previous = first_before(*index);
    // An after bus is selected when no before bus had its index, or when the first one that did
    // differs. For example, index 2 going from 0 dB to -3 dB sets bit 2.
    if (previous == nullptr || !(*previous == bus)) selection.returns.set(*index);
  }
  for (const BusTrack& bus : before) {
    const auto index = return_index_of(bus);
    // Only a slot can lose its bus; resetting one past them would reset another bus's node.
    if (!index || *index >= kFixedBusSlots) continue;
    const bool kept = std::any_of(after.begin(), after.end(),
                                  [&](const BusTrack& a) { return return_index_of(a) == index; });
    // A slotted index present before but in no after bus is reported as removed.
    if (!kept) removed.push_back(*index);
  }
}

void select_folders(const FieldChange<ProjectField::folder_buses>& change, Selection& selection,
                    std::vector<std::uint8_t>& removed) {
  const auto before = held_list(change.before);
  const auto after = held_list(change.after);
  const std::size_t kept = std::min(after.size(), kFixedBusSlots);
  for (std::size_t j = 0; j < kept; ++j) {
    // Folders compare by position. For example, before [A, B, C] and after [A, B2] select slot 1
    // and report slot 2 as removed.
    if (j >= before.size() || !(before[j] == after[j])) selection.folders.set(j);
  }
  const std::size_t had = std::min(before.size(), kFixedBusSlots);
  for (std::size_t j = kept; j < had; ++j)
    removed.push_back(static_cast<std::uint8_t>(j));
}

}  // namespace

std::optional<MirrorMixerProjection> mirror_mixer_projection(
    const ProjectMirror& mirror, std::optional<std::span<const ProjectDeltaChange>> changes) {
  const Projector projector(mirror.project().get());
  MirrorMixerProjection out;
  if (!changes) {
    projector.project_into(out, nullptr);
    return out;
  }
  // A batch that touches no routing and no bus list produces no projection at all.
  if (std::none_of(changes->begin(), changes->end(), touches_mixer)) return std::nullopt;

  Selection selection;
  for (const ProjectDeltaChange& change : *changes) {
    if (const auto* track = std::get_if<TrackChanged>(&change)) {
      if (touches_mixer(change)) {
        const bool names_sends =
            std::find(track->changed_fields.begin(), track->changed_fields.end(), "sends") !=
            track->changed_fields.end();
        // The map entry starts false, and |= keeps it true once any change to the track names
        // sends.
        selection.tracks[track->track_id] |= names_sends;
      }
    } else if (const auto* field = std::get_if<ProjectFieldChange>(&change)) {
      if (const auto* returns = std::get_if<FieldChange<ProjectField::return_buses>>(field)) {
        select_returns(*returns, selection, out.removed_return_indices);
      } else if (const auto* folders =
                     std::get_if<FieldChange<ProjectField::folder_buses>>(field)) {
        select_folders(*folders, selection, out.removed_folder_indices);
      }
    }
  }
  // Only the selected slots and tracks are projected; the removed slots were already appended by
  // the select helpers.
  projector.project_into(out, &selection);
  return out;
}

}  // namespace korvanel::mirror
