#pragma once

// The page's vocabulary for moving the engine's transport. JSON: an object tagged by "type"
// ({"type": "seek", "beats": 16}) or an array of the tag and the fields in declared order
// (["seek", 16]). Positions are quarters; the engine keeps them in range, the record carries
// any number.

#include <string>
#include <string_view>
#include <variant>

#include "daw/core/expected.h"
#include "daw/core/json/command_arguments.h"
#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"
#include "korvanel/project/project.h"

namespace korvanel::runtime {

namespace transport_command {

using daw::json::field;

struct Play {
  bool operator==(const Play&) const = default;
};
constexpr auto json_record(Play*) {
  return daw::json::record<Play>("variant TransportCommand::Play");
}

struct PlayFromPosition {
  double beats = 0.0;
  bool operator==(const PlayFromPosition&) const = default;
};
constexpr auto json_record(PlayFromPosition*) {
  return daw::json::record<PlayFromPosition>("variant TransportCommand::PlayFromPosition",
                                             field("beats", &PlayFromPosition::beats));
}

struct Pause {
  bool operator==(const Pause&) const = default;
};
constexpr auto json_record(Pause*) {
  return daw::json::record<Pause>("variant TransportCommand::Pause");
}

struct Stop {
  bool operator==(const Stop&) const = default;
};
constexpr auto json_record(Stop*) {
  return daw::json::record<Stop>("variant TransportCommand::Stop");
}

struct Seek {
  double beats = 0.0;
  bool operator==(const Seek&) const = default;
};
constexpr auto json_record(Seek*) {
  return daw::json::record<Seek>("variant TransportCommand::Seek", field("beats", &Seek::beats));
}

struct SetLoopRange {
  bool enabled = false;
  double start = 0.0;
  double end = 0.0;
  bool operator==(const SetLoopRange&) const = default;
};
constexpr auto json_record(SetLoopRange*) {
  return daw::json::record<SetLoopRange>(
      "variant TransportCommand::SetLoopRange", field("enabled", &SetLoopRange::enabled),
      field("start", &SetLoopRange::start), field("end", &SetLoopRange::end));
}

struct SetProject {
  project::Project project;
  bool operator==(const SetProject&) const = default;
};
constexpr auto json_record(SetProject*) {
  return daw::json::record<SetProject>("variant TransportCommand::SetProject",
                                       field("project", &SetProject::project));
}

struct LoadProjectAndSeek {
  project::Project project;
  double position_beats = 0.0;
  bool operator==(const LoadProjectAndSeek&) const = default;
};
constexpr auto json_record(LoadProjectAndSeek*) {
  return daw::json::record<LoadProjectAndSeek>(
      "variant TransportCommand::LoadProjectAndSeek",
      field("project", &LoadProjectAndSeek::project),
      field("positionBeats", &LoadProjectAndSeek::position_beats));
}

using TransportCommand = std::variant<Play, PlayFromPosition, Pause, Stop, Seek, SetLoopRange,
                                      SetProject, LoadProjectAndSeek>;

// Found through the variants' namespace.
constexpr auto json_tagged(TransportCommand*) {
  return daw::json::tagged<TransportCommand>("TransportCommand", "type",
                                             {"play", "playFromPosition", "pause", "stop", "seek",
                                              "setLoopRange", "setProject", "loadProjectAndSeek"});
}

}  // namespace transport_command

using transport_command::TransportCommand;

// Whether the variant hands the engine a whole project.
bool carries_project(const TransportCommand& command);

// The argument `cmd` of `command_name` (the page's `transport_dispatch`), or the refusal text.
daw::Result<TransportCommand> deserialize_transport_command(
    std::string_view command_name, const daw::json::InvokeArguments& arguments);

}  // namespace korvanel::runtime
