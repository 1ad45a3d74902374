/*
 * Tests the migration from format 10 to 11, which rewrites legacy hardware routing in the document
 * into logical port ids and returns a device routing patch and diagnostics. Each test parses a
 * JSON text and passes the document, a snapshot of its root and a device inventory to
 * migrate_v10_to_v11. It then compares the compacted document, the patch and the diagnostic codes,
 * messages and port ids. Endpoints that resolve on a known device get version-1 port ids and
 * explicit bindings. Defective, unresolved or system-default settings keep a port, left unbound,
 * under a version-2 id derived from the setting as found.
 */
#include "korvanel/persistence/v10_to_v11.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daw/core/json/io.h"
#include "korvanel/persistence/legacy_port_ids.h"
#include "load_test_support.h"

namespace korvanel::persistence {
namespace {

using protocol::DeviceRoutingPatch;
using protocol::MigrationDeviceDirection;
using protocol::ProjectLoadDiagnostic;
using protocol::ProjectLoadDiagnosticCode;
using protocol::ProjectMigrationDevice;
using testing::compact;
using testing::parse_document;

using Code = ProjectLoadDiagnosticCode;

// Two eight-channel devices, one per direction, so valid channels are 0 to 7. Legacy device names
// are matched against the display names, and the ids appear in the bindings.
const std::vector<ProjectMigrationDevice> kInventory = {
    {"hw:out", "Studio Out", MigrationDeviceDirection::output, 8},
    {"hw:in", "Studio In", MigrationDeviceDirection::input, 8},
};

struct Migrated {
  std::string document;
  LegacyRoutingMigration result;
};

// The snapshot is taken before the call because the document is rewritten in place. On failure the
// test is marked failed and an empty Migrated is returned.
Migrated migrate(const std::string& text,
                 const std::vector<ProjectMigrationDevice>& inventory = kInventory) {
  auto document = parse_document(text);
  const daw::json::Value snapshot = document.root();
  auto result = migrate_v10_to_v11(document, snapshot, inventory);
  EXPECT_TRUE(result) << result.error();
  if (!result) return {};
  return {compact(document.root()), std::move(result).value()};
}

// Gives the refusal text, or "<migrated>" when the migration succeeds, so each refusal is a single
// string comparison.
std::string refusal(const std::string& text) {
  auto document = parse_document(text);
  const daw::json::Value snapshot = document.root();
  auto result = migrate_v10_to_v11(document, snapshot, kInventory);
  return result ? "<migrated>" : result.error();
}

// Expected version-2 output id: the "legacy:v2:out:" prefix plus legacy_v2_port_id over the scope,
// owner, a fixed stereo layout, the device value and the channel value. The default scope
// "project:p" fits documents whose id is "p".
std::string v2_output(std::string_view owner, std::string_view device, std::string_view channels,
                      std::string_view scope = "project:p") {
  return "legacy:v2:out:" + legacy_v2_port_id(PortDirection::output, scope, owner,
                                              R"({"kind":"stereo"})", device, channels);
}

// Keeps only the codes, in reported order, for tests that check the sequence rather than the text.
std::vector<Code> codes(const LegacyRoutingMigration& migration) {
  std::vector<Code> out;
  for (const ProjectLoadDiagnostic& d : migration.diagnostics) out.push_back(d.code);
  return out;
}

// Without audioEngineConfig the master still gets a stereo port labelled "Main". Its version-2 id
// is built from a null device and the missing-channels marker, and one missing_legacy_endpoint
// diagnostic is reported.
TEST(MigrateV10ToV11, DocumentWithoutHardwareRouting) {
  const Migrated m = migrate(R"({"formatVersion":10,"id":"p","tracks":[]})");
  const std::string port = v2_output("__master__", present_value("null"), kMissingMarker);
  EXPECT_EQ(m.document, R"({"formatVersion":10,"id":"p","tracks":[],"mixerRouting":{"outputs":)"
                        R"({"__master__":")" + port + R"("}}})");
  DeviceRoutingPatch patch;
  patch.output_ports[port] = {"Main", protocol::StereoPortLayout{}};
  EXPECT_EQ(m.result.patch, patch);
  ASSERT_EQ(m.result.diagnostics.size(), 1u);
  EXPECT_EQ(m.result.diagnostics[0],
            (ProjectLoadDiagnostic{Code::missing_legacy_endpoint,
                                   protocol::ProjectLoadDiagnosticScope::output,
                                   "__master__", port,
                                   "legacy master output had no explicit hardware endpoint; "
                                   "logical port remains unmapped"}));
}

// With the device in the inventory and valid endpoints, both owners bind to "hw:out" under
// version-1 ids with no diagnostics. audioEngineConfig leaves the document, the old mixerRouting
// object is replaced rather than merged, and an absent formatVersion stays absent.
TEST(MigrateV10ToV11, ResolvedHardwareOutputsBindVersionOnePorts) {
  const Migrated m = migrate(R"({"id":"p","audioEngineConfig":{"outputDevice":"Studio Out",
      "mixerHardwareOutputs":{"__master__":{"kind":"stereo","left":0,"right":1},
                              "bass":{"kind":"mono","channel":7}}},
      "tracks":[{"id":"bass","name":"Bass","trackKind":"audio"}],"mixerRouting":{"old":1}})");
  const std::string master = legacy_v1_output_port_id("project:p", "__master__");
  const std::string bass = legacy_v1_output_port_id("project:p", "bass");
  EXPECT_TRUE(master.starts_with("legacy:v1:out:"));
  EXPECT_TRUE(m.result.diagnostics.empty());
  EXPECT_EQ(m.document, R"({"id":"p","tracks":[{"id":"bass","name":"Bass","trackKind":"audio"}],)"
                        R"("mixerRouting":{"outputs":{"__master__":")" + master +
                            R"(","bass":")" + bass + R"("}}})");
  // The logical layout is stereo for both ports; bass's mono channel 7 appears only in its
  // binding's endpoint.
  EXPECT_EQ(daw::json::to_compact(m.result.patch),
            R"({"outputPorts":{")" + bass + R"(":{"label":"Bass","layout":{"kind":"stereo"}},")" +
                master + R"(":{"label":"Master","layout":{"kind":"stereo"}}},"inputPorts":{},)"
                R"("outputs":{")" + bass + R"(":{"kind":"explicit","deviceId":"hw:out","endpoint":)"
                R"({"kind":"mono","channel":7}},")" + master +
                R"(":{"kind":"explicit","deviceId":"hw:out","endpoint":{"kind":"stereo",)"
                R"("left":0,"right":1}}},"inputs":{}})");
}

