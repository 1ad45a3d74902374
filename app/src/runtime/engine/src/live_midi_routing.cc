/*
 * Routes live MIDI from an input port to the installed tracks that match it: thru copies go to
 * MIDI outputs, immediate events go to instrument runtimes on the audio side, and while the
 * transport plays, armed tracks record notes or controller data. route_live_midi_to_tracks does
 * the matching and sending, and record_live_midi_event turns one message into a recorded note or
 * CC event, using the note tracker to pair each note-on with its note-off.
 */
#include "korvanel/runtime/engine/live_midi_routing.h"

#include <span>
#include <tuple>
#include <utility>

#include "daw/core/saturating.h"
#include "daw/midi/midi_recording_cc.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/engine/command_dispatch.h"
#include "korvanel/runtime/session/midi_windows.h"
#include "korvanel/runtime/session/routing_queries.h"
#include "korvanel/runtime/session/runtime_replacement.h"

namespace korvanel::runtime {

namespace {

using daw::midi::MidiShortMessage;
using daw::midi::MidiShortMessageKind;

// Poly pressure and program changes are played, never recorded.
bool recordable(MidiShortMessageKind kind) {
  // Every other kind, notes and controller changes included, may go on to be recorded.
  return kind != MidiShortMessageKind::PolyPressure && kind != MidiShortMessageKind::ProgramChange;
}

}  // namespace

// Without an audio runtime the events are dropped silently. Each batch is stamped with the runtime
// revision, the session clock position in samples and the stream's buffer size.
void submit_live_instrument_events(EngineDispatchContext& context,
                                   std::span<const ImmediateInstrumentEvent> events) {
  auto runtime = context.audio.runtime_slot().lock();
  if (!runtime || !**runtime) return;
  AudioRuntime& audio = ***runtime;
  submit_immediate_instrument_events(audio.submitter(), context.state.runtime_revision(), events,
                                     context.state.session.clock_position_samples(),
                                     audio.stream_format().buffer_frames);
}

// Returns true only when the message reached the recording step. Thru and live instrument output
// still happen on some false returns, e.g. while stopped or with no armed track.
bool route_live_midi_to_tracks(EngineDispatchContext& context, const std::string& port,
                               const daw::midi::ParsedMidiMessage::Channel& input) {
  EngineThreadState& state = context.state;
  if (!state.installed) return false;
  // The filter is always present, so matching always applies the auto-input enabled flag and
  // selected track.
  const std::optional<daw::midi::AutoInputSelection> filter = daw::midi::AutoInputSelection{
      context.auto_input.enabled, context.auto_input.selected_track_id};
  const TrackInputMatch match = match_midi_input_tracks(state.installed->track_records, port,
                                                        input.channel, context.midi_input.track_ports, filter);
  // With no matched output and no matched instrument, nothing is sent and nothing is recorded.
  if (match.midi_outputs.empty() && match.instruments.empty()) return false;

  for (daw::midi::midi_out::ShortMessage& thru :
       thru_commands_for_midi_outputs(match, input.message)) {
    context.midi_out.send(std::move(thru));
  }
  const std::vector<InstrumentLiveEvent> live = live_events_for_instruments(match, input.message);
  if (!live.empty()) {
    std::vector<ImmediateInstrumentEvent> events;
    events.reserve(live.size());
    for (const InstrumentLiveEvent& event : live)
      events.push_back(immediate_event_of(event));
    submit_live_instrument_events(context, events);
  }

  EngineSession& session = state.session;
  if (session.transport().status != daw::transport::TransportStatus::Playing ||
      match.armed_targets.empty() || !recordable(input.message.kind)) {
    return false;
  }
  // In record mode every armed target records; otherwise only the targets picked for CC automation
  // recording receive the message.
  std::vector<std::string> targets = session.record_mode
                                         ? match.armed_targets
                                         : cc_automation_record_targets(match, input.message);
  if (targets.empty()) return false;
  // The message is stamped where the clock is now, not where the last turn left it.
  advance_to_now(state, context.midi_out);
  // A note-on yields no event here, since it only opens a note in the tracker; the event comes
  // with the matching note-off.
  if (auto event =
          record_live_midi_event(context.recording_notes, std::move(targets), input.message,
                                 session.transport().position, session.recording_quantize)) {
    context.events(std::move(*event));
  }
  return true;
}

std::optional<BackendEvent> record_live_midi_event(
    daw::midi::RecordingNoteTracker& notes, std::vector<std::string> track_ids,
    const MidiShortMessage& message, double position_beats,
    const daw::midi::RecordingQuantizeSettings& quantize) {
  // A note-on with velocity 0 skips this branch and is left to is_note_off.
  if (message.kind == MidiShortMessageKind::NoteOn && message.data2 > 0) {
    notes.note_on(message.data1, daw::saturating_integer_cast<std::uint8_t>(message.data2),
                  position_beats, std::move(track_ids));
    return std::nullopt;
  }
  // A note-off with no open note in the tracker yields nothing.
  if (message.is_note_off()) {
    std::optional<daw::midi::RecordedNote> note = notes.note_off(message.data1, position_beats);
    if (!note) return std::nullopt;
    double start = note->start_beat;
    double length = note->length;
    // The humanize key is built from the note's tracks, the note number and the unquantized start,
    // before quantizing replaces start and length.
    if (quantize.quantizes_recorded_notes()) {
      const std::string key =
          daw::midi::recording_humanize_key(note->track_ids, message.data1, start);
      std::tie(start, length) = daw::midi::quantize_recorded_note(start, length, quantize, key);
    }
    return backend_event::RecordingNote{
        {std::move(note->track_ids), message.data1, note->velocity, start, length}};
  }
  // Anything that is neither a note-on nor a note-off goes to the CC recorder, which may yield
  // nothing, and then nothing is recorded.
  std::optional<daw::midi::RecordedCcEvent> cc =
      daw::midi::recorded_cc_event(std::move(track_ids), message, position_beats);
  if (!cc) return std::nullopt;
  return backend_event::RecordingCc{
      {std::move(cc->track_ids), cc->message_type, cc->controller, cc->value, cc->beat}};
}

}  // namespace korvanel::runtime
