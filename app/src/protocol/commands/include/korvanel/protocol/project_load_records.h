#pragma once

// The records of a project load: the device inventory the page passes with it, and the answer
// it gets back (the project, the device routing proposed for an old file's hardware routing,
// the load's warnings and the view settings old files kept inside the document).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"
#include "korvanel/protocol/engine_port_records.h"
#include "korvanel/protocol/event_payloads.h"
#include "korvanel/project/project.h"

namespace korvanel::protocol {

enum class MigrationDeviceDirection : std::uint8_t { output, input };
constexpr auto json_enum(MigrationDeviceDirection*) {
  return daw::json::enumeration<MigrationDeviceDirection>({"output", "input"});
}

// One audio device of the machine; element of the optional "inventory" argument of the load
// commands. Old files named devices; this maps their names onto ids and channel counts.
struct ProjectMigrationDevice {
  std::string id;
  std::string name;
  MigrationDeviceDirection direction = MigrationDeviceDirection::output;
  std::uint16_t max_channels = 0;
  bool operator==(const ProjectMigrationDevice&) const = default;
};
constexpr auto json_record(ProjectMigrationDevice*) {
  using daw::json::field;
  using D = ProjectMigrationDevice;
  return daw::json::record<D>("ProjectMigrationDevice", field("id", &D::id),
                              field("name", &D::name), field("direction", &D::direction),
                              field("maxChannels", &D::max_channels));
}

// Per-track view settings of an old document; each is carried over only when it says more
// than the default.
struct TrackView {
  std::optional<bool> fold_mode;
  std::optional<bool> show_labels;
  std::optional<std::uint8_t> score_roll_base_pitch;
  bool operator==(const TrackView&) const = default;
};
constexpr auto json_record(TrackView*) {
  using daw::json::field;
  return daw::json::record<TrackView>(
      "TrackView", field("foldMode", &TrackView::fold_mode).skip_if_none(),
      field("showLabels", &TrackView::show_labels).skip_if_none(),
      field("scoreRollBasePitch", &TrackView::score_roll_base_pitch).skip_if_none());
}

// View settings that documents up to format 17 kept inside themselves.
struct LegacyViewState {
  std::vector<std::string> collapsed_track_group_ids;
  std::vector<std::string> collapsed_folder_bus_ids;
  std::map<std::string, TrackView> track_views;  // written in ascending key bytes
  bool operator==(const LegacyViewState&) const = default;
};
constexpr auto json_record(LegacyViewState*) {
  using daw::json::field;
  using S = LegacyViewState;
  return daw::json::record<S>("LegacyViewState",
                              field("collapsedTrackGroupIds", &S::collapsed_track_group_ids),
                              field("collapsedFolderBusIds", &S::collapsed_folder_bus_ids),
                              field("trackViews", &S::track_views));
}

// A logical port of the routing patch; its id is the key it is stored under.
struct LogicalPortDescriptor {
  std::string label;
  AudioPortLayoutInput layout;
  bool operator==(const LogicalPortDescriptor&) const = default;
};
constexpr auto json_record(LogicalPortDescriptor*) {
  using daw::json::field;
  return daw::json::record<LogicalPortDescriptor>(
      "LogicalPortDescriptor", field("label", &LogicalPortDescriptor::label),
      field("layout", &LogicalPortDescriptor::layout));
}

// The logical ports an old document's hardware routing became, and the device bindings the
// load could establish for them; every map keyed by logical port id. Output routes are always
// explicit. Empty for documents that name logical ports themselves.
struct DeviceRoutingPatch {
  std::map<std::string, LogicalPortDescriptor> output_ports;
  std::map<std::string, LogicalPortDescriptor> input_ports;
  std::map<std::string, OutputDeviceRoutingInput> outputs;
  std::map<std::string, InputDeviceRoutingInput> inputs;
  bool operator==(const DeviceRoutingPatch&) const = default;
};
constexpr auto json_record(DeviceRoutingPatch*) {
  using daw::json::field;
  using P = DeviceRoutingPatch;
  return daw::json::record<P>("DeviceRoutingPatch", field("outputPorts", &P::output_ports),
                              field("inputPorts", &P::input_ports),
                              field("outputs", &P::outputs), field("inputs", &P::inputs));
}

enum class ProjectLoadDiagnosticCode : std::uint8_t {
  missing_legacy_endpoint,
  system_default_not_mapped,
  device_missing,
  device_ambiguous,
  device_wrong_direction,
  endpoint_out_of_range,
  invalid_legacy_value,
  unsupported_mixer_owner,
  invalid_ara_archive,
};
constexpr auto json_enum(ProjectLoadDiagnosticCode*) {
  return daw::json::enumeration<ProjectLoadDiagnosticCode>(
      {"missingLegacyEndpoint", "systemDefaultNotMapped", "deviceMissing", "deviceAmbiguous",
       "deviceWrongDirection", "endpointOutOfRange", "invalidLegacyValue", "unsupportedMixerOwner",
       "invalidAraArchive"});
}

// Which side of the routing a warning concerns.
enum class ProjectLoadDiagnosticScope : std::uint8_t { project, output, input };
constexpr auto json_enum(ProjectLoadDiagnosticScope*) {
  return daw::json::enumeration<ProjectLoadDiagnosticScope>({"project", "output", "input"});
}

// One warning of a load that did not stop it.
struct ProjectLoadDiagnostic {
  ProjectLoadDiagnosticCode code = ProjectLoadDiagnosticCode::missing_legacy_endpoint;
  ProjectLoadDiagnosticScope scope = ProjectLoadDiagnosticScope::project;
  std::optional<std::string> owner_id;
  std::optional<std::string> port_id;
  std::string message;
  bool operator==(const ProjectLoadDiagnostic&) const = default;
};
constexpr auto json_record(ProjectLoadDiagnostic*) {
  using daw::json::field;
  using D = ProjectLoadDiagnostic;
  return daw::json::record<D>("ProjectLoadDiagnostic", field("code", &D::code),
                              field("scope", &D::scope),
                              field("ownerId", &D::owner_id).skip_if_none(),
                              field("portId", &D::port_id).skip_if_none(),
                              field("message", &D::message));
}

// The answer of a project load: the project at the current format in its compact form, then
// the routing patch, the warnings, and the old view settings when the document had any.
struct LoadProjectResult {
  project::Project project;
  DeviceRoutingPatch device_routing_patch;
  std::vector<ProjectLoadDiagnostic> diagnostics;
  std::optional<LegacyViewState> legacy_view_state;
  bool operator==(const LoadProjectResult&) const = default;
};
constexpr auto json_record(LoadProjectResult*) {
  using daw::json::field;
  using R = LoadProjectResult;
  return daw::json::record<R>("LoadProjectResult", field("project", &R::project),
                              field("deviceRoutingPatch", &R::device_routing_patch),
                              field("diagnostics", &R::diagnostics),
                              field("legacyViewState", &R::legacy_view_state).skip_if_none());
}

// Reply of begin_recovery_session: the new session's id (a version-4 UUID), the autosave as
// loaded with the slots the plug-in test marked, and the slots that failed, in the order they
// were tested ("brokenPlugins" is always written, [] when none failed).
struct RecoverySessionReply {
  std::string session_id;
  LoadProjectResult load;
  std::vector<BrokenPlugin> broken_plugins;
  bool operator==(const RecoverySessionReply&) const = default;
};
constexpr auto json_record(RecoverySessionReply*) {
  using daw::json::field;
  using R = RecoverySessionReply;
  return daw::json::record<R>("RecoverySessionReply", field("sessionId", &R::session_id),
                              field("load", &R::load),
                              field("brokenPlugins", &R::broken_plugins));
}

// The reply text of a load, compact. Writing into memory cannot fail.
std::string serialize_project_load_result(const LoadProjectResult& result);

}  // namespace korvanel::protocol
