#include "korvanel/persistence/v10_to_v11.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "korvanel/persistence/json_edit.h"
#include "korvanel/persistence/legacy_port_ids.h"

namespace korvanel::persistence {

using daw::json::Member;
using daw::json::Value;
using namespace protocol;

namespace {

constexpr std::string_view kMaster = "__master__";
constexpr std::uint64_t kMaxChannel = 65535;

struct Failure {
  ProjectLoadDiagnosticCode code;
  std::string message;
};

Failure invalid(std::string message) {
  return {ProjectLoadDiagnosticCode::invalid_legacy_value, std::move(message)};
}

// Owner id to display name: the master, audio and instrument tracks, folder and return buses.
using OwnerTable = std::map<std::string_view, std::string_view>;

void record_output_owner(OwnerTable& table, const Value& owner) {
  if (!owner.is_object()) return;
  const Value* id = owner.find("id");
  if (!is_non_empty_string(id)) return;
  const Value* name = owner.find("name");
  table.insert_or_assign(id->as_string(), is_json_string(name) ? name->as_string() : id->as_string());
}

OwnerTable output_owners(const Value& root) {
  OwnerTable table{{kMaster, "Master"}};
  if (const Value* tracks = root.find("tracks"); tracks != nullptr && tracks->is_array()) {
    for (const Value& track : tracks->items()) {
      const Value* kind = member_of(track, "trackKind");
      if (is_json_string(kind) && (kind->as_string() == "audio" || kind->as_string() == "instrument")) {
        record_output_owner(table, track);
      }
    }
  }
  for (std::string_view key : {"folderBuses", "returnBuses"}) {
    const Value* buses = root.find(key);
    if (buses == nullptr || !buses->is_array()) continue;
    for (const Value& bus : buses->items()) record_output_owner(table, bus);
  }
  return table;
}

std::optional<std::uint16_t> channel_of(const Value& endpoint, std::string_view key) {
  const Value* channel = endpoint.find(key);
  if (!is_json_unsigned(channel) || channel->as_unsigned() > kMaxChannel) return std::nullopt;
  return static_cast<std::uint16_t>(channel->as_unsigned());
}

daw::Expected<HardwareOutputEndpoint, Failure> read_output_endpoint(const Value& endpoint) {
  const Value* kind = member_of(endpoint, "kind");
  if (is_json_string(kind) && kind->as_string() == "stereo") {
    const auto left = channel_of(endpoint, "left");
    const auto right = channel_of(endpoint, "right");
    if (!left || !right || *left >= *right) {
      return daw::Unexpected(
          invalid("legacy stereo output channels are invalid or not in ascending order"));
    }
    return StereoOutputEndpoint{*left, *right};
  }
  if (is_json_string(kind) && kind->as_string() == "mono") {
    const auto channel = channel_of(endpoint, "channel");
    if (!channel) return daw::Unexpected(invalid("legacy mono output channel is not a valid u16"));
    return MonoOutputEndpoint{*channel};
  }
  return daw::Unexpected(invalid("legacy output endpoint kind is missing or unsupported"));
}

std::uint16_t highest_channel(const HardwareOutputEndpoint& endpoint) {
  if (const auto* stereo = std::get_if<StereoOutputEndpoint>(&endpoint)) return stereo->right;
  return std::get<MonoOutputEndpoint>(endpoint).channel;
}

// A channel count's layout: absent is stereo, 1 mono, 2 stereo, 3 to 16 discrete.
std::optional<AudioPortLayoutInput> input_layout(const Value* count) {
  if (count == nullptr) return StereoPortLayout{};
  if (!is_json_unsigned(count)) return std::nullopt;
  const std::uint64_t n = count->as_unsigned();
  if (n == 1) return MonoPortLayout{};
  if (n == 2) return StereoPortLayout{};
  if (n >= 3 && n <= 16) return DiscretePortLayout{static_cast<std::uint16_t>(n)};
  return std::nullopt;
}

struct LegacyOutputConfig {
  const Value* config = nullptr;  // the configuration when it is an object
  std::optional<std::string_view> device_name;
  bool device_invalid = false;
  std::string device_value;  // canonical text for version-2 ids
  std::map<std::string_view, const Value*> hardware_outputs;  // by owner id, the last of repeats
};

LegacyOutputConfig read_output_config(const Value* config) {
  LegacyOutputConfig out;
  if (config != nullptr && config->is_object()) {
    out.config = config;
    if (const Value* device = config->find("outputDevice")) {
      if (device->is_string()) {
        out.device_name = device->as_string();
      } else if (!device->is_null()) {
        out.device_invalid = true;
      }
    }
    if (const Value* outputs = config->find("mixerHardwareOutputs");
        outputs != nullptr && outputs->is_object()) {
      for (const Member& member : outputs->members()) {
        out.hardware_outputs.insert_or_assign(member.key, &member.value);
      }
    }
  }
  out.device_value = present_field_or_default(out.config, "outputDevice", "null");
  return out;
}

class Migration {
 public:
  Migration(JsonEdit& edit, std::string scope, std::span<const ProjectMigrationDevice> inventory)
      : edit_(edit), scope_(std::move(scope)), inventory_(inventory) {}

