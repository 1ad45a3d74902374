/*
 * Turns the two MIDI output commands into single engine sends, moving the decoded port list and
 * optional port name into their commands, and answers the port listing from the MIDI back end
 * without the engine.
 */
#include "korvanel/interface/engine_commands/midi_output_commands.h"

#include <utility>

#include "daw/midi_io/rtmidi_driver.h"

namespace korvanel::interface::engine_commands {

namespace ec = runtime::engine_command;

daw::Status transport_set_midi_sync_body(Engine& engine, std::vector<std::string> clock_out_ports,
                                         bool send_start_stop, bool send_spp_on_seek) {
  return engine.send(
      ec::SetMidiSync{std::move(clock_out_ports), send_start_stop, send_spp_on_seek});
}

daw::Status transport_set_midi_output_body(Engine& engine, std::optional<std::string> port_name) {
  return engine.send(ec::SetMidiOutput{std::move(port_name)});
}

daw::Result<protocol::MidiPortList> list_midi_ports_body() {
  // Inputs and outputs are moved across unchanged, with no filtering or sorting here.
  daw::midi_io::MidiPortNames names = daw::midi_io::list_midi_port_names();
  return protocol::MidiPortList{std::move(names.inputs), std::move(names.outputs)};
}

}  // namespace korvanel::interface::engine_commands
