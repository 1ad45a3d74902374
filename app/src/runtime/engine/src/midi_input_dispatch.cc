/*
 * Turns one parsed MIDI channel message from a port into the engine's reactions: activity for the
 * page, control-port mapping and learn, a monitor entry, a note ingress report and finally live
 * routing to tracks. dispatch_midi_input fixes that order. A control change counts as consumed
 * once a mapping or a learn capture claims it, and a consumed message is neither reported as note
 * ingress nor routed to tracks. Note on and off activity goes out at once, while other messages
 * become per-port, per-channel pulses held until the batching emitter is due.
 */
#include "korvanel/runtime/engine/midi_input_dispatch.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "daw/core/saturating.h"
#include "korvanel/runtime/engine/command_dispatch.h"
#include "korvanel/runtime/engine/live_midi_routing.h"
#include "korvanel/runtime/engine/midi_mapping_table.h"
#include "korvanel/runtime/engine/turn_helpers.h"

namespace korvanel::runtime {

namespace {

namespace c = protocol;
using daw::midi::MidiShortMessage;
using daw::midi::MidiShortMessageKind;

// Whole microseconds since `origin`; an instant before it counts as the origin itself.
std::uint64_t micros_since(EngineInstant origin, EngineInstant instant) {
  // Also guards the unsigned cast: a negative duration would otherwise wrap to a huge count.
  if (instant <= origin) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(instant - origin).count());
}

}  // namespace

void record_midi_input_activity(MidiInputActivityRecord& record, const BackendEventSink& events,
                                const std::string& port,
                                const daw::midi::ParsedMidiMessage::Channel& input,
                                EngineInstant now) {
  const MidiShortMessage& message = input.message;
  // Notes skip the pending set and are sent as a one-entry event carrying the note number,
  // unbatched.
  if (message.is_note_on() || message.is_note_off()) {
    const c::MidiActivityKind kind =
        message.is_note_on() ? c::MidiActivityKind::note_on : c::MidiActivityKind::note_off;
    events(backend_event::MidiInputActivity{{{{port, input.channel, kind, message.data1}}}});
    return;
  }
  // Pending pulses stay a set ordered by port, then channel.
  auto& pending = record.pending;
  // Binary search relies on pending already being sorted by (port, channel); inserting at this
  // place keeps it sorted.
  const auto place = std::lower_bound(pending.begin(), pending.end(), std::tie(port, input.channel),
                                      [](const c::MidiInputActivity& held, const auto& key) {
                                        return std::tie(held.port, held.channel) < key;
                                      });
  // A pulse already pending for this port and channel is left alone, so three controller messages
  // on one channel before the next emit yield one entry.
  if (place == pending.end() || place->port != port || place->channel != input.channel) {
    pending.insert(place, {port, input.channel, c::MidiActivityKind::pulse, std::nullopt});
  }
  // The emitter sends the whole pending set only when its interval has passed; otherwise the
  // pulses wait for a later message.
  midi_input_activity_emitter(record, events, now);
}

void record_midi_monitor(MidiMappingRuntime& mappings, const std::string& port,
                         const daw::midi::ParsedMidiMessage::Channel& input, bool consumed) {
  const MidiShortMessage& message = input.message;
  std::string_view kind;
  std::uint8_t value = 0;
  // Tested before the NoteOn kind, so any message is_note_off accepts is logged as noteOff with
  // value 0.
  if (message.is_note_off()) {
    kind = "noteOff";
  } else if (message.kind == MidiShortMessageKind::NoteOn) {
    kind = "noteOn";
    value = daw::saturating_integer_cast<std::uint8_t>(message.data2);
  } else if (message.kind == MidiShortMessageKind::ControlChange) {
    kind = "cc";
    value = daw::saturating_integer_cast<std::uint8_t>(message.data2);
  } else {
    return;
  }
  const std::string_view routed_to = consumed ? "control" : "track";
  // The monitor shows channels 1-based: wire channel 0 appears as 1.
  const auto channel = static_cast<std::uint8_t>(input.channel + 1);

  std::vector<c::MidiMonitorEvent>& buffer = mappings.monitor_buffer;
  // A repeat of the same device, channel, kind and number updates its entry in place, so turning
  // one knob fills a single slot.
  const auto same = std::find_if(buffer.begin(), buffer.end(), [&](const c::MidiMonitorEvent& e) {
    return e.device_key == port && e.channel == channel && e.kind == kind &&
           e.number == message.data1;
  });
  if (same != buffer.end()) {
    same->value = value;
    same->routed_to = routed_to;
    return;
  }
  // When full, the oldest entry is dropped before appending, keeping the buffer at
  // kMidiMonitorCapacity.
  if (buffer.size() >= kMidiMonitorCapacity) buffer.erase(buffer.begin());
  buffer.push_back(
      {port, channel, std::string(kind), message.data1, value, std::string(routed_to)});
}

