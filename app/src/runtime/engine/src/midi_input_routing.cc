#include <utility>

#include "korvanel/runtime/engine/live_input_state.h"

namespace korvanel::runtime {

bool apply_midi_input_routes_if_changed(MidiInputRoutingState& routing,
                                        std::vector<TrackMidiInputRoute> routes, MidiInputKeys keys,
                                        daw::midi::RecordingNoteTracker& recording_notes) {
  if (routes == routing.routes) return false;
  routing.routes = std::move(routes);
  routing.explicit_ports = std::move(keys);
  recording_notes.clear();
  return true;
}

bool apply_midi_port_roles(MidiInputRoutingState& routing, std::vector<std::string> control_ports,
                           std::vector<std::string> track_ports) {
  if (control_ports == routing.control_ports && track_ports == routing.track_ports) return false;
  routing.control_ports = std::move(control_ports);
  routing.track_ports = std::move(track_ports);
  return true;
}

}  // namespace korvanel::runtime
