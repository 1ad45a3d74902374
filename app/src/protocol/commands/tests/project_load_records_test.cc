/*
 * Checks the records around loading a project: the migration device and its optional inventory
 * argument, the device routing patch, load diagnostics, the legacy view state, the load result and
 * the recovery session reply. Reading is tried in both read modes, with expect_mode_errors
 * matching the error texts for bad input; writing is matched byte for byte.
 * serialize_project_load_result writes the project, then the routing patch and diagnostics, and
 * adds legacyViewState only when it is set; the recovery reply nests that same text under "load"
 * and always follows it with brokenPlugins.
 */
#include "korvanel/protocol/project_load_records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "daw/core/json/command_arguments.h"
#include "daw/core/json/io.h"
#include "json_read_support.h"
#include "korvanel/project/default_project.h"

namespace korvanel::protocol {
namespace {

using daw::json::ReadMode;
using korvanel::testing::expect_mode_errors;
using korvanel::testing::kBothModes;
using korvanel::testing::ModeErrorCase;
using korvanel::testing::read_in;

TEST(ProjectMigrationDevice, ReadsObjectAndArrayForms) {
  // Every accepted text below must read as this one device.
  const ProjectMigrationDevice expected{"hw:1", "Focusrite", MigrationDeviceDirection::input, 18};
  for (const ReadMode mode : kBothModes) {
    // Three forms: an object in declared order; an object in another order with an unknown key
    // ignored and direction as a single-key map; and a positional array.
    for (const char* text :
         {R"({"id": "hw:1", "name": "Focusrite", "direction": "input", "maxChannels": 18})",
          R"({"maxChannels": 18, "direction": {"input": null}, "name": "Focusrite", "id": "hw:1",
              "extra": true})",
          R"(["hw:1", "Focusrite", "input", 18])"}) {
      const auto read = read_in<ProjectMigrationDevice>(mode, text);
      ASSERT_TRUE(read) << text << ": " << read.error();
      EXPECT_EQ(*read, expected) << text;
    }
  }
}

TEST(ProjectMigrationDevice, ErrorTexts) {
  // Direction names are matched exactly, so "Output" is unknown; maxChannels is a u16, so 65536 is
  // one past its range; a missing field is reported by name, an array needs all four elements, and
  // a bare integer is the wrong type.
  const ModeErrorCase cases[] = {
      {R"({"id": "a", "name": "b", "direction": "Output", "maxChannels": 2})", nullptr,
       "unknown variant `Output`, expected `output` or `input`"},
      {R"({"id": "a", "name": "b", "direction": "output", "maxChannels": 65536})", nullptr,
       "invalid value: integer `65536`, expected u16"},
      {R"({"id": "a", "name": "b", "direction": "output"})", nullptr,
       "missing field `maxChannels`"},
      {R"(["a", "b", "output"])", nullptr,
       "invalid length 3, expected struct ProjectMigrationDevice with 4 elements"},
      {"7", nullptr, "invalid type: integer `7`, expected struct ProjectMigrationDevice"},
  };
  expect_mode_errors<ProjectMigrationDevice>(cases);
}

TEST(ProjectMigrationDevice, DirectionAsTextOrSingleKeyMap) {
  // Direction may be the variant name as text or a map with that name as its only key and null as
  // its value; both give output.
  for (const char* direction : {R"("output")", R"({"output": null})"}) {
    const std::string text = std::string(R"({"id": "a", "name": "b", "maxChannels": 2, "direction": )") +
                             direction + "}";
    const auto read = daw::json::read_text<ProjectMigrationDevice>(text);
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(read->direction, MigrationDeviceDirection::output) << text;
  }
  // The map form needs exactly one key, so two keys and no keys fail alike, and its value must be
  // null because the variant carries no data.
  const ModeErrorCase cases[] = {
      {R"({"id": "a", "name": "b", "direction": {"output": null, "input": null}, "maxChannels": 2})",
       nullptr, "invalid value: map, expected map with a single key"},
      {R"({"id": "a", "name": "b", "direction": {}, "maxChannels": 2})", nullptr,
       "invalid value: map, expected map with a single key"},
      {R"({"id": "a", "name": "b", "direction": {"output": 1}, "maxChannels": 2})", nullptr,
       "invalid type: integer `1`, expected unit"},
  };
  expect_mode_errors<ProjectMigrationDevice>(cases);
}