  Value migrate_outputs(const Value& root, const LegacyOutputConfig& config) {
    const OwnerTable owners = output_owners(root);
    if (!config.hardware_outputs.contains(kMaster)) {
      const std::string port = "legacy:v2:out:" + legacy_v2_port_id(PortDirection::output, scope_,
                                                                     kMaster, stereo_layout(),
                                                                     config.device_value,
                                                                     kMissingMarker);
      bus_outputs_.insert_or_assign(std::string(kMaster), port);
      result_.patch.output_ports[port] = {"Main", StereoPortLayout{}};
      warn(ProjectLoadDiagnosticCode::missing_legacy_endpoint, ProjectLoadDiagnosticScope::output,
           kMaster, port,
           "legacy master output had no explicit hardware endpoint; logical port remains unmapped");
    }
    for (const auto& [owner, endpoint_value] : config.hardware_outputs) {
      const auto owner_entry = owners.find(owner);
      if (owner_entry == owners.end()) {
        warn(ProjectLoadDiagnosticCode::unsupported_mixer_owner, ProjectLoadDiagnosticScope::output,
             owner, std::nullopt, "legacy hardware output owner is stale or does not produce audio");
        continue;
      }
      std::optional<Failure> failure;
      std::optional<ExplicitOutputRouting> route;
      auto endpoint = read_output_endpoint(*endpoint_value);
      if (!endpoint) {
        failure = std::move(endpoint).error();
      } else if (config.device_invalid) {
        failure = invalid("legacy outputDevice must be a string or null");
      } else if (auto device = resolve_legacy_device(config.device_name, PortDirection::output,
                                                     inventory_);
                 !device) {
        failure = Failure{device.error().code, device.error().message};
      } else if (highest_channel(*endpoint) >= (*device)->max_channels) {
        failure = Failure{ProjectLoadDiagnosticCode::endpoint_out_of_range,
                          "legacy output endpoint exceeds the resolved device channel capability"};
      } else {
        route = ExplicitOutputRouting{(*device)->id, *endpoint};
      }
      std::string port;
      if (route) {
        port = legacy_v1_output_port_id(scope_, owner);
        result_.patch.outputs[port] = std::move(*route);
      } else {
        port = "legacy:v2:out:" +
               legacy_v2_port_id(PortDirection::output, scope_, owner, stereo_layout(),
                                 config.device_value,
                                 present_value(canonical_json_text(*endpoint_value)));
        warn(failure->code, ProjectLoadDiagnosticScope::output, owner, port, failure->message);
      }
      bus_outputs_.insert_or_assign(std::string(owner), port);
      result_.patch.output_ports[port] = {std::string(owner_entry->second), StereoPortLayout{}};
    }
    return mixer_routing();
  }

