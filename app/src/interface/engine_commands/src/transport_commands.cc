/*
 * Maps each transport, note and automation command onto one engine command. Fixed transport
 * actions built here go through the local `send_transport` wrapper. Commands that carry a
 * caller-chosen `TransportCommand` (transport_dispatch and the audio_transport family) pass
 * through `send_transport_command`, which first refuses project-carrying commands. The initial
 * snapshot reads the engine directly instead of queueing.
 */
#include "korvanel/interface/engine_commands/transport_commands.h"

#include <utility>

namespace korvanel::interface::engine_commands {
namespace {

namespace ec = runtime::engine_command;
namespace tc = runtime::transport_command;

// Skips the project check; its callers pass only commands they construct themselves.
daw::Status send_transport(Engine& engine, TransportCommand command) {
  return engine.send(ec::Transport{std::move(command)});
}

}  // namespace

daw::Status send_transport_command(Engine& engine, TransportCommand command) {
  // The refusal comes before any send, so the engine never sees the command. The text points the
  // caller to the project mirror commands or transport_load_project_and_seek.
  if (runtime::carries_project(command)) return daw::fail(std::string(kProjectPayloadRefused));
  return send_transport(engine, std::move(command));
}

daw::Status transport_play_body(Engine& engine) {
  return send_transport(engine, tc::Play{});
}

daw::Status transport_pause_body(Engine& engine) {
  return send_transport(engine, tc::Pause{});
}

daw::Status transport_seek_body(Engine& engine, double beats) {
  return send_transport(engine, tc::Seek{beats});
}

daw::Status transport_set_loop_body(Engine& engine, bool enabled, double start, double end) {
  return send_transport(engine, tc::SetLoopRange{enabled, start, end});
}

daw::Status transport_dispatch_body(Engine& engine, TransportCommand command) {
  return send_transport_command(engine, std::move(command));
}

// bpm must decode for the command to run, but only the beat reaches `PlayFromPosition`.
daw::Status audio_transport_play_body(double start_beat, float /*bpm*/, Engine& engine) {
  return send_transport_command(engine, tc::PlayFromPosition{start_beat});
}

// Same as a plain seek except that it passes the project check, and bpm is dropped.
daw::Status audio_transport_seek_body(double beat, float /*bpm*/, Engine& engine) {
  return send_transport_command(engine, tc::Seek{beat});
}

daw::Status audio_transport_pause_body(Engine& engine) {
  return send_transport_command(engine, tc::Pause{});
}

daw::Status audio_transport_stop_body(Engine& engine) {
  return send_transport_command(engine, tc::Stop{});
}

// Queues nothing. It answers the engine's latest snapshot, which need not yet reflect commands
// just queued by the other bodies here.
daw::Result<daw::transport::TransportSnapshot> transport_initial_snapshot_body(Engine& engine) {
  return engine.transport_snapshot();
}

daw::Status engine_play_note_body(Engine& engine, std::string track_id, std::uint8_t pitch,
                                  std::uint8_t velocity) {
  return engine.send(ec::PlayNote{std::move(track_id), pitch, velocity});
}

daw::Status engine_stop_note_body(Engine& engine, std::string track_id, std::uint8_t pitch) {
  return engine.send(ec::StopNote{std::move(track_id), pitch});
}

daw::Status send_program_change_body(Engine& engine, std::string track_id,
                                     std::optional<std::uint8_t> bank_msb,
                                     std::optional<std::uint8_t> bank_lsb, std::uint8_t program) {
  // Bank bytes stay optional, so an absent MSB or LSB is passed on as absent rather than as 0.
  return engine.send(ec::SendProgramChange{std::move(track_id), bank_msb, bank_lsb, program});
}

daw::Status automation_set_read_enabled_body(Engine& engine, bool enabled) {
  return engine.send(ec::SetAutomationReadEnabled{enabled});
}

}  // namespace korvanel::interface::engine_commands
