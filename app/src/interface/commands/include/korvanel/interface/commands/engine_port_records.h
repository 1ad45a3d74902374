#pragma once

// Two tagged records of the engine configuration the page sends: the channel layout of a
// logical audio port, and which mix source plays to which logical output port. Values are
// taken as given; the engine configuration checks them when it is applied.

#include <cstdint>
#include <string>
#include <variant>

#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"

namespace korvanel::interface::commands {

struct MonoPortLayout {
  bool operator==(const MonoPortLayout&) const = default;
};
constexpr auto json_record(MonoPortLayout*) {
  return daw::json::record<MonoPortLayout>("variant AudioPortLayoutInput::Mono");
}

struct StereoPortLayout {
  bool operator==(const StereoPortLayout&) const = default;
};
constexpr auto json_record(StereoPortLayout*) {
  return daw::json::record<StereoPortLayout>("variant AudioPortLayoutInput::Stereo");
}

// The configuration drops a discrete port of fewer than 3 channels.
struct DiscretePortLayout {
  std::uint16_t channels = 0;
  bool operator==(const DiscretePortLayout&) const = default;
};
constexpr auto json_record(DiscretePortLayout*) {
  return daw::json::record<DiscretePortLayout>(
      "variant AudioPortLayoutInput::Discrete",
      daw::json::field("channels", &DiscretePortLayout::channels));
}

using AudioPortLayoutInput = std::variant<MonoPortLayout, StereoPortLayout, DiscretePortLayout>;
constexpr auto json_tagged(AudioPortLayoutInput*) {
  return daw::json::tagged<AudioPortLayoutInput>("AudioPortLayoutInput", "kind",
                                                 {"mono", "stereo", "discrete"});
}

// A track's mixer output, by track id.
struct TrackOutputRoute {
  std::string track_id;
  std::string output_port_id;
  bool operator==(const TrackOutputRoute&) const = default;
};
constexpr auto json_record(TrackOutputRoute*) {
  using daw::json::field;
  return daw::json::record<TrackOutputRoute>(
      "variant LogicalOutputRouteInput::Track", field("trackId", &TrackOutputRoute::track_id),
      field("outputPortId", &TrackOutputRoute::output_port_id));
}

// A folder bus's output, by folder index.
struct FolderOutputRoute {
  std::uint8_t folder_index = 0;
  std::string output_port_id;
  bool operator==(const FolderOutputRoute&) const = default;
};
constexpr auto json_record(FolderOutputRoute*) {
  using daw::json::field;
  return daw::json::record<FolderOutputRoute>(
      "variant LogicalOutputRouteInput::Folder",
      field("folderIndex", &FolderOutputRoute::folder_index),
      field("outputPortId", &FolderOutputRoute::output_port_id));
}

// A return bus's output, by return index.
struct ReturnOutputRoute {
  std::uint8_t return_index = 0;
  std::string output_port_id;
  bool operator==(const ReturnOutputRoute&) const = default;
};
constexpr auto json_record(ReturnOutputRoute*) {
  using daw::json::field;
  return daw::json::record<ReturnOutputRoute>(
      "variant LogicalOutputRouteInput::Return",
      field("returnIndex", &ReturnOutputRoute::return_index),
      field("outputPortId", &ReturnOutputRoute::output_port_id));
}

// Tagged by "sourceKind"; the order is track, folder, return.
using LogicalOutputRouteInput =
    std::variant<TrackOutputRoute, FolderOutputRoute, ReturnOutputRoute>;
constexpr auto json_tagged(LogicalOutputRouteInput*) {
  return daw::json::tagged<LogicalOutputRouteInput>("LogicalOutputRouteInput", "sourceKind",
                                                    {"track", "folder", "return"});
}

}  // namespace korvanel::interface::commands