void report_note_ingress(NoteIngress& ingress, const BackendEventSink& events,
                         const std::string& port,
                         const daw::midi::ParsedMidiMessage::Channel& input, bool consumed,
                         const MidiInputTime& time) {
  const MidiShortMessage& message = input.message;
  // Only notes nothing consumed are reported, and only while ingress is enabled.
  if (consumed || !ingress.enabled) return;
  if (message.kind != MidiShortMessageKind::NoteOn && message.kind != MidiShortMessageKind::NoteOff)
    return;
  // Post-increment: the first report carries the starting sequence, each later one is one higher.
  const std::uint64_t sequence = ingress.sequence++;
  // A device clock that runs backwards never moves the page's time back.
  ingress.last_micros = std::max(micros_since(ingress.origin, time.instant), ingress.last_micros);
  // The arrival flag names which clock the time came from; velocity is saturated into 8 bits.
  events(backend_event::MidiInputNote{
      {ingress.stream_id, sequence, ingress.last_micros,
       time.arrival ? c::MidiCaptureClock::arrival : c::MidiCaptureClock::device, port,
       input.channel,
       message.is_note_off() ? c::MidiInputNoteKind::note_off : c::MidiInputNoteKind::note_on,
       message.data1, daw::saturating_integer_cast<std::uint8_t>(message.data2)}});
}

void dispatch_midi_input(engine_command::MidiInput input, EngineDispatchContext& context) {
  // Any parsed message that is not a channel message is dropped here, before even activity is
  // recorded.
  const auto* channel_message =
      std::get_if<daw::midi::ParsedMidiMessage::Channel>(&input.message.value);
  if (channel_message == nullptr) return;
  const std::string& port = input.port_name;
  const MidiShortMessage& message = channel_message->message;
  MidiMappingRuntime& mappings = context.mappings;

  // Activity is recorded for every channel message, whether or not a mapping later consumes it.
  record_midi_input_activity(context.input_activity, context.events, port, *channel_message,
                             context.state.session.now());

  bool consumed = false;
  MidiMappingMatch mapped;
  std::optional<c::MidiLearnCapture> learned;
  // Mapping and learn apply only to control changes from control-role ports; notes from those
  // ports stay unconsumed and reach track routing.
  if (message.kind == MidiShortMessageKind::ControlChange &&
      context.midi_input.control_ports.contains(port)) {
    const std::uint8_t number = message.data1;
    const std::uint8_t value = daw::saturating_integer_cast<std::uint8_t>(message.data2);
    if (mappings.learn_active) {
      // One capture per activation; the page turns learn on again for the next.
      mappings.learn_active = false;
      // The capture reports a 1-based channel, while matching below uses the 0-based wire channel.
      learned = c::MidiLearnCapture{port, static_cast<std::uint8_t>(channel_message->channel + 1),
                                    number, value};
    }
    // Matching runs even during learn, so a learned controller can also fire existing mappings.
    mapped = match_midi_mappings(mappings, port, channel_message->channel, number, value);
    // A controller for which controller_always_continues holds is never consumed, so it reaches
    // tracks even when mapped or learned.
    consumed = (mapped.matched || learned) && !controller_always_continues(number);
  }

  // The consumed flag decides whether the monitor labels the message as control or track.
  if (mappings.monitor_enabled) record_midi_monitor(mappings, port, *channel_message, consumed);
  // Mapped commands go out before the learn capture, and both before the note ingress report.
  for (c::MidiMappedCommandEvent& command : mapped.commands) {
    context.events(backend_event::MidiMappedCommand{std::move(command)});
  }
  if (learned) context.events(backend_event::MidiLearnCaptured{std::move(*learned)});
  report_note_ingress(context.note_ingress, context.events, port, *channel_message, consumed,
                      input.time);

  // The snapshot is marked dirty only when routing reports a change.
  if (!consumed && route_live_midi_to_tracks(context, port, *channel_message)) {
    context.snapshot_dirty = true;
  }
}

}  // namespace korvanel::runtime
