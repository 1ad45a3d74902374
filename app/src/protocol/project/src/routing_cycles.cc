#include "korvanel/project/routing_cycles.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace korvanel::project {

namespace {

enum class WalkState : std::uint8_t { unvisited, on_path, done };

// The track a node takes its input from, when its input is another track's mixer output.
std::optional<std::string_view> input_track(const std::optional<MixerInput>& input) {
  if (!input) return std::nullopt;
  const auto* output = std::get_if<MixerOutputInput>(&*input);
  if (output == nullptr || output->source_kind != MixerOutputSourceKind::track) {
    return std::nullopt;
  }
  return output->source_id;
}

// The cycle turned to start at its smallest id, the order kept.
RoutingCycleTracks rotated_to_smallest(std::span<const std::string_view> ids) {
  const auto smallest = std::min_element(ids.begin(), ids.end());
  RoutingCycleTracks cycle(smallest, ids.end());
  cycle.insert(cycle.end(), ids.begin(), smallest);
  return cycle;
}

}  // namespace

std::vector<RoutingCycleTracks> collect_routing_issues(const ProjectModel& model) {
  // Nodes in track order; a repeated id is the first track with it. A node without an
  // outgoing edge maps to none.
  std::vector<std::string_view> nodes;
  std::unordered_map<std::string_view, std::optional<std::string_view>> edges;
  for (const Track& track : model.tracks) {
    std::optional<std::string_view> target;
    if (const auto* audio = std::get_if<AudioTrack>(&track)) {
      target = input_track(audio->mixer_input);
    } else if (const auto* instrument = std::get_if<InstrumentTrack>(&track)) {
      target = input_track(instrument->mixer_input);
    } else {
      continue;  // MIDI tracks have no mixer strip to feed from
    }
    if (edges.emplace(track_id(track), target).second) nodes.push_back(track_id(track));
  }

  std::vector<RoutingCycleTracks> cycles;
  std::unordered_map<std::string_view, WalkState> states;
  states.reserve(nodes.size());
  std::vector<std::string_view> path;
  for (const std::string_view start : nodes) {
    if (states[start] != WalkState::unvisited) continue;
    path.clear();
    std::string_view current = start;
    while (true) {
      WalkState& state = states[current];
      if (state == WalkState::done) break;
      if (state == WalkState::on_path) {
        const auto first = std::find(path.begin(), path.end(), current);
        RoutingCycleTracks cycle = rotated_to_smallest(std::span(first, path.end()));
        if (std::find(cycles.begin(), cycles.end(), cycle) == cycles.end()) {
          cycles.push_back(std::move(cycle));
        }
        break;
      }
      state = WalkState::on_path;
      path.push_back(current);
      const auto edge = edges.find(current);
      if (edge == edges.end() || !edge->second) break;
      current = *edge->second;
    }
    for (const std::string_view id : path) {
      states[id] = WalkState::done;
    }
  }
  return cycles;
}

}  // namespace korvanel::project
