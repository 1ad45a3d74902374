/*
 * Pins the stable ids given to ports from older project formats, and the device lookup used while
 * migrating them. Version-1 ids hash a scope, a zero byte and the owner's kind and id. Version-2
 * ids hash a canonical JSON document describing the port. A project without a usable string id
 * gets a scope hashed from its own canonical text. Each id is checked against a fixed string and
 * against sha256sum recomputed here, which fixes both the hashed input and how much of the digest
 * is kept.
 */
#include "korvanel/persistence/legacy_port_ids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "load_test_support.h"

namespace korvanel::persistence {
namespace {

using protocol::MigrationDeviceDirection;
using protocol::ProjectLoadDiagnosticCode;
using protocol::ProjectMigrationDevice;
using testing::parse_document;
using testing::sha256sum;

// The bytes a version-1 id hashes: scope, a zero byte, the owner's kind and id.
std::string v1_bytes(std::string_view scope, std::string_view kind_and_id) {
  std::string bytes(scope);
  // The separator must be the same byte the id functions use, or the recomputed hashes below stop
  // matching.
  bytes.push_back('\0');
  bytes.append(kind_and_id);
  return bytes;
}

// A string id gives the scope "project:" plus that id. Output ids hash the kind "owner" and input
// ids the kind "track", and each keeps the first 24 hex characters of the digest after its prefix.
TEST(LegacyPortIds, VersionOneIdsOfTheExamplesMatchSha256sum) {
  const auto snapshot = parse_document(R"({"formatVersion": 10, "id": "p1", "name": "x"})");
  const std::string scope = legacy_project_scope(snapshot.root());
  EXPECT_EQ(scope, "project:p1");

  const std::string out_bytes = v1_bytes(scope, "owner:__master__");
  EXPECT_EQ(legacy_v1_output_port_id(scope, "__master__"), "legacy:v1:out:1d40ddddbf0f2e5ca09552c9");
  EXPECT_EQ("legacy:v1:out:" + sha256sum(out_bytes).substr(0, 24),
            legacy_v1_output_port_id(scope, "__master__"));

  const std::string in_bytes = v1_bytes(scope, "track:t1");
  EXPECT_EQ(legacy_v1_input_port_id(scope, "t1"), "legacy:v1:in:58df400b9da8f54744ac6a7b");
  EXPECT_EQ("legacy:v1:in:" + sha256sum(in_bytes).substr(0, 24),
            legacy_v1_input_port_id(scope, "t1"));
}

// The version-2 id is the first 24 hex characters of the digest, with no prefix. The hashed text
// is compact with sorted keys. The device is marked present with a null value, while channels
// carry the missing marker.
TEST(LegacyPortIds, VersionTwoIdOfTheMasterWithoutHardwareOutput) {
  const std::string device = present_value("null");
  const std::string layout = layout_json_text(protocol::StereoPortLayout{});
  const std::string canonical =
      R"({"direction":"output","layout":{"kind":"stereo"},"legacyEndpoint":{"channels":)"
      R"({"state":"missing"},"device":{"state":"present","value":null}},"ownerId":"__master__",)"
      R"("scope":"project:p1"})";
  // Printed so a failing run shows the exact text that was hashed.
  std::printf("canonical hash document: %s\n", canonical.c_str());
  const std::string id = legacy_v2_port_id(PortDirection::output, "project:p1", "__master__", layout,
                                           device, kMissingMarker);
  EXPECT_EQ(id, "eb241b4ff6e8abf77b4bc4c1");
  EXPECT_EQ(id, sha256sum(canonical).substr(0, 24));
}

// With no usable id, the scope is "raw:" plus the first 32 hex characters of the digest of the
// snapshot's canonical text.
TEST(LegacyPortIds, RawScopeFromTheCanonicalSnapshot) {
  const auto snapshot = parse_document(R"({ "name" : "Song",
      "formatVersion" : 10 })");
  const std::string canonical = canonical_json_text(snapshot.root());
  std::printf("canonical snapshot: %s\n", canonical.c_str());
  // Whitespace is dropped and keys come out sorted.
  EXPECT_EQ(canonical, R"({"formatVersion":10,"name":"Song"})");
  EXPECT_EQ(legacy_project_scope(snapshot.root()), "raw:93faf5590d76fbde3c32242fccaab29f");
  EXPECT_EQ(legacy_project_scope(snapshot.root()), "raw:" + sha256sum(canonical).substr(0, 32));

