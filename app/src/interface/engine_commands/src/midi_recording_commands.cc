/*
 * Builds the MIDI input and recording engine commands from decoded arguments and sends each
 * through the engine. Most bodies move their arguments into one engine command and return the
 * send's status. The quantize path sanitizes its settings, and the recording start normalizes the
 * pre-roll and then hands the reply receiver to `await_engine_reply`, so its task ends only when
 * the engine answers. The manual latency offset goes to the registry instead of the engine.
 */
#include "korvanel/interface/engine_commands/midi_recording_commands.h"

#include <cmath>
#include <utility>

#include "korvanel/interface/engine_commands/transport_wait_commands.h"

namespace korvanel::interface::engine_commands {
namespace {

namespace ec = runtime::engine_command;

}  // namespace

// Copies each argument into its field and returns the result of `sanitize`, so out-of-range input
// is replaced rather than refused.
daw::midi::RecordingQuantizeSettings recording_quantize_settings(double fraction_of_beat,
                                                                 double proportion,
                                                                 bool quantise_note_offs,
                                                                 double swing,
                                                                 double humanize_beats) {
  daw::midi::RecordingQuantizeSettings settings;
  settings.fraction_of_beat = fraction_of_beat;
  settings.proportion = proportion;
  settings.swing = swing;
  settings.humanize_beats = humanize_beats;
  settings.quantise_note_offs = quantise_note_offs;
  return daw::midi::RecordingQuantizeSettings::sanitize(settings);
}

// Only the pre-roll is normalized: missing, zero, negative, NaN or infinite becomes 0.0, so -2 or
// +inf sends 0.0 while 1.5 sends 1.5. Punch points pass as given, and an absent splitLoopTakes
// means false.
ec::RecordingStart recording_start_command(std::optional<double> pre_roll_beats,
                                           std::optional<double> punch_in_beats,
                                           std::optional<double> punch_out_beats,
                                           std::optional<bool> split_loop_takes) {
  // NaN fails the comparison too.
  const double pre_roll = pre_roll_beats && *pre_roll_beats > 0.0 && std::isfinite(*pre_roll_beats)
                              ? *pre_roll_beats
                              : 0.0;
  // Aggregate initialization is positional: punch in, punch out, pre-roll, split.
  return {punch_in_beats, punch_out_beats, pre_roll, split_loop_takes.value_or(false)};
}

daw::Status transport_set_auto_input_body(Engine& engine, bool enabled,
                                          std::optional<std::string> selected_track_id) {
  // The command takes the track id before the flag, the reverse of the argument order.
  return engine.send(ec::SetAutoInput{std::move(selected_track_id), enabled});
}

daw::Status transport_set_midi_port_roles_body(Engine& engine,
                                               std::vector<std::string> control_ports,
                                               std::vector<std::string> track_ports) {
  return engine.send(ec::SetMidiPortRoles{std::move(control_ports), std::move(track_ports)});
}

daw::Status transport_set_midi_mappings_body(Engine& engine,
                                             std::vector<project::MidiMappingEntry> entries) {
  return engine.send(ec::SetMidiMappings{std::move(entries)});
}

daw::Status midi_note_ingress_set_enabled_body(Engine& engine, bool enabled) {
  return engine.send(ec::SetMidiNoteIngressEnabled{enabled});
}

daw::Status midi_monitor_set_enabled_body(Engine& engine, bool enabled) {
  return engine.send(ec::SetMidiMonitorEnabled{enabled});
}

daw::Status midi_learn_set_active_body(Engine& engine, bool active) {
  return engine.send(ec::SetMidiLearnActive{active});
}

daw::Status recording_set_mode_body(Engine& engine, bool enabled) {
  return engine.send(ec::SetRecordingMode{enabled});
}

// Sanitizes again, so settings built without `recording_quantize_settings` are still sanitized
// before `SetGroove` goes out.
daw::Status send_recording_quantize_settings(Engine& engine,
                                             const daw::midi::RecordingQuantizeSettings& settings) {
  return engine.send(ec::SetGroove{daw::midi::RecordingQuantizeSettings::sanitize(settings)});
}

daw::Status recording_set_quantise_body(Engine& engine, double fraction_of_beat, double proportion,
                                        bool quantise_note_offs, double swing,
                                        double humanize_beats) {
  return send_recording_quantize_settings(
      engine, recording_quantize_settings(fraction_of_beat, proportion, quantise_note_offs, swing,
                                          humanize_beats));
}

dispatch::Task<daw::Status> recording_start_body(Engine& engine,
                                                 std::optional<double> pre_roll_beats,
                                                 std::optional<double> punch_in_beats,
                                                 std::optional<double> punch_out_beats,
                                                 std::optional<bool> split_loop_takes,
                                                 dispatch::AppHandle& app) {
  // The send yields a reply receiver instead of a plain status. A refused send answers its text
  // through `await_engine_reply`; otherwise the task waits without a time limit for the engine's
  // answer, which carries any per-track failure.
  return await_engine_reply(
      engine.send_recording_start(recording_start_command(pre_roll_beats, punch_in_beats,
                                                          punch_out_beats, split_loop_takes)),
      app);
}

daw::Status recording_stop_body(Engine& engine) { return engine.send(ec::RecordingStop{}); }

daw::Status recording_set_manual_offset_body(recording::RecordingLatencyRegistry& registry,
                                             std::int32_t offset_samples) {
  // Touches only the registry and queues no engine command.
  registry.set_manual_offset(offset_samples);
  // Success once the store returns; this body has no failing path of its own.
  return {};
}

}  // namespace korvanel::interface::engine_commands
