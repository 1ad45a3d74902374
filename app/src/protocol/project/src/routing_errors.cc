// The routing checks of a project model and their log lines.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "daw/core/diagnostic_text.h"
#include "korvanel/project/project.h"
#include "korvanel/project/routing_cycles.h"
#include "korvanel/project/routing_graph_error.h"

namespace korvanel::project {

namespace {

// The reference error of one track's mixer input, if any.
void check_mixer_input(const ProjectModel& model, const std::string& id,
                       const std::optional<MixerInput>& input,
                       std::vector<RoutingGraphError>& errors) {
  if (!input) return;
  const auto* output = std::get_if<MixerOutputInput>(&*input);
  // Only a mixer-output input names another strip. Any other input kind has no reference to check.
  if (output == nullptr) return;
  switch (output->source_kind) {
    // Using the master output as an input is reported at once, without any lookup.
    case MixerOutputSourceKind::master:
      errors.emplace_back(RoutingMasterAsInput{id});
      return;
    case MixerOutputSourceKind::return_bus: {
      // The return bus is found by comparing ids in a linear scan of the model's return buses.
      const bool found =
          std::any_of(model.return_buses.begin(), model.return_buses.end(),
                      [&](const BusTrack& bus) { return bus.id == output->source_id; });
      if (!found) errors.emplace_back(RoutingReturnMissing{id, output->source_id});
      return;
    }
    case MixerOutputSourceKind::track: {
      // A track that feeds from itself is reported as a self loop and is not looked up among the
      // tracks.
      if (output->source_id == id) {
        errors.emplace_back(RoutingSelfLoop{id});
        return;
      }
      // A track of any kind counts here; whether it can feed is the cycle walk's business.
      const bool found = std::any_of(model.tracks.begin(), model.tracks.end(), [&](const Track& t) {
        return track_id(t) == output->source_id;
      });
      if (!found) errors.emplace_back(RoutingTrackMissing{id, output->source_id});
      return;
    }
  }
}

// `Name { key: "value", ... }`, every value quoted.
std::string fields_line(
    std::string_view name,
    std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  // Example: a SelfLoop error for track t1 gives `SelfLoop { track_id: ` followed by t1 as
  // quote_diagnostic_text renders it, then ` }`. The separator is a space before the first field
  // and a comma after it, so the line never ends with a trailing comma.
  std::string line(name);
  line += " {";
  const char* separator = " ";
  for (const auto& [key, value] : fields) {
    line += separator;
    line += key;
    line += ": ";
    line += daw::quote_diagnostic_text(value);
    separator = ", ";
  }
  line += " }";
  return line;
}

}  // namespace

// Only audio and instrument tracks have a mixer input to check, and errors come out in track
// order.
std::vector<RoutingGraphError> ProjectModel::mixer_input_reference_errors() const {
  std::vector<RoutingGraphError> errors;
  for (const Track& track : tracks) {
    if (const auto* audio = std::get_if<AudioTrack>(&track)) {
      check_mixer_input(*this, audio->id, audio->mixer_input, errors);
    } else if (const auto* instrument = std::get_if<InstrumentTrack>(&track)) {
      check_mixer_input(*this, instrument->id, instrument->mixer_input, errors);
    }
  }
  return errors;
}

std::vector<RoutingGraphError> ProjectModel::routing_errors() const {
  // Reference errors come first. After them comes one Cycle for each cycle the walk collects, in
  // the order the walk finds them.
  std::vector<RoutingGraphError> errors = mixer_input_reference_errors();
  for (RoutingCycleTracks& cycle : collect_routing_issues(*this)) {
    // The closing id makes the circle explicit.
    cycle.push_back(cycle.front());
    errors.emplace_back(RoutingCycle{std::move(cycle)});
  }
  return errors;
}

// Each error alternative maps to one line. The final branch handles any other alternative through
// its tracks list, which is the cycle with its closing id repeated.
std::string describe_routing_error(const RoutingGraphError& error) {
  return std::visit(
      [](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, RoutingTrackMissing>) {
          return fields_line("TrackMissing",
                             {{"track_id", e.track_id}, {"source_id", e.source_id}});
        } else if constexpr (std::is_same_v<E, RoutingSelfLoop>) {
          return fields_line("SelfLoop", {{"track_id", e.track_id}});
        } else if constexpr (std::is_same_v<E, RoutingReturnMissing>) {
          return fields_line("ReturnMissing",
                             {{"track_id", e.track_id}, {"source_id", e.source_id}});
        } else if constexpr (std::is_same_v<E, RoutingMasterAsInput>) {
          return fields_line("MasterAsInput", {{"track_id", e.track_id}});
        } else {
          // For tracks a, b, a this gives `Cycle { tracks: [` followed by the three quoted ids
          // joined by ", " and then `] }`.
          std::string line = "Cycle { tracks: [";
          for (std::size_t i = 0; i < e.tracks.size(); ++i) {
            if (i > 0) line += ", ";
            line += daw::quote_diagnostic_text(e.tracks[i]);
          }
          line += "] }";
          return line;
        }
      },
      error);
}

}  // namespace korvanel::project
