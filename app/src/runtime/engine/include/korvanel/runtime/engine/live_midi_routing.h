#pragma once

// Live MIDI from an input port to the tracks listening to it: thru to the MIDI outputs of
// MIDI tracks, one-event blocks for instruments at the clock's position, and, while the
// transport plays with armed tracks, the recorded notes and controllers for the page.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "daw/midi/midi_recording_notes.h"
#include "daw/midi/midi_recording_quantize.h"
#include "daw/midi/midi_short_message.h"
#include "korvanel/runtime/engine/backend_event.h"
#include "korvanel/runtime/session/midi_windows.h"

namespace korvanel::runtime {

struct EngineDispatchContext;

// One-event blocks at the clock's position, merged into what the schedule queued there. No
// runtime (or a poisoned slot) drops them.
void submit_live_instrument_events(EngineDispatchContext& context,
                                   std::span<const ImmediateInstrumentEvent> events);

// A channel message (channel 0-15) from `port`, only while a runtime state is installed.
// True when the message was recorded, so the transport snapshot must go out again.
bool route_live_midi_to_tracks(EngineDispatchContext& context, const std::string& port,
                               const daw::midi::ParsedMidiMessage::Channel& input);

// A note-on is held (no event); its note-off gives "recording:note", quantized and humanized
// when the settings ask; a note-off without its note-on gives nothing. Controllers, channel
// pressure and pitch bend give "recording:cc".
std::optional<BackendEvent> record_live_midi_event(
    daw::midi::RecordingNoteTracker& notes, std::vector<std::string> track_ids,
    const daw::midi::MidiShortMessage& message, double position_beats,
    const daw::midi::RecordingQuantizeSettings& quantize);

}  // namespace korvanel::runtime