TEST(ProjectMigrationDevice, InventoryArgumentIsOptional) {
  // Null and an absent key both give no inventory, while [] gives an empty one that is present;
  // the object under "d" is rejected, and the error names the argument and the command.
  const auto arguments = daw::json::Document::parse(
      R"({"a": null, "b": [], "c": [["x", "X", "output", 2]], "d": {}})",
      daw::json::ObjectOrder::sorted_unique);
  ASSERT_TRUE(arguments);
  const auto invoke = daw::json::InvokeArguments::object(arguments->root());
  using Inventory = std::vector<ProjectMigrationDevice>;
  auto read = [&](const char* key) {
    return daw::json::read_optional_command_argument<Inventory>("load_project", key, invoke);
  };
  EXPECT_EQ(read("a").value(), std::nullopt);
  EXPECT_EQ(read("missing").value(), std::nullopt);
  EXPECT_EQ(read("b").value(), Inventory{});
  EXPECT_EQ(read("c").value(),
            (Inventory{{"x", "X", MigrationDeviceDirection::output, 2}}));
  EXPECT_EQ(read("d").error(),
            "invalid args `d` for command `load_project`: invalid type: map, expected a sequence");
}

// Even when empty, all four maps are written, each as {}.
TEST(DeviceRoutingPatch, EmptyPatchWritesAllFourMaps) {
  EXPECT_EQ(daw::json::to_compact(DeviceRoutingPatch{}),
            R"({"outputPorts":{},"inputPorts":{},"outputs":{},"inputs":{}})");
}

TEST(DeviceRoutingPatch, WritesTheEngineConfigurationForms) {
  // Entries are inserted b before a yet written a first, so each map is written in key order.
  DeviceRoutingPatch patch;
  patch.output_ports["legacy:v1:out:b"] = {"Master", StereoPortLayout{}};
  patch.output_ports["legacy:v1:out:a"] = {"Bass", StereoPortLayout{}};
  patch.input_ports["in:1"] = {"Vox Input", MonoPortLayout{}};
  // Each layout is an object tagged by "kind"; only the discrete one adds a channel count.
  patch.input_ports["in:2"] = {"Drums Input", DiscretePortLayout{8}};
  // An explicit output routing is tagged "explicit" and holds a device id and an endpoint, itself
  // tagged stereo with left and right, or mono with one channel.
  patch.outputs["legacy:v1:out:a"] = ExplicitOutputRouting{"hw:0", StereoOutputEndpoint{2, 3}};
  patch.outputs["legacy:v1:out:b"] = ExplicitOutputRouting{"hw:0", MonoOutputEndpoint{5}};
  // An input routing is written untagged, as device id, channel index and channel count.
  patch.inputs["in:1"] = {"hw:in", 4, 1};
  const std::string text = daw::json::to_compact(patch);
  EXPECT_EQ(text,
            R"({"outputPorts":{"legacy:v1:out:a":{"label":"Bass","layout":{"kind":"stereo"}},)"
            R"("legacy:v1:out:b":{"label":"Master","layout":{"kind":"stereo"}}},)"
            R"("inputPorts":{"in:1":{"label":"Vox Input","layout":{"kind":"mono"}},)"
            R"("in:2":{"label":"Drums Input","layout":{"kind":"discrete","channels":8}}},)"
            R"("outputs":{"legacy:v1:out:a":{"kind":"explicit","deviceId":"hw:0",)"
            R"("endpoint":{"kind":"stereo","left":2,"right":3}},)"
            R"("legacy:v1:out:b":{"kind":"explicit","deviceId":"hw:0",)"
            R"("endpoint":{"kind":"mono","channel":5}}},)"
            R"("inputs":{"in:1":{"deviceId":"hw:in","channelIndex":4,"channelCount":1}}})");
  // What the load proposes reads back through the engine configuration's readers.
  const auto read = daw::json::read_text<DeviceRoutingPatch>(text);
  // The written text reads back through read_text into a patch equal to the one built.
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, patch);
}

TEST(DeviceRoutingPatch, ADiscreteLayoutOf64Channels) {
  DeviceRoutingPatch patch;
  // A discrete layout of 64 channels is written with its count as given.
  patch.input_ports["multi"] = {"Multi", DiscretePortLayout{64}};
  EXPECT_EQ(daw::json::to_compact(patch),
            R"({"outputPorts":{},"inputPorts":{"multi":{"label":"Multi","layout":)"
            R"({"kind":"discrete","channels":64}}},"outputs":{},"inputs":{}})");
}