  // Formatting and key order do not count; every value does; an empty or non-text id is no id.
  const char* same[] = {R"({"formatVersion":10,"name":"Song"})",
                        R"({"name":"Song","formatVersion":10})",
                        R"({"formatVersion":10,"name":"Old","name":"Song"})"};
  // The third text repeats "name" and its later value is the one kept, so all three hash alike.
  for (const char* text : same) {
    EXPECT_EQ(legacy_project_scope(parse_document(text).root()),
              "raw:93faf5590d76fbde3c32242fccaab29f")
        << text;
  }
  // Each changed or added field stays in the hashed text, so the scope still starts with "raw:"
  // but differs. A trailing space, an empty id and a numeric id all change it.
  for (const char* text : {R"({"formatVersion":10,"name":"Song "})",
                           R"({"formatVersion":10,"name":"Song","id":""})",
                           R"({"formatVersion":10,"name":"Song","id":7})"}) {
    const std::string scope = legacy_project_scope(parse_document(text).root());
    EXPECT_TRUE(scope.starts_with("raw:")) << text;
    EXPECT_NE(scope, "raw:93faf5590d76fbde3c32242fccaab29f") << text;
  }
}

// The quote, backslash, U+0001 and newline are escaped, while 0x7f and a two-byte UTF-8 character
// are written raw. Integers stay integers, 2.0 keeps its fraction, 1e2 becomes 100.0 and -0
// becomes -0.0.
TEST(LegacyPortIds, CanonicalTextEscapesAndNumbers) {
  const auto document =
      parse_document("{\"b\":[1,-2,2.0,1e2,-0,true,null],\"a\":\"q\\\"\\\\\\u0001\\n\\u007f\xc3\xa9\"}");
  EXPECT_EQ(canonical_json_text(document.root()),
            "{\"a\":\"q\\\"\\\\\\u0001\\n\x7f\xc3\xa9\",\"b\":[1,-2,2.0,100.0,-0.0,true,null]}");
}

// A present field, even a null one, is marked present with its own value. An absent field or a
// null object pointer is marked present with the default text spliced in as JSON, so "2" gives the
// number 2.
TEST(LegacyPortIds, PresenceMarkers) {
  const auto input = parse_document(R"({"deviceName": null, "channelIndex": 3})");
  EXPECT_EQ(present_field_or_default(&input.root(), "deviceName", "7"),
            R"({"state":"present","value":null})");
  EXPECT_EQ(present_field_or_default(&input.root(), "channelIndex", "0"),
            R"({"state":"present","value":3})");
  EXPECT_EQ(present_field_or_default(&input.root(), "channelCount", "2"),
            R"({"state":"present","value":2})");
  EXPECT_EQ(present_field_or_default(nullptr, "outputDevice", "null"),
            R"({"state":"present","value":null})");
  // Layout text is compact with sorted keys; of the layouts shown, only discrete carries a channel
  // count.
  EXPECT_EQ(layout_json_text(protocol::DiscretePortLayout{16}),
            R"({"channels":16,"kind":"discrete"})");
  EXPECT_EQ(layout_json_text(protocol::MonoPortLayout{}), R"({"kind":"mono"})");
}

// Names match exactly, case and trailing spaces included, within the requested direction. That is
// why "Interface" resolves although it exists for both directions. A missing, empty or
// "__system_default__" name gets system_default_not_mapped. A single match whose id is blank
// (Unicode spaces included) or is the system-default id counts as missing.
TEST(LegacyPortIds, DeviceResolution) {
  const std::vector<ProjectMigrationDevice> inventory = {
      {"hw:0", "Interface", MigrationDeviceDirection::output, 8},
      {"hw:0in", "Interface", MigrationDeviceDirection::input, 8},
      {"a", "Twin", MigrationDeviceDirection::output, 2},
      {"b", "Twin", MigrationDeviceDirection::output, 2},
      {"c", "InOnly", MigrationDeviceDirection::input, 2},
      {"   ", "Blank", MigrationDeviceDirection::output, 2},
      {"\u2003\u00a0", "Wide blank", MigrationDeviceDirection::output, 2},
      {"__system_default__", "Default", MigrationDeviceDirection::output, 2},
  };
  // code and message are read only for failing cases; successes leave them value-initialized.
  struct Case {
    std::optional<std::string_view> name;
    PortDirection direction;
    const char* id;  // nullptr: a failure
    ProjectLoadDiagnosticCode code;
    const char* message;
  };
  using C = ProjectLoadDiagnosticCode;
  const Case cases[] = {
      {"Interface", PortDirection::output, "hw:0", {}, ""},
      {"Interface", PortDirection::input, "hw:0in", {}, ""},
      {std::nullopt, PortDirection::output, nullptr, C::system_default_not_mapped,
       "legacy system-default device selection is intentionally left unmapped"},
      {"", PortDirection::input, nullptr, C::system_default_not_mapped,
       "legacy system-default device selection is intentionally left unmapped"},
      {"__system_default__", PortDirection::output, nullptr, C::system_default_not_mapped,
       "legacy system-default device selection is intentionally left unmapped"},
      {"Interface ", PortDirection::output, nullptr, C::device_missing,
       "legacy device 'Interface ' is not present in migration inventory"},
      {"interface", PortDirection::output, nullptr, C::device_missing,
       "legacy device 'interface' is not present in migration inventory"},
      {"InOnly", PortDirection::output, nullptr, C::device_wrong_direction,
       "legacy device 'InOnly' exists only for the opposite direction"},
      {"Twin", PortDirection::output, nullptr, C::device_ambiguous,
       "legacy device name 'Twin' matches multiple devices"},
      {"Blank", PortDirection::output, nullptr, C::device_missing,
       "legacy device 'Blank' has no concrete device identity"},
      {"Wide blank", PortDirection::output, nullptr, C::device_missing,
       "legacy device 'Wide blank' has no concrete device identity"},
      {"Default", PortDirection::output, nullptr, C::device_missing,
       "legacy device 'Default' has no concrete device identity"},
  };
  for (const Case& c : cases) {
    const std::string label(c.name.value_or("<none>"));
    const auto resolved = resolve_legacy_device(c.name, c.direction, inventory);
    if (c.id != nullptr) {
      // ASSERT ends the whole test, so cases after the first wrong outcome go unchecked.
      ASSERT_TRUE(resolved) << label;
      // The success value is dereferenced again to reach the device record.
      EXPECT_EQ((*resolved)->id, c.id) << label;
    } else {
      ASSERT_FALSE(resolved) << label;
      EXPECT_EQ(resolved.error().code, c.code) << label;
      EXPECT_EQ(resolved.error().message, c.message) << label;
    }
  }
}

}  // namespace
}  // namespace korvanel::persistence