// Each defective master endpoint yields exactly one diagnostic and no binding. A "Master" port
// still appears under a version-2 id built from the device and the endpoint as found.
TEST(MigrateV10ToV11, HardwareOutputDefects) {
  struct Case {
    const char* endpoint;
    Code code;
    const char* message;
  };
  // Equal or descending stereo channels and values past 65535 are invalid values. The float 1.0 is
  // rejected although it is whole, and "Mono" fails because kind matching is case-sensitive. The
  // last two cases are well-formed but reach channel 65535 or 8 on an eight-channel device, so
  // they are out of range.
  const Case cases[] = {
      {R"({"kind":"stereo","left":3,"right":3})", Code::invalid_legacy_value,
       "legacy stereo output channels are invalid or not in ascending order"},
      {R"({"kind":"stereo","left":0,"right":65536})", Code::invalid_legacy_value,
       "legacy stereo output channels are invalid or not in ascending order"},
      {R"({"kind":"stereo","left":2,"right":1})", Code::invalid_legacy_value,
       "legacy stereo output channels are invalid or not in ascending order"},
      {R"({"kind":"mono","channel":65536})", Code::invalid_legacy_value,
       "legacy mono output channel is not a valid u16"},
      {R"({"kind":"mono","channel":1.0})", Code::invalid_legacy_value,
       "legacy mono output channel is not a valid u16"},
      {R"({"kind":"Mono","channel":1})", Code::invalid_legacy_value,
       "legacy output endpoint kind is missing or unsupported"},
      {R"({"channel":1})", Code::invalid_legacy_value,
       "legacy output endpoint kind is missing or unsupported"},
      {R"([0,1])", Code::invalid_legacy_value, "legacy output endpoint kind is missing or unsupported"},
      {R"({"kind":"mono","channel":65535})", Code::endpoint_out_of_range,
       "legacy output endpoint exceeds the resolved device channel capability"},
      {R"({"kind":"stereo","left":6,"right":8})", Code::endpoint_out_of_range,
       "legacy output endpoint exceeds the resolved device channel capability"},
  };
  for (const Case& c : cases) {
    const Migrated m = migrate(
        std::string(R"({"id":"p","audioEngineConfig":{"outputDevice":"Studio Out",)"
                    R"("mixerHardwareOutputs":{"__master__":)") + c.endpoint + "}}}");
    ASSERT_EQ(m.result.diagnostics.size(), 1u) << c.endpoint;
    const ProjectLoadDiagnostic& d = m.result.diagnostics[0];
    EXPECT_EQ(d.code, c.code) << c.endpoint;
    EXPECT_EQ(d.message, c.message) << c.endpoint;
    // The port stays, unbound, under an id of the setting as found in the file.
    const std::string endpoint_text = canonical_json_text(parse_document(c.endpoint).root());
    const std::string port =
        v2_output("__master__", present_value(R"("Studio Out")"), present_value(endpoint_text));
    EXPECT_EQ(d.port_id, port) << c.endpoint;
    EXPECT_EQ(d.owner_id, "__master__");
    EXPECT_TRUE(m.result.patch.outputs.empty()) << c.endpoint;
    EXPECT_EQ(m.result.patch.output_ports.at(port).label, "Master") << c.endpoint;
  }
}

