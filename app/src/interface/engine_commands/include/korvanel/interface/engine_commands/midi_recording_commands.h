#pragma once

// The page's MIDI input and recording commands, all synchronous but the recording start. Each
// but the last takes the managed `Engine` (state "engine") and answers null once its command
// is queued, not applied (the recording start: once applied, see below):
//   transport_set_auto_input {enabled, selectedTrackId?}                 SetAutoInput
//   transport_set_midi_port_roles {controlPorts, trackPorts}             SetMidiPortRoles
//   transport_set_midi_mappings {entries}                                SetMidiMappings
//   midi_note_ingress_set_enabled {enabled}                              SetMidiNoteIngressEnabled
//   midi_monitor_set_enabled {enabled}                                   SetMidiMonitorEnabled
//   midi_learn_set_active {active}                                       SetMidiLearnActive
//   recording_set_mode {enabled}                                         SetRecordingMode
//   recording_set_quantise {fractionOfBeat, proportion, quantiseNoteOffs, swing,
//                           humanizeBeats}                               SetGroove
//   recording_start {preRollBeats?, punchInBeats?, punchOutBeats?, splitLoopTakes?}
//                                                                        RecordingStart
//   recording_stop {}                                                    RecordingStop
// The recording start waits for the engine's answer (as the waiting transport commands do) and
// fails with every track's reason when audio tracks are armed and none of them can be
// recorded (an input stream that does not open, an unmapped port); the engine then leaves
// record mode and the transport as they were.
// And recording_set_manual_offset {offsetSamples} (state "registry"): stores the manual
// latency offset every later take commit adds; no engine command.
// The state is looked up first, then the arguments in the order above. Only the quantize
// settings (sanitized) and the pre-roll (0 unless positive) are changed on the way; port
// names, lists and track ids go through as they are.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/project/midi_mapping_entry.h"
#include "korvanel/recording/recording_latency_registry.h"
#include "korvanel/runtime/engine/engine.h"

namespace korvanel::interface::engine_commands {

using runtime::Engine;

daw::Status transport_set_auto_input_body(Engine& engine, bool enabled,
                                          std::optional<std::string> selected_track_id);
daw::Status transport_set_midi_port_roles_body(Engine& engine,
                                               std::vector<std::string> control_ports,
                                               std::vector<std::string> track_ports);
daw::Status transport_set_midi_mappings_body(Engine& engine,
                                             std::vector<project::MidiMappingEntry> entries);
daw::Status midi_note_ingress_set_enabled_body(Engine& engine, bool enabled);
daw::Status midi_monitor_set_enabled_body(Engine& engine, bool enabled);
daw::Status midi_learn_set_active_body(Engine& engine, bool active);
daw::Status recording_set_mode_body(Engine& engine, bool enabled);
daw::Status recording_set_quantise_body(Engine& engine, double fraction_of_beat, double proportion,
                                        bool quantise_note_offs, double swing,
                                        double humanize_beats);
dispatch::Task<daw::Status> recording_start_body(Engine& engine,
                                                 std::optional<double> pre_roll_beats,
                                                 std::optional<double> punch_in_beats,
                                                 std::optional<double> punch_out_beats,
                                                 std::optional<bool> split_loop_takes,
                                                 dispatch::AppHandle& app);
daw::Status recording_stop_body(Engine& engine);
daw::Status recording_set_manual_offset_body(recording::RecordingLatencyRegistry& registry,
                                             std::int32_t offset_samples);

// Sanitizes the settings and sends them as `SetGroove`.
daw::Status send_recording_quantize_settings(Engine& engine,
                                             const daw::midi::RecordingQuantizeSettings& settings);

// What the two rewriting commands put into their engine commands.
daw::midi::RecordingQuantizeSettings recording_quantize_settings(double fraction_of_beat,
                                                                 double proportion,
                                                                 bool quantise_note_offs,
                                                                 double swing,
                                                                 double humanize_beats);
runtime::engine_command::RecordingStart recording_start_command(
    std::optional<double> pre_roll_beats, std::optional<double> punch_in_beats,
    std::optional<double> punch_out_beats, std::optional<bool> split_loop_takes);

namespace detail {
using dispatch::arg;
using dispatch::optional_arg;
using dispatch::sync_command;
using Ports = std::vector<std::string>;
inline constexpr auto kRecordingEngine = dispatch::state<Engine>("engine");
}  // namespace detail

inline constexpr auto kTransportSetAutoInput = detail::sync_command(
    "transport_set_auto_input", &transport_set_auto_input_body, detail::kRecordingEngine,
    detail::arg<bool>("enabled"), detail::optional_arg<std::string>("selectedTrackId"));
inline constexpr auto kTransportSetMidiPortRoles = detail::sync_command(
    "transport_set_midi_port_roles", &transport_set_midi_port_roles_body,
    detail::kRecordingEngine, detail::arg<detail::Ports>("controlPorts"),
    detail::arg<detail::Ports>("trackPorts"));
inline constexpr auto kTransportSetMidiMappings = detail::sync_command(
    "transport_set_midi_mappings", &transport_set_midi_mappings_body, detail::kRecordingEngine,
    detail::arg<std::vector<project::MidiMappingEntry>>("entries"));
inline constexpr auto kMidiNoteIngressSetEnabled =
    detail::sync_command("midi_note_ingress_set_enabled", &midi_note_ingress_set_enabled_body,
                         detail::kRecordingEngine, detail::arg<bool>("enabled"));
inline constexpr auto kMidiMonitorSetEnabled =
    detail::sync_command("midi_monitor_set_enabled", &midi_monitor_set_enabled_body,
                         detail::kRecordingEngine, detail::arg<bool>("enabled"));
inline constexpr auto kMidiLearnSetActive =
    detail::sync_command("midi_learn_set_active", &midi_learn_set_active_body,
                         detail::kRecordingEngine, detail::arg<bool>("active"));
inline constexpr auto kRecordingSetMode =
    detail::sync_command("recording_set_mode", &recording_set_mode_body,
                         detail::kRecordingEngine, detail::arg<bool>("enabled"));
inline constexpr auto kRecordingSetQuantise =
    detail::sync_command("recording_set_quantise", &recording_set_quantise_body,
                         detail::kRecordingEngine, detail::arg<double>("fractionOfBeat"),
                         detail::arg<double>("proportion"), detail::arg<bool>("quantiseNoteOffs"),
                         detail::arg<double>("swing"), detail::arg<double>("humanizeBeats"));
inline constexpr auto kRecordingStart = dispatch::async_command(
    "recording_start", &recording_start_body, detail::kRecordingEngine,
    detail::optional_arg<double>("preRollBeats"), detail::optional_arg<double>("punchInBeats"),
    detail::optional_arg<double>("punchOutBeats"), detail::optional_arg<bool>("splitLoopTakes"),
    dispatch::app());
inline constexpr auto kRecordingStop =
    detail::sync_command("recording_stop", &recording_stop_body, detail::kRecordingEngine);
inline constexpr auto kRecordingSetManualOffset = detail::sync_command(
    "recording_set_manual_offset", &recording_set_manual_offset_body,
    dispatch::state<recording::RecordingLatencyRegistry>("registry"),
    detail::arg<std::int32_t>("offsetSamples"));

}  // namespace korvanel::interface::engine_commands