TEST(ProjectLoadDiagnostic, AbsentIdsAreLeftOut) {
  // Unlike the event payloads that write null, absent ownerId and portId are left out here; code
  // and scope are written in camel case.
  const std::vector<ProjectLoadDiagnostic> diagnostics = {
      {ProjectLoadDiagnosticCode::invalid_ara_archive, ProjectLoadDiagnosticScope::project,
       std::nullopt, std::nullopt, "m1"},
      {ProjectLoadDiagnosticCode::endpoint_out_of_range, ProjectLoadDiagnosticScope::input, "t1",
       "legacy:v2:in:x", "m2"},
  };
  EXPECT_EQ(daw::json::to_compact(diagnostics),
            R"([{"code":"invalidAraArchive","scope":"project","message":"m1"},)"
            R"({"code":"endpointOutOfRange","scope":"input","ownerId":"t1",)"
            R"("portId":"legacy:v2:in:x","message":"m2"}])");
}

TEST(LegacyViewState, TrackViewsInKeyByteOrderAndAbsentSettingsLeftOut) {
  LegacyViewState state;
  // "B" is written before "a" and "b" because keys are ordered by byte value and uppercase letters
  // come first in ASCII; each view writes only its set settings, while both id lists are always
  // written, even empty.
  state.track_views["b"] = TrackView{true, std::nullopt, std::nullopt};
  state.track_views["a"] = TrackView{std::nullopt, std::nullopt, 48};
  state.track_views["B"] = TrackView{std::nullopt, true, std::nullopt};
  EXPECT_EQ(daw::json::to_compact(state),
            R"({"collapsedTrackGroupIds":[],"collapsedFolderBusIds":[],"trackViews":)"
            R"({"B":{"showLabels":true},"a":{"scoreRollBasePitch":48},"b":{"foldMode":true}}})");
}

TEST(LoadProjectResult, ProjectCompactThenPatchAndDiagnosticsLegacyViewStateOnlyWhenPresent) {
  LoadProjectResult result;
  // With no legacy view state that key is absent, and the project and patch appear as their own
  // compact texts.
  result.project = project::new_default_project();
  const std::string project_text = daw::json::to_compact(result.project);
  const std::string patch_text = daw::json::to_compact(DeviceRoutingPatch{});
  EXPECT_EQ(serialize_project_load_result(result),
            R"({"project":)" + project_text + R"(,"deviceRoutingPatch":)" + patch_text +
                R"(,"diagnostics":[]})");

  // The first list is collapsedTrackGroupIds; once set, the state is written last, after
  // diagnostics.
  result.legacy_view_state = LegacyViewState{{"g1"}, {}, {}};
  EXPECT_EQ(serialize_project_load_result(result),
            R"({"project":)" + project_text + R"(,"deviceRoutingPatch":)" + patch_text +
                R"(,"diagnostics":[],"legacyViewState":{"collapsedTrackGroupIds":["g1"],)"
                R"("collapsedFolderBusIds":[],"trackViews":{}}})");
}

TEST(RecoverySessionReply, BrokenPluginsAlwaysWrittenAfterTheLoad) {
  RecoverySessionReply reply;
  // Only the session id is set beside a default project, so brokenPlugins is written as [] after
  // the load.
  reply.session_id = "0b8f0a9e-3c1d-4e6f-9a2b-7c5d4e3f2a1b";
  reply.load.project = project::new_default_project();
  const std::string load_text = serialize_project_load_result(reply.load);
  EXPECT_EQ(daw::json::to_compact(reply),
            R"({"sessionId":"0b8f0a9e-3c1d-4e6f-9a2b-7c5d4e3f2a1b","load":)" + load_text +
                R"(,"brokenPlugins":[]})");

  // A broken plug-in is written with its identifier as a nested object whose format key comes from
  // the identifier type, followed by the label, a camel-case failure kind and the message.
  reply.broken_plugins.push_back(BrokenPlugin{"p1", "t1",
                                              daw::plugin::Vst3PluginIdentifier{"/x/A.vst3", "AB"},
                                              "fx-0: A.vst3", BrokenPluginFailureKind::not_found,
                                              "NotFound: gone"});
  EXPECT_EQ(daw::json::to_compact(reply),
            R"({"sessionId":"0b8f0a9e-3c1d-4e6f-9a2b-7c5d4e3f2a1b","load":)" + load_text +
                R"(,"brokenPlugins":[{"instanceId":"p1","trackId":"t1","identifier":)"
                R"({"format":"vst3","path":"/x/A.vst3","classId":"AB"},)"
                R"("displayLabel":"fx-0: A.vst3","failureKind":"notFound",)"
                R"("message":"NotFound: gone"}]})");
}

}  // namespace
}  // namespace korvanel::protocol
