/*
 * Answers routing questions for single MIDI events and tracks from runtime track records and
 * lookup tables. match_midi_input_tracks runs first for an incoming event: it finds the tracks
 * whose input accepts it, splits them into MIDI-output and instrument tracks, and notes solo and
 * arm state. Its TrackInputMatch then feeds the thru messages, the instrument live events and the
 * controller automation record targets. The other functions look up one track's output to build a
 * program change or a note, find a plugin slot for an automation target, or give the base value
 * for gain and pan automation.
 */
#include "korvanel/runtime/session/routing_queries.h"

#include <algorithm>

#include "daw/core/fader.h"

namespace korvanel::runtime {

namespace {

using daw::midi::MidiShortMessage;
using daw::midi::MidiShortMessageKind;
namespace midi_out = daw::midi::midi_out;

// A muted track is never audible; once any track is soloed, only soloed tracks are.
bool audible(const RuntimeTrackRecord& record, bool any_solo) {
  return !record.mute && (!any_solo || record.solo);
}

std::optional<std::string> port_of(const TrackOutputTarget& target) {
  if (target.kind == TrackOutputTarget::Kind::MidiPort) return target.port;
  return std::nullopt;
}

bool plays_to_midi_output(const TrackOutputTarget& target) {
  return target.kind == TrackOutputTarget::Kind::MidiPort ||
         target.kind == TrackOutputTarget::Kind::DefaultPort;
}

// Packs two bytes into one value, low byte first; key 60 with velocity 100 gives 60 | (100 << 8) =
// 25660. Only the low byte of high is kept.
std::uint16_t pair(std::uint8_t low, std::uint16_t high) {
  return static_cast<std::uint16_t>(low | ((high & 0xFF) << 8));
}

}  // namespace

TrackInputMatch match_midi_input_tracks(
    std::span<const RuntimeTrackRecord> records, const std::string& device_key,
    std::uint8_t channel, const TrackPortSet& track_ports,
    const std::optional<daw::midi::AutoInputSelection>& track_filter) {
  TrackInputMatch match;
  for (const RuntimeTrackRecord& record : records) {
    // any_solo is gathered across every record, including those that do not match the event,
    // because solo elsewhere silences these tracks too.
    match.any_solo = match.any_solo || record.solo;
    std::optional<std::string_view> source;
    // A track with no input passes an empty source to the matcher; a missing input channel is
    // passed as "no channel" with 0 as filler.
    if (record.midi_input) source = *record.midi_input;
    const bool matches = daw::midi::track_midi_input_matches(
        record.track_id, source, record.midi_input_channel.has_value(),
        record.midi_input_channel.value_or(0), device_key, channel, track_ports, track_filter);
    if (!matches) continue;
    (record.output.is_instrument() ? match.instruments : match.midi_outputs).push_back(&record);
  }
  // Armed targets list the MIDI-output tracks first, then the instrument tracks, each in record
  // order.
  for (const auto* list : {&match.midi_outputs, &match.instruments}) {
    for (const RuntimeTrackRecord* record : *list) {
      if (record->armed) match.armed_targets.push_back(record->track_id);
    }
  }
  return match;
}

std::vector<midi_out::ShortMessage> thru_commands_for_midi_outputs(
    const TrackInputMatch& match, const MidiShortMessage& message) {
  std::vector<midi_out::ShortMessage> commands;
  // Program changes are never echoed through to MIDI outputs.
  if (message.kind == MidiShortMessageKind::ProgramChange) return commands;
  for (const RuntimeTrackRecord* record : match.midi_outputs) {
    if (!audible(*record, match.any_solo)) continue;
    // Tracks set to Off are dropped; a default-port output is sent with no port name.
    if (record->output.kind == TrackOutputTarget::Kind::Off) continue;
    // The message is rewritten onto the track's own MIDI channel.
    commands.push_back({message.to_packed(record->midi_channel), port_of(record->output)});
  }
  return commands;
}

std::vector<InstrumentLiveEvent> live_events_for_instruments(const TrackInputMatch& match,
                                                             const MidiShortMessage& message) {
  using Event = InstrumentLiveEvent;
  std::vector<Event> events;
  std::uint8_t kind = 0;
  std::uint16_t value = 0;
  switch (message.kind) {
    case MidiShortMessageKind::NoteOff:
      kind = Event::kNoteOff;
      value = message.data1;
      break;
    case MidiShortMessageKind::NoteOn:
      // A note-on with velocity 0 is treated as a note-off and carries only the key; a real
      // note-on packs key and velocity as pair does.
      kind = message.data2 == 0 ? Event::kNoteOff : Event::kNoteOn;
      value = message.data2 == 0 ? message.data1 : pair(message.data1, message.data2);
      break;
    case MidiShortMessageKind::ControlChange:
      kind = Event::kController;
      value = pair(message.data1, message.data2);
      break;
    case MidiShortMessageKind::ProgramChange:
      kind = Event::kProgramChange;
      value = message.data1;
      break;
    case MidiShortMessageKind::ChannelPressure:
      kind = Event::kChannelPressure;
      value = message.data1;
      break;
    case MidiShortMessageKind::PitchBend:
      kind = Event::kPitchBend;
      // Pitch bend takes its value from data2, capped at 0x3FFF (16383).
      value = std::min<std::uint16_t>(message.data2, 0x3FFF);
      break;
    case MidiShortMessageKind::PolyPressure:
      // Polyphonic pressure produces no live events at all.
      return events;
  }
  for (const RuntimeTrackRecord* record : match.instruments) {
    // Instrument tracks without an instrument node get nothing.
    if (!audible(*record, match.any_solo) || !record->output.instrument_node) continue;
    events.push_back({*record->output.instrument_node, kind, value});
  }
  return events;
}

std::vector<std::string> cc_automation_record_targets(const TrackInputMatch& match,
                                                      const MidiShortMessage& message) {
  std::vector<std::string> targets;
  // Only control changes qualify; a track must also be armed, recording automation, and have a
  // lane for that controller number.
  if (message.kind != MidiShortMessageKind::ControlChange) return targets;
  for (const auto* list : {&match.midi_outputs, &match.instruments}) {
    for (const RuntimeTrackRecord* record : *list) {
      const auto& numbers = record->automated_controllers;
      if (record->armed && record->automation_recording &&
          std::find(numbers.begin(), numbers.end(), message.data1) != numbers.end()) {
        targets.push_back(record->track_id);
      }
    }
  }
  return targets;
}

std::optional<midi_out::ProgramChange> program_change_for_track(
    const TrackOutputs& outputs, std::string_view track_id, std::optional<std::uint8_t> bank_msb,
    std::optional<std::uint8_t> bank_lsb, std::uint8_t program) {
  const auto found = outputs.find(track_id);
  // Only tracks that send to a named or the default MIDI port get a program change; instrument and
  // Off outputs and unknown tracks give nullopt.
  if (found == outputs.end() || !plays_to_midi_output(found->second.target)) return std::nullopt;
  return midi_out::ProgramChange{found->second.midi_channel, program, bank_msb, bank_lsb,
                                 port_of(found->second.target)};
}

namespace {

TrackNoteAction note_for_track(const TrackOutputs& outputs, std::string_view track_id,
                               std::uint8_t key, std::uint8_t velocity, bool off) {
  const auto found = outputs.find(track_id);
  if (found == outputs.end()) return std::monostate{};
  const TrackOutputTarget& target = found->second.target;
  if (target.is_instrument()) {
    if (!target.instrument_node) return std::monostate{};
    // For instrument tracks a note-off always carries velocity 0, whatever was passed in.
    return InstrumentNote{*target.instrument_node, off, key, off ? std::uint8_t{0} : velocity};
  }
  if (!plays_to_midi_output(target)) return std::monostate{};
  // A note-off goes out as a note-on of velocity 0.
  const auto status = static_cast<std::uint8_t>(0x90 | (found->second.midi_channel & 0x0F));
  return midi_out::ShortMessage{
      daw::midi::PackedMidiMessage::from_bytes(
          status, key & 0x7F, off ? 0 : static_cast<std::uint8_t>(velocity & 0x7F), 3),
      port_of(target)};
}

}  // namespace

TrackNoteAction note_on_for_track(const TrackOutputs& outputs, std::string_view track_id,
                                  std::uint8_t key, std::uint8_t velocity) {
  return note_for_track(outputs, track_id, key, velocity, false);
}

TrackNoteAction note_off_for_track(const TrackOutputs& outputs, std::string_view track_id,
                                   std::uint8_t key) {
  // The velocity passed here is unused because off forces 0.
  return note_for_track(outputs, track_id, key, 0, true);
}

std::optional<PluginSlotAddress> find_plugin_slot(const PluginSlots& slots,
                                                  const project::AutomationTarget& target) {
  if (!target.plugin_instance_id) return std::nullopt;
  const auto found = slots.find(*target.plugin_instance_id);
  // A slot registered under another track does not match, even when the plugin id is found.
  if (found == slots.end() || found->second.track_id != target.track_id) return std::nullopt;
  return PluginSlotAddress{found->second.instrument_node, found->second.slot_kind,
                           found->second.slot_index};
}

std::optional<double> base_automation_value(const TrackMixes& mix,
                                            const project::AutomationTarget& target) {
  // Only gain and pan targets have a base value; every other kind gives nullopt.
  const bool gain = target.kind == project::automation_kind::kGain;
  const bool pan = target.kind == project::automation_kind::kPan;
  if (!gain && !pan) return std::nullopt;
  const auto found = mix.find(target.track_id);
  if (found == mix.end()) return std::nullopt;
  // Gain in dB is turned into a fader position and clamped to the range 0 to 1.
  if (gain) return std::clamp(daw::gain_db_to_fader(found->second.gain_db), 0.0, 1.0);
  // Pan in the range -1 to 1 maps onto 0 to 1: -1 gives 0, 0 gives 0.5, and 1 gives 1.
  return (static_cast<double>(found->second.pan) + 1.0) * 0.5;
}

}  // namespace korvanel::runtime