  // The track's new form, or none to leave it as it is.
  daw::Result<std::optional<Value>> migrate_input(const Value& track) {
    if (!track.is_object() || track.size() == 0) return std::nullopt;
    const Value* input = track.find("mixerInput");
    const Value* input_kind = member_of(*input_or_null(input), "kind");
    if (!is_json_string(input_kind) || input_kind->as_string() != "audioInterface") {
      return std::nullopt;
    }
    const Value* id = track.find("id");
    if (!is_non_empty_string(id)) {
      return daw::fail("v10 audio-interface mixer input track is missing a stable id");
    }
    const std::string_view track_id = id->as_string();
    const Value* kind = track.find("trackKind");
    if (!is_json_string(kind) || (kind->as_string() != "audio" && kind->as_string() != "instrument")) {
      warn(ProjectLoadDiagnosticCode::unsupported_mixer_owner, ProjectLoadDiagnosticScope::input,
           track_id, std::nullopt, "legacy mixer input belongs to a track that has no audio input bus");
      return std::optional(edit_.without_member(track, "mixerInput"));
    }
    if (!input_owners_.insert(track_id).second) {
      return daw::fail("duplicate track identity '" + std::string(track_id) +
                       "' cannot own multiple logical input ports");
    }

    const std::optional<AudioPortLayoutInput> layout = input_layout(input->find("channelCount"));
    std::optional<Failure> failure;
    std::optional<InputDeviceRoutingInput> route;
    const Value* index_value = input->find("channelIndex");
    const Value* count_value = input->find("channelCount");
    const bool index_ok = index_value == nullptr || is_json_unsigned(index_value);
    const bool count_ok = count_value == nullptr || is_json_unsigned(count_value);
    const std::uint64_t index = index_value != nullptr && index_ok ? index_value->as_unsigned() : 0;
    const std::uint64_t count = count_value != nullptr && count_ok ? count_value->as_unsigned() : 2;
    const LegacyDeviceName device_name = legacy_input_device_name(*input);
    const Failure out_of_range{
        ProjectLoadDiagnosticCode::endpoint_out_of_range,
        "legacy input channel range is invalid or exceeds the resolved device capability"};
    if (!index_ok || !count_ok) {
      failure = invalid("legacy input channel fields must be non-negative integers");
    } else if (index > kMaxChannel || count > kMaxChannel || count == 0 || count > 16) {
      failure = out_of_range;
    } else if (device_name.invalid) {
      failure = invalid("legacy input deviceName must be a string or null");
    } else if (auto device = resolve_legacy_device(device_name.name, PortDirection::input,
                                                   inventory_);
               !device) {
      failure = Failure{device.error().code, device.error().message};
    } else if (index + count > (*device)->max_channels) {
      failure = out_of_range;
    } else {
      route = InputDeviceRoutingInput{(*device)->id, static_cast<std::uint16_t>(index),
                                      static_cast<std::uint16_t>(count)};
    }

    std::string port;
    if (route) {
      port = legacy_v1_input_port_id(scope_, track_id);
      result_.patch.inputs[port] = std::move(*route);
    } else {
      const std::string channels = R"({"channelCount":)" +
                                   present_field_or_default(input, "channelCount", "2") +
                                   R"(,"channelIndex":)" +
                                   present_field_or_default(input, "channelIndex", "0") + "}";
      port = "legacy:v2:in:" +
             legacy_v2_port_id(PortDirection::input, scope_, track_id,
                               layout ? layout_json_text(*layout) : std::string(kInvalidLayoutMarker),
                               present_field_or_default(input, "deviceName", "null"), channels);
      warn(failure->code, ProjectLoadDiagnosticScope::input, track_id, port, failure->message);
    }
    if (layout) {
      const Value* name = track.find("name");
      result_.patch.input_ports[port] = {
          std::string(is_json_string(name) ? name->as_string() : track_id) + " Input", *layout};
    }
    const Member members[] = {{"kind", Value::string("inputPort", 9)},
                              {"inputPortId", edit_.string(port)}};
    return std::optional(edit_.with_member(track, "mixerInput", edit_.object(members)));
  }

  LegacyRoutingMigration take() { return std::move(result_); }

 private:
  static const Value* input_or_null(const Value* input) {
    static const Value kNull;
    return input != nullptr ? input : &kNull;
  }

  static std::string stereo_layout() { return layout_json_text(StereoPortLayout{}); }

  void warn(ProjectLoadDiagnosticCode code, ProjectLoadDiagnosticScope scope,
            std::string_view owner, std::optional<std::string> port, std::string message) {
    result_.diagnostics.push_back(
        {code, scope, std::string(owner), std::move(port), std::move(message)});
  }

  // {"outputs": {owner id: port id, ...}} with the owners in ascending byte order.
  Value mixer_routing() {
    std::vector<Member> outputs;
    outputs.reserve(bus_outputs_.size());
    for (const auto& [owner, port] : bus_outputs_) {
      outputs.push_back({edit_.key(owner), edit_.string(port)});
    }
    const Member routing{"outputs", edit_.object(outputs)};
    return edit_.object({&routing, 1});
  }

  JsonEdit& edit_;
  std::string scope_;
  std::span<const ProjectMigrationDevice> inventory_;
  std::map<std::string, std::string> bus_outputs_;
  std::set<std::string_view> input_owners_;
  LegacyRoutingMigration result_;
};

}  // namespace

daw::Result<LegacyRoutingMigration> migrate_v10_to_v11(
    daw::json::Document& document, const Value& snapshot,
    std::span<const ProjectMigrationDevice> inventory) {
  Value root = document.root();
  if (!root.is_object()) return daw::fail("project document root must be a JSON object");
  JsonEdit edit(document);
  Migration migration(edit, legacy_project_scope(snapshot), inventory);

  const Value* config = nullptr;
  root = edit.without_member(root, "audioEngineConfig", &config);
  const LegacyOutputConfig output_config = read_output_config(config);
  root = edit.with_member(root, "mixerRouting", migration.migrate_outputs(root, output_config));
  document.set_root(root);

  if (const Value* tracks = root.find("tracks"); tracks != nullptr && tracks->is_array()) {
    std::vector<Value> items(tracks->items().begin(), tracks->items().end());
    bool changed = false;
    for (Value& track : items) {
      auto migrated = migration.migrate_input(track);
      if (!migrated) return daw::fail(std::move(migrated).error());
      if (!*migrated) continue;
      track = **migrated;
      changed = true;
    }
    if (changed) document.set_root(edit.with_member(root, "tracks", edit.array(items)));
  }
  return migration.take();
}

}  // namespace korvanel::persistence
