#pragma once

// The whole audio engine configuration the page sends to audio_set_engine_config: output
// device, rate and buffer, the logical ports, where each mix source plays and how each port
// reaches a device. Read as given; duplicates, unknown ports and channels beyond a device are
// the engine configuration's to refuse or report when it applies the values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/json/record.h"
#include "daw/core/json/value.h"
#include "korvanel/protocol/engine_port_records.h"

namespace korvanel::protocol {

// One logical audio port. Two descriptors with one id are read; applying refuses them.
struct LogicalAudioPortDescriptorInput {
  std::string id;
  std::string label;
  AudioPortLayoutInput layout;
  bool operator==(const LogicalAudioPortDescriptorInput&) const = default;
};
constexpr auto json_record(LogicalAudioPortDescriptorInput*) {
  using daw::json::field;
  using D = LogicalAudioPortDescriptorInput;
  return daw::json::record<D>("LogicalAudioPortDescriptorInput", field("id", &D::id),
                              field("label", &D::label), field("layout", &D::layout));
}

// Where the mix goes: the master bus's port (none: no port) and the other sources' routes.
// The array form needs its first element, which may be null.
struct LogicalOutputRoutingInput {
  std::optional<std::string> master_output_port_id;
  std::vector<LogicalOutputRouteInput> routes;
  bool operator==(const LogicalOutputRoutingInput&) const = default;
};
constexpr auto json_record(LogicalOutputRoutingInput*) {
  using daw::json::field;
  using R = LogicalOutputRoutingInput;
  return daw::json::record<R>("LogicalOutputRoutingInput",
                              field("masterOutputPortId", &R::master_output_port_id),
                              field("routes", &R::routes).or_default());
}

// Routings by logical port id; a port without an entry is unrouted. Keys naming no declared
// port are carried along.
struct DeviceRoutingInput {
  OutputDeviceRoutingMap outputs;
  InputDeviceRoutingMap inputs;
  bool operator==(const DeviceRoutingInput&) const = default;
};
constexpr auto json_record(DeviceRoutingInput*) {
  using daw::json::field;
  using R = DeviceRoutingInput;
  return daw::json::record<R>("DeviceRoutingInput", field("outputs", &R::outputs).or_default(),
                              field("inputs", &R::inputs).or_default());
}

// Unlike the records it holds, it refuses keys it does not declare. Members arrive sorted by
// name, so a wrong member that sorts before an unknown one is the error reported. Null is
// refused for every defaulted key; only `outputDevice` takes null (none).
struct EngineConfigInput {
  std::optional<std::string> output_device;
  std::uint32_t sample_rate = 0;
  std::uint32_t buffer_size = 0;
  std::vector<LogicalAudioPortDescriptorInput> output_port_descriptors;
  std::vector<LogicalAudioPortDescriptorInput> input_port_descriptors;
  std::vector<std::string> logical_input_port_ids;
  LogicalOutputRoutingInput logical_output_routing;
  DeviceRoutingInput device_routing;
  AudioOutputConfigurationMap audio_output_configurations;
  AudioInputConfigurationMap audio_input_configurations;
  bool operator==(const EngineConfigInput&) const = default;
};
constexpr auto json_record(EngineConfigInput*) {
  using daw::json::field;
  using C = EngineConfigInput;
  return daw::json::record<C>(
             "EngineConfigInput", field("outputDevice", &C::output_device),
             field("sampleRate", &C::sample_rate), field("bufferSize", &C::buffer_size),
             field("outputPortDescriptors", &C::output_port_descriptors).or_default(),
             field("inputPortDescriptors", &C::input_port_descriptors).or_default(),
             field("logicalInputPortIds", &C::logical_input_port_ids).or_default(),
             field("logicalOutputRouting", &C::logical_output_routing).or_default(),
             field("deviceRouting", &C::device_routing).or_default(),
             field("audioOutputConfigurations", &C::audio_output_configurations).or_default(),
             field("audioInputConfigurations", &C::audio_input_configurations).or_default())
      .deny_unknown_keys();
}

// The "config" argument of audio_set_engine_config (a parsed command value); a decoding
// failure is the reader's message.
daw::Result<EngineConfigInput> deserialize_engine_config_input(const daw::json::Value& value);

}  // namespace korvanel::protocol
