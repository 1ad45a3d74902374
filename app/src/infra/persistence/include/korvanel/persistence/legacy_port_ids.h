#pragma once

// Ids of the logical ports that the hardware routing of format 10 and older documents becomes,
// and the matching of a legacy device name against the devices of the loading machine. All
// pure functions: the same legacy document always yields the same ids.
//
// A version-1 id ("legacy:v1:out:", "legacy:v1:in:") depends on the project scope and the
// owner only and is given to a port bound to an inventory device. A version-2 id also hashes
// the legacy setting itself and is given to a port left unbound, so that different settings of
// one owner stay apart.
//
// The JSON values that enter version-2 ids are handled as their canonical texts (no white
// space, object keys in ascending byte order, the last of repeated keys kept, integers plain,
// floats as the 64-bit writer writes them).

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "daw/core/json/value.h"
#include "korvanel/protocol/project_load_records.h"

namespace korvanel::persistence {

std::string canonical_json_text(const daw::json::Value& value);

// The first `digits` of the 64 lower-case hexadecimal digits of SHA-256(bytes).
std::string sha256_hex_prefix(std::string_view bytes, std::size_t digits);

// "project:<id>" when the snapshot's "id" is a non-empty string, else "raw:" and 32 digits of
// the digest of the snapshot's canonical text.
std::string legacy_project_scope(const daw::json::Value& snapshot);

std::string legacy_v1_output_port_id(std::string_view scope, std::string_view owner_id);
std::string legacy_v1_input_port_id(std::string_view scope, std::string_view track_id);

// Presence markers, as canonical texts.
inline constexpr std::string_view kMissingMarker = R"({"state":"missing"})";
inline constexpr std::string_view kInvalidLayoutMarker = R"({"state":"invalid"})";
// {"state": "present", "value": <canonical value>}.
std::string present_value(std::string_view canonical_value);
// `present_value` of the object's field when the object holds the key (null included),
// else of the default.
std::string present_field_or_default(const daw::json::Value* object, std::string_view key,
                                     std::string_view canonical_default);

// The layout as it enters version-2 ids: {"kind": "mono"}, {"kind": "stereo"},
// {"channels": n, "kind": "discrete"}.
std::string layout_json_text(const protocol::AudioPortLayoutInput& layout);

enum class PortDirection { output, input };

// The 24 digits of a version-2 id; the caller puts "legacy:v2:out:" or "legacy:v2:in:" first.
std::string legacy_v2_port_id(PortDirection direction, std::string_view scope,
                              std::string_view owner_id, std::string_view layout,
                              std::string_view device, std::string_view channels);

// A mixer input's "deviceName": absent or null is no name, a string is the name, anything
// else is invalid.
struct LegacyDeviceName {
  std::optional<std::string_view> name;
  bool invalid = false;
};
LegacyDeviceName legacy_input_device_name(const daw::json::Value& mixer_input);

struct DeviceResolutionFailure {
  protocol::ProjectLoadDiagnosticCode code;
  std::string message;
};

// The one inventory device of that name (byte for byte) and direction that has a concrete id.
daw::Expected<const protocol::ProjectMigrationDevice*, DeviceResolutionFailure>
resolve_legacy_device(std::optional<std::string_view> name, PortDirection direction,
                      std::span<const protocol::ProjectMigrationDevice> inventory);

}  // namespace korvanel::persistence
