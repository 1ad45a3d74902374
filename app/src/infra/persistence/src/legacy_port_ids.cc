#include "korvanel/persistence/legacy_port_ids.h"

#include <string>
#include <variant>

#include "daw/core/json/any_value.h"
#include "daw/core/json/writer.h"
#include "daw/core/sha256.h"
#include "daw/core/utf8.h"
#include "korvanel/persistence/json_edit.h"

namespace korvanel::persistence {

using daw::json::Value;
using protocol::ProjectLoadDiagnosticCode;
using protocol::ProjectMigrationDevice;

namespace {

constexpr std::string_view kSystemDefault = "__system_default__";

std::string quoted(std::string_view text) {
  std::string out;
  daw::json::append_json_string(out, text);
  return out;
}

// The scope, a zero byte, then the owner's kind and id.
std::string v1_hash_input(std::string_view scope, std::string_view kind, std::string_view id) {
  std::string bytes(scope);
  bytes.push_back('\0');
  bytes.append(kind).append(id);
  return bytes;
}

protocol::MigrationDeviceDirection inventory_direction(PortDirection direction) {
  return direction == PortDirection::output ? protocol::MigrationDeviceDirection::output
                                            : protocol::MigrationDeviceDirection::input;
}

}  // namespace

std::string canonical_json_text(const Value& value) {
  return daw::json::AnyValue::from(value).text();
}

std::string sha256_hex_prefix(std::string_view bytes, std::size_t digits) {
  std::string hex = daw::sha256_hex(bytes);
  hex.resize(std::min(digits, hex.size()));
  return hex;
}

std::string legacy_project_scope(const Value& snapshot) {
  if (const Value* id = member_of(snapshot, "id"); is_non_empty_string(id)) {
    return "project:" + std::string(id->as_string());
  }
  return "raw:" + sha256_hex_prefix(canonical_json_text(snapshot), 32);
}

std::string legacy_v1_output_port_id(std::string_view scope, std::string_view owner_id) {
  return "legacy:v1:out:" + sha256_hex_prefix(v1_hash_input(scope, "owner:", owner_id), 24);
}

std::string legacy_v1_input_port_id(std::string_view scope, std::string_view track_id) {
  return "legacy:v1:in:" + sha256_hex_prefix(v1_hash_input(scope, "track:", track_id), 24);
}

std::string present_value(std::string_view canonical_value) {
  return R"({"state":"present","value":)" + std::string(canonical_value) + "}";
}

std::string present_field_or_default(const Value* object, std::string_view key,
                                     std::string_view canonical_default) {
  if (object != nullptr) {
    if (const Value* field = member_of(*object, key)) return present_value(canonical_json_text(*field));
  }
  return present_value(canonical_default);
}

std::string layout_json_text(const protocol::AudioPortLayoutInput& layout) {
  using namespace protocol;
  if (std::holds_alternative<MonoPortLayout>(layout)) return R"({"kind":"mono"})";
  if (std::holds_alternative<StereoPortLayout>(layout)) return R"({"kind":"stereo"})";
  return R"({"channels":)" + std::to_string(std::get<DiscretePortLayout>(layout).channels) +
         R"(,"kind":"discrete"})";
}

std::string legacy_v2_port_id(PortDirection direction, std::string_view scope,
                              std::string_view owner_id, std::string_view layout,
                              std::string_view device, std::string_view channels) {
  // The hash document's keys, already in ascending byte order.
  std::string text = R"({"direction":)";
  text += direction == PortDirection::output ? R"("output")" : R"("input")";
  text += R"(,"layout":)";
  text += layout;
  text += R"(,"legacyEndpoint":{"channels":)";
  text += channels;
  text += R"(,"device":)";
  text += device;
  text += R"(},"ownerId":)";
  text += quoted(owner_id);
  text += R"(,"scope":)";
  text += quoted(scope);
  text += "}";
  return sha256_hex_prefix(text, 24);
}

LegacyDeviceName legacy_input_device_name(const Value& mixer_input) {
  const Value* name = member_of(mixer_input, "deviceName");
  if (name == nullptr || name->is_null()) return {};
  if (name->is_string()) return {name->as_string(), false};
  return {std::nullopt, true};
}

daw::Expected<const ProjectMigrationDevice*, DeviceResolutionFailure> resolve_legacy_device(
    std::optional<std::string_view> name, PortDirection direction,
    std::span<const ProjectMigrationDevice> inventory) {
  using Failure = daw::Unexpected<DeviceResolutionFailure>;
  if (!name || name->empty() || *name == kSystemDefault) {
    return Failure({ProjectLoadDiagnosticCode::system_default_not_mapped,
                    "legacy system-default device selection is intentionally left unmapped"});
  }
  const std::string quoted_name = "'" + std::string(*name) + "'";
  const ProjectMigrationDevice* match = nullptr;
  std::size_t matches = 0;
  bool any_candidate = false;
  for (const ProjectMigrationDevice& device : inventory) {
    if (device.name != *name) continue;
    any_candidate = true;
    if (device.direction != inventory_direction(direction)) continue;
    if (matches++ == 0) match = &device;
  }
  if (matches == 0) {
    if (!any_candidate) {
      return Failure({ProjectLoadDiagnosticCode::device_missing,
                      "legacy device " + quoted_name + " is not present in migration inventory"});
    }
    return Failure({ProjectLoadDiagnosticCode::device_wrong_direction,
                    "legacy device " + quoted_name + " exists only for the opposite direction"});
  }
  if (matches > 1) {
    return Failure({ProjectLoadDiagnosticCode::device_ambiguous,
                    "legacy device name " + quoted_name + " matches multiple devices"});
  }
  if (daw::trim_unicode_white_space(match->id).empty() || match->id == kSystemDefault) {
    return Failure({ProjectLoadDiagnosticCode::device_missing,
                    "legacy device " + quoted_name + " has no concrete device identity"});
  }
  return match;
}

}  // namespace korvanel::persistence
