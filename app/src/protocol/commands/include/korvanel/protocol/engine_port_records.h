#pragma once

// Records of the engine configuration the page sends: the channel layout of a logical audio
// port, which mix source plays to which logical output port, and how a logical port reaches
// a hardware device. Values are taken as given; the engine configuration checks them when it
// is applied. A project load proposes device routings in these same forms.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"

namespace korvanel::protocol {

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

// One or two channels of an output device, counted from 0.
struct MonoOutputEndpoint {
  std::uint16_t channel = 0;
  bool operator==(const MonoOutputEndpoint&) const = default;
};
constexpr auto json_record(MonoOutputEndpoint*) {
  return daw::json::record<MonoOutputEndpoint>(
      "variant HardwareOutputEndpoint::Mono",
      daw::json::field("channel", &MonoOutputEndpoint::channel));
}

// `left` and `right` are not related to each other here.
struct StereoOutputEndpoint {
  std::uint16_t left = 0;
  std::uint16_t right = 0;
  bool operator==(const StereoOutputEndpoint&) const = default;
};
constexpr auto json_record(StereoOutputEndpoint*) {
  using daw::json::field;
  return daw::json::record<StereoOutputEndpoint>("variant HardwareOutputEndpoint::Stereo",
                                                 field("left", &StereoOutputEndpoint::left),
                                                 field("right", &StereoOutputEndpoint::right));
}

using HardwareOutputEndpoint = std::variant<MonoOutputEndpoint, StereoOutputEndpoint>;
constexpr auto json_tagged(HardwareOutputEndpoint*) {
  return daw::json::tagged<HardwareOutputEndpoint>("HardwareOutputEndpoint", "kind",
                                                   {"mono", "stereo"});
}

// The port plays to the output device the engine resolved; the engine picks the channels.
struct DeviceDefaultOutputRouting {
  bool operator==(const DeviceDefaultOutputRouting&) const = default;
};
constexpr auto json_record(DeviceDefaultOutputRouting*) {
  return daw::json::record<DeviceDefaultOutputRouting>(
      "variant OutputDeviceRoutingInput::DeviceDefault");
}

// The port plays to this endpoint of the device with this id.
struct ExplicitOutputRouting {
  std::string device_id;
  HardwareOutputEndpoint endpoint;
  bool operator==(const ExplicitOutputRouting&) const = default;
};
constexpr auto json_record(ExplicitOutputRouting*) {
  using daw::json::field;
  return daw::json::record<ExplicitOutputRouting>(
      "variant OutputDeviceRoutingInput::Explicit",
      field("deviceId", &ExplicitOutputRouting::device_id),
      field("endpoint", &ExplicitOutputRouting::endpoint));
}

// The routing of one logical output port, tagged by "kind".
using OutputDeviceRoutingInput = std::variant<DeviceDefaultOutputRouting, ExplicitOutputRouting>;
constexpr auto json_tagged(OutputDeviceRoutingInput*) {
  return daw::json::tagged<OutputDeviceRoutingInput>("OutputDeviceRoutingInput", "kind",
                                                     {"deviceDefault", "explicit"});
}

// The routing of one logical input port: `channel_count` channels from `channel_index` on.
struct InputDeviceRoutingInput {
  std::string device_id;
  std::uint16_t channel_index = 0;
  std::uint16_t channel_count = 0;
  bool operator==(const InputDeviceRoutingInput&) const = default;
};
constexpr auto json_record(InputDeviceRoutingInput*) {
  using daw::json::field;
  using R = InputDeviceRoutingInput;
  return daw::json::record<R>("InputDeviceRoutingInput", field("deviceId", &R::device_id),
                              field("channelIndex", &R::channel_index),
                              field("channelCount", &R::channel_count));
}

// A left and a right channel of an output device, enabled together as one stereo endpoint.
struct StereoPairInput {
  std::uint16_t left = 0;
  std::uint16_t right = 0;
  bool operator==(const StereoPairInput&) const = default;
};
constexpr auto json_record(StereoPairInput*) {
  using daw::json::field;
  return daw::json::record<StereoPairInput>("StereoPairInput",
                                            field("left", &StereoPairInput::left),
                                            field("right", &StereoPairInput::right));
}

// The output endpoints of one device that logical output ports may use.
struct AudioOutputConfigurationInput {
  std::vector<StereoPairInput> enabled_stereo_pairs;
  std::vector<std::uint16_t> enabled_mono_channels;
  bool operator==(const AudioOutputConfigurationInput&) const = default;
};
constexpr auto json_record(AudioOutputConfigurationInput*) {
  using daw::json::field;
  using C = AudioOutputConfigurationInput;
  return daw::json::record<C>("AudioOutputConfigurationInput",
                              field("enabledStereoPairs", &C::enabled_stereo_pairs).or_default(),
                              field("enabledMonoChannels", &C::enabled_mono_channels).or_default());
}

// The input channels of one device that logical input ports may use.
struct AudioInputConfigurationInput {
  std::vector<std::uint16_t> enabled_channels;
  bool operator==(const AudioInputConfigurationInput&) const = default;
};
constexpr auto json_record(AudioInputConfigurationInput*) {
  return daw::json::record<AudioInputConfigurationInput>(
      "AudioInputConfigurationInput",
      daw::json::field("enabledChannels", &AudioInputConfigurationInput::enabled_channels)
          .or_default());
}

// The keyed maps of the engine configuration, ordered by key bytes: routings by logical port
// id, endpoint configurations by device id. They read through the text-keyed map codec; the
// first entry that fails fails the whole map.
using OutputDeviceRoutingMap = std::map<std::string, OutputDeviceRoutingInput>;
using InputDeviceRoutingMap = std::map<std::string, InputDeviceRoutingInput>;
using AudioOutputConfigurationMap = std::map<std::string, AudioOutputConfigurationInput>;
using AudioInputConfigurationMap = std::map<std::string, AudioInputConfigurationInput>;

}  // namespace korvanel::protocol
