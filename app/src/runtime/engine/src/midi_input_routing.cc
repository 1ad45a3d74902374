/*
 * Keeps one open MIDI input connection for each port some role or route asks for, each forwarding
 * every message to the engine thread as a MidiInput command. The wanted set is the union of track,
 * control and explicit ports. A rebuild drops connections no longer wanted and opens the missing
 * ones through the injected open_port or, when none is set, the library's default. The two apply
 * functions replace routes or roles only when they differ, then rebuild, and return whether
 * anything changed.
 */
#include "korvanel/runtime/engine/midi_input_routing.h"

#include <utility>

#include "daw/core/log.h"

namespace korvanel::runtime {

namespace {

// What the port's connection runs on the MIDI library's thread for every message: one send,
// dropped once the engine thread is gone.
daw::midi_io::MidiInputHandler send_to_engine(EngineCommandSender sender, std::string port) {
  // The handler owns its copies of the sender and port name; the send result is discarded.
  return [sender = std::move(sender), port = std::move(port)](
             daw::midi::ParsedMidiMessage message, MidiInputTime time) mutable {
    (void)sender.send(engine_command::MidiInput{port, std::move(message), time});
  };
}

// A port named in more than one role set is opened once.
MidiInputKeys wanted_ports(const MidiInputRoutingState& routing) {
  MidiInputKeys wanted = routing.track_ports;
  wanted.insert(routing.control_ports.begin(), routing.control_ports.end());
  wanted.insert(routing.explicit_ports.begin(), routing.explicit_ports.end());
  return wanted;
}

}  // namespace

void rebuild_midi_input_routing(MidiInputRoutingState& routing, const EngineCommandSender& sender) {
  const MidiInputKeys wanted = wanted_ports(routing);
  // Connections for ports no longer wanted are removed before any new port opens.
  std::erase_if(routing.connections,
                [&](const auto& entry) { return !wanted.contains(entry.first); });
  for (const std::string& port : wanted) {
    // Ports already open keep their existing connection and handler.
    if (routing.connections.contains(port)) continue;
    auto connection = routing.open_port
                          ? routing.open_port(port, send_to_engine(sender, port))
                          : daw::midi_io::start_midi_input_port(port, send_to_engine(sender, port));
    // A port that fails to open is logged and left out of connections, so the next rebuild tries
    // it again.
    if (!connection) {
      daw::log_line("[midi] ", "open input failed: " + connection.error());
      continue;
    }
    routing.connections.emplace(port, std::move(*connection));
  }
}

bool apply_midi_input_routes_if_changed(MidiInputRoutingState& routing,
                                        std::vector<TrackMidiInputRoute> routes, MidiInputKeys keys,
                                        daw::midi::RecordingNoteTracker& recording_notes,
                                        const EngineCommandSender& sender) {
  // Equal routes change nothing, and the recording note tracker is kept.
  if (routes == routing.routes) return false;
  // Held recording notes are forgotten before the routes they came through are replaced.
  recording_notes.clear();
  routing.routes = std::move(routes);
  routing.explicit_ports = std::move(keys);
  rebuild_midi_input_routing(routing, sender);
  return true;
}

bool apply_midi_port_roles(MidiInputRoutingState& routing,
                           const std::vector<std::string>& control_ports,
                           const std::vector<std::string>& track_ports,
                           const EngineCommandSender& sender) {
  MidiInputKeys control(control_ports.begin(), control_ports.end());
  MidiInputKeys track(track_ports.begin(), track_ports.end());
  // Roles are compared as key sets, so reordered or repeated names in the vectors don't count as a
  // change.
  if (control == routing.control_ports && track == routing.track_ports) return false;
  routing.control_ports = std::move(control);
  routing.track_ports = std::move(track);
  rebuild_midi_input_routing(routing, sender);
  return true;
}

}  // namespace korvanel::runtime