// Each system-default spelling ("__system_default__", the empty string, null) gives
// system_default_not_mapped and leaves everything unbound. The "bad" owner's mono endpoint without
// a channel adds invalid_legacy_value.
TEST(MigrateV10ToV11, OutputDeviceSelection) {
  const char* outputs =
      R"("mixerHardwareOutputs":{"__master__":{"kind":"stereo","left":0,"right":1},)"
      R"("bad":{"kind":"mono"}})";
  const std::string tracks = R"(,"tracks":[{"id":"bad","trackKind":"instrument"}]})";
  for (const char* device : {R"("__system_default__")", R"("")", "null"}) {
    const Migrated m = migrate(std::string(R"({"id":"p","audioEngineConfig":{"outputDevice":)") +
                               device + "," + outputs + "}" + tracks);
    EXPECT_EQ(codes(m.result),
              (std::vector<Code>{Code::system_default_not_mapped, Code::invalid_legacy_value}))
        << device;
    EXPECT_TRUE(m.result.patch.outputs.empty());
  }
  // A numeric device also gives one diagnostic per owner: the master's names the device fault, and
  // bad's names its endpoint.
  const Migrated numeric = migrate(
      std::string(R"({"id":"p","audioEngineConfig":{"outputDevice":3,)") + outputs + "}" + tracks);
  ASSERT_EQ(numeric.result.diagnostics.size(), 2u);
  // Owners in byte order: "__master__" before "bad".
  EXPECT_EQ(numeric.result.diagnostics[0].message, "legacy outputDevice must be a string or null");
  EXPECT_EQ(numeric.result.diagnostics[1].message, "legacy mono output channel is not a valid u16");
  // The device value enters the unbound ids.
  EXPECT_EQ(numeric.result.diagnostics[0].port_id,
            v2_output("__master__", present_value("3"),
                      present_value(R"({"kind":"stereo","left":0,"right":1})")));
}

