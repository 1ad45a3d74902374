#pragma once

// One incoming MIDI message on the engine thread, in this order: input activity for the page,
// learn and the mapping table on control ports, the monitor, the page's events for mapped
// commands and a learned controller, the note report, and, unless a mapping (or learn) took
// the message, the live routing to tracks. System messages produce nothing here.

#include <string>

#include "daw/midi/midi_short_message.h"
#include "korvanel/runtime/engine/backend_event.h"
#include "korvanel/runtime/engine/engine_command.h"
#include "korvanel/runtime/engine/live_input_state.h"

namespace korvanel::runtime {

struct EngineDispatchContext;

void dispatch_midi_input(engine_command::MidiInput input, EngineDispatchContext& context);

// Notes are raised at once as "noteOn" or "noteOff" (a note-on of velocity 0 is an off);
// every other kind becomes a pulse of its (port, channel), raised with the next batch.
void record_midi_input_activity(MidiInputActivityRecord& record, const BackendEventSink& events,
                                const std::string& port,
                                const daw::midi::ParsedMidiMessage::Channel& input,
                                EngineInstant now);

// Notes, kind and routing as the monitor shows them (channel counted from 1). An entry for
// the same port, channel, kind and number is updated in place, so a turning knob keeps one;
// beyond kMidiMonitorCapacity entries the oldest goes.
inline constexpr std::size_t kMidiMonitorCapacity = 64;
void record_midi_monitor(MidiMappingRuntime& mappings, const std::string& port,
                         const daw::midi::ParsedMidiMessage::Channel& input, bool consumed);

// While enabled, a note not taken by a mapping goes to the page as "midi:input-note", its
// time in microseconds since the thread started, never below the time reported before it.
void report_note_ingress(NoteIngress& ingress, const BackendEventSink& events,
                         const std::string& port,
                         const daw::midi::ParsedMidiMessage::Channel& input, bool consumed,
                         const MidiInputTime& time);

}  // namespace korvanel::runtime
