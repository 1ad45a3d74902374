#pragma once

// The page's MIDI output commands that hand the engine one command each, synchronous, taking
// the managed `Engine` (state "engine") and answering null once the command is queued:
//   transport_set_midi_sync {clockOutPorts, sendStartStop, sendSppOnSeek} SetMidiSync
//   transport_set_midi_output {portName?}                                SetMidiOutput
// And, without the engine: list_midi_ports {} -> {inputs, outputs}, the port names as the
// MIDI back end lists them (a name it cannot read as an empty text).
// The state is looked up first, then the arguments in the order above.

#include <optional>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/protocol/midi_port_records.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/runtime/engine/engine.h"

namespace korvanel::interface::engine_commands {

using runtime::Engine;

daw::Status transport_set_midi_sync_body(Engine& engine, std::vector<std::string> clock_out_ports,
                                         bool send_start_stop, bool send_spp_on_seek);
daw::Status transport_set_midi_output_body(Engine& engine, std::optional<std::string> port_name);
daw::Result<protocol::MidiPortList> list_midi_ports_body();

namespace detail {
using Ports = std::vector<std::string>;
inline constexpr auto kMidiEngine = dispatch::state<Engine>("engine");
}  // namespace detail

inline constexpr auto kTransportSetMidiSync = dispatch::sync_command(
    "transport_set_midi_sync", &transport_set_midi_sync_body, detail::kMidiEngine,
    dispatch::arg<detail::Ports>("clockOutPorts"), dispatch::arg<bool>("sendStartStop"),
    dispatch::arg<bool>("sendSppOnSeek"));
inline constexpr auto kTransportSetMidiOutput =
    dispatch::sync_command("transport_set_midi_output", &transport_set_midi_output_body,
                           detail::kMidiEngine, dispatch::optional_arg<std::string>("portName"));
inline constexpr auto kListMidiPorts =
    dispatch::sync_command("list_midi_ports", &list_midi_ports_body);

}  // namespace korvanel::interface::engine_commands