// "gone" matches no owner and "keys" is a MIDI track, so each gives unsupported_mixer_owner with
// no port id and no routing entry. Folder and return buses are accepted; a missing name makes the
// label the id, while an empty name stays an empty label.
TEST(MigrateV10ToV11, StaleAndSilentOwners) {
  const Migrated m = migrate(R"({"id":"p","audioEngineConfig":{"outputDevice":"Studio Out",
      "mixerHardwareOutputs":{"__master__":{"kind":"stereo","left":0,"right":1},
        "gone":{"kind":"mono","channel":0},"keys":{"kind":"mono","channel":0},
        "fold":{"kind":"mono","channel":2},"ret":{"kind":"mono","channel":3}}},
      "tracks":[{"id":"keys","trackKind":"midi"}],"folderBuses":[{"id":"fold"}],
      "returnBuses":[{"id":"ret","name":""}]})");
  EXPECT_EQ(codes(m.result),
            (std::vector<Code>{Code::unsupported_mixer_owner, Code::unsupported_mixer_owner}));
  EXPECT_EQ(m.result.diagnostics[0].owner_id, "gone");
  EXPECT_EQ(m.result.diagnostics[0].port_id, std::nullopt);
  EXPECT_EQ(m.result.diagnostics[0].message,
            "legacy hardware output owner is stale or does not produce audio");
  EXPECT_EQ(m.result.diagnostics[1].owner_id, "keys");
  // keys gets no legacy port id in the rewritten routing.
  EXPECT_EQ(m.document.find(R"("keys":"legacy)"), std::string::npos);
  const std::string fold = legacy_v1_output_port_id("project:p", "fold");
  const std::string ret = legacy_v1_output_port_id("project:p", "ret");
  EXPECT_EQ(m.result.patch.output_ports.at(fold).label, "fold");
  EXPECT_EQ(m.result.patch.output_ports.at(ret).label, "");
}

// Audio-interface inputs on one audio track. Each case ends with the track's mixerInput pointing
// at an input port. Resolvable cases bind to "hw:in" under a version-1 id; defective ones keep a
// version-2 id built from the layout, device and channels as found.
TEST(MigrateV10ToV11, AudioInterfaceInputs) {
  struct Case {
    const char* input;  // members beside "kind"
    const char* layout;  // the descriptor's layout, nullptr for none
    std::optional<Code> code;
    const char* message;
  };
  const char* range = "legacy input channel range is invalid or exceeds the resolved device capability";
  // Absent fields default to channelIndex 0 and channelCount 2, giving stereo; a count of 1 is
  // mono and 16 is discrete. Index 6 with two channels fits channels 0 to 7, but index 7 does not.
  // Counts 17 and 0 get no layout, so no port descriptor is made. "Studio Out" exists only as an
  // output, and a null deviceName is the system default.
  const Case cases[] = {
      {R"("deviceName":"Studio In","channelIndex":4,"channelCount":1)", R"({"kind":"mono"})",
       std::nullopt, ""},
      {R"("deviceName":"Studio In")", R"({"kind":"stereo"})", std::nullopt, ""},
      {R"("deviceName":"Studio In","channelIndex":6,"channelCount":2)", R"({"kind":"stereo"})",
       std::nullopt, ""},
      {R"("deviceName":"Studio In","channelIndex":7,"channelCount":2)", R"({"kind":"stereo"})",
       Code::endpoint_out_of_range, range},
      {R"("deviceName":"Studio In","channelCount":16)",
       R"({"kind":"discrete","channels":16})", Code::endpoint_out_of_range, range},
      {R"("deviceName":"Studio In","channelCount":17)", nullptr, Code::endpoint_out_of_range, range},
      {R"("deviceName":"Studio In","channelCount":0)", nullptr, Code::endpoint_out_of_range, range},
      {R"("deviceName":"Studio In","channelIndex":65536,"channelCount":1)", R"({"kind":"mono"})",
       Code::endpoint_out_of_range, range},
      {R"("deviceName":"Studio In","channelIndex":-1)", R"({"kind":"stereo"})",
       Code::invalid_legacy_value, "legacy input channel fields must be non-negative integers"},
      {R"("deviceName":"Studio In","channelIndex":1.5)", R"({"kind":"stereo"})",
       Code::invalid_legacy_value, "legacy input channel fields must be non-negative integers"},
      {R"("deviceName":"Studio In","channelCount":"2")", nullptr, Code::invalid_legacy_value,
       "legacy input channel fields must be non-negative integers"},
      {R"("deviceName":5)", R"({"kind":"stereo"})", Code::invalid_legacy_value,
       "legacy input deviceName must be a string or null"},
      {R"("deviceName":"Studio Out")", R"({"kind":"stereo"})", Code::device_wrong_direction,
       "legacy device 'Studio Out' exists only for the opposite direction"},
      {R"("deviceName":null)", R"({"kind":"stereo"})", Code::system_default_not_mapped,
       "legacy system-default device selection is intentionally left unmapped"},
  };
  for (const Case& c : cases) {
    const std::string input = std::string(R"({"kind":"audioInterface",)") + c.input + "}";
    const Migrated m = migrate(R"({"id":"p","audioEngineConfig":{},"tracks":[{"id":"vox",)"
                               R"("name":"Vox","trackKind":"audio","mixerInput":)" + input + "}]}");
    // The first diagnostic is always the master's missing endpoint, since audioEngineConfig holds
    // no outputs; a defect adds a second at index 1.
    ASSERT_EQ(m.result.diagnostics.size(), c.code ? 2u : 1u) << c.input;
    const auto& patch = m.result.patch;
    std::string port;
    if (!c.code) {
      port = legacy_v1_input_port_id("project:p", "vox");
      ASSERT_EQ(patch.inputs.size(), 1u) << c.input;
      EXPECT_EQ(patch.inputs.at(port).device_id, "hw:in");
    } else {
      const ProjectLoadDiagnostic& d = m.result.diagnostics[1];
      EXPECT_EQ(d.code, *c.code) << c.input;
      EXPECT_EQ(d.message, c.message) << c.input;
      EXPECT_EQ(d.owner_id, "vox");
      ASSERT_TRUE(d.port_id.has_value());
      port = *d.port_id;
      const auto object = parse_document(input);
      // The channel fields as found, or the defaults 2 and 0 when absent, with channelCount
      // written first.
      const std::string channels =
          R"({"channelCount":)" + present_field_or_default(&object.root(), "channelCount", "2") +
          R"(,"channelIndex":)" + present_field_or_default(&object.root(), "channelIndex", "0") +
          "}";
      EXPECT_EQ(port, "legacy:v2:in:" +
                          legacy_v2_port_id(PortDirection::input, "project:p", "vox",
                                            c.layout ? canonical_json_text(
                                                           parse_document(c.layout).root())
                                                     : std::string(kInvalidLayoutMarker),
                                            present_field_or_default(&object.root(), "deviceName",
                                                                     "null"),
                                            channels))
          << c.input;
      EXPECT_TRUE(patch.inputs.empty()) << c.input;
    }
    // The input is rewritten to point at the port whether or not it is bound.
    EXPECT_NE(m.document.find(R"("mixerInput":{"kind":"inputPort","inputPortId":")" + port + "\"}"),
              std::string::npos)
        << c.input;
    // A descriptor exists exactly when the case has a layout, labelled with the track name plus "
    // Input".
    if (c.layout) {
      ASSERT_EQ(patch.input_ports.size(), 1u) << c.input;
      EXPECT_EQ(daw::json::to_compact(patch.input_ports.at(port)),
                std::string(R"({"label":"Vox Input","layout":)") + c.layout + "}")
          << c.input;
    } else {
      EXPECT_TRUE(patch.input_ports.empty()) << c.input;
    }
  }
}

// The midi "keys" loses its audio-interface input with unsupported_mixer_owner, so the audio
// "keys" can own the port without a duplicate refusal. Its non-string name makes the label use the
// id. trackSource inputs, unknown kinds and entries without ids are left untouched. The first code
// is the master's missing endpoint.
TEST(MigrateV10ToV11, InputOwners) {
  const Migrated m = migrate(R"({"id":"p","tracks":[
      {"id":"keys","trackKind":"midi","mixerInput":{"kind":"audioInterface"}},
      {"id":"keys","trackKind":"audio","name":7,"mixerInput":{"kind":"audioInterface",
        "deviceName":"Studio In"}},
      {"id":"send","trackKind":"audio","mixerInput":{"kind":"trackSource","x":1}},
      {},{"mixerInput":{"kind":"other"}}]})");
  EXPECT_EQ(codes(m.result),
            (std::vector<Code>{Code::missing_legacy_endpoint, Code::unsupported_mixer_owner}));
  EXPECT_EQ(m.result.diagnostics[1].message,
            "legacy mixer input belongs to a track that has no audio input bus");
  const std::string port = legacy_v1_input_port_id("project:p", "keys");
  EXPECT_NE(m.document.find(R"([{"id":"keys","trackKind":"midi"},)"), std::string::npos);
  EXPECT_NE(m.document.find(R"({"id":"send","trackKind":"audio","mixerInput":{"kind":"trackSource","x":1}})"),
            std::string::npos);
  EXPECT_EQ(m.result.patch.input_ports.at(port).label, "keys Input");
}

// Refusals end the migration with an error instead of diagnostics. The id check applies even to a
// midi track. An instrument track counts as an input owner, so it clashes with the audio track
// "a".
TEST(MigrateV10ToV11, Refusals) {
  EXPECT_EQ(refusal("[]"), "project document root must be a JSON object");
  EXPECT_EQ(refusal(R"("text")"), "project document root must be a JSON object");
  EXPECT_EQ(refusal(R"({"tracks":[{"trackKind":"midi","mixerInput":{"kind":"audioInterface"}}]})"),
            "v10 audio-interface mixer input track is missing a stable id");
  EXPECT_EQ(refusal(R"({"tracks":[{"id":"","mixerInput":{"kind":"audioInterface"}}]})"),
            "v10 audio-interface mixer input track is missing a stable id");
  EXPECT_EQ(refusal(R"({"tracks":[
                {"id":"a","trackKind":"audio","mixerInput":{"kind":"audioInterface"}},
                {"id":"a","trackKind":"instrument","mixerInput":{"kind":"audioInterface"}}]})"),
            "duplicate track identity 'a' cannot own multiple logical input ports");
}

// Two runs on the same text give identical results. Without an id the scope is derived from the
// raw document and starts with "raw:".
TEST(MigrateV10ToV11, SameDocumentSameResultAndTheInventoryOnlyChangesBindings) {
  const std::string text = R"({"audioEngineConfig":{"outputDevice":"Studio Out",
      "mixerHardwareOutputs":{"__master__":{"kind":"stereo","left":0,"right":1}}},
      "tracks":[{"id":"vox","trackKind":"audio","mixerInput":{"kind":"audioInterface",
        "deviceName":"Studio In","channelCount":1}}]})";
  const Migrated first = migrate(text);
  const Migrated again = migrate(text);
  EXPECT_EQ(first.document, again.document);
  EXPECT_EQ(first.result.patch, again.result.patch);
  EXPECT_EQ(first.result.diagnostics, again.result.diagnostics);
  EXPECT_TRUE(first.result.diagnostics.empty());
  const std::string scope = legacy_project_scope(parse_document(text).root());
  EXPECT_TRUE(scope.starts_with("raw:"));

  // With an empty inventory no device resolves, so each direction gives device_missing and stays
  // unbound. The ports keep their labels and layouts but move to version-2 ids.
  const Migrated elsewhere = migrate(text, {});
  EXPECT_EQ(codes(elsewhere.result),
            (std::vector<Code>{Code::device_missing, Code::device_missing}));
  EXPECT_TRUE(elsewhere.result.patch.outputs.empty());
  EXPECT_TRUE(elsewhere.result.patch.inputs.empty());
  // Same ports, labels and layouts, under version-2 ids.
  ASSERT_EQ(elsewhere.result.patch.output_ports.size(), 1u);
  ASSERT_EQ(elsewhere.result.patch.input_ports.size(), 1u);
  EXPECT_TRUE(elsewhere.result.patch.output_ports.begin()->first.starts_with("legacy:v2:out:"));
  EXPECT_EQ(elsewhere.result.patch.output_ports.begin()->second,
            first.result.patch.output_ports.begin()->second);
  EXPECT_EQ(elsewhere.result.patch.input_ports.begin()->second,
            first.result.patch.input_ports.begin()->second);
}

}  // namespace
}  // namespace korvanel::persistence
