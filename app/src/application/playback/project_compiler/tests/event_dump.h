#pragma once

// One-line-per-event text dumps of what the playback compiler produces, for tests that compare
// whole lists with stored text. Times and values are printed exactly (the shortest text that
// reads back as the same number), so two equal dumps mean bit-equal lists. Runtime ids are
// hashes; a dump names the ones the caller knows (plug-in instances, audio track inputs) and
// prints the others in hex.

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/number_text.h"
#include "daw/core/runtime_id.h"
#include "daw/scheduler/automation_breakpoint.h"
#include "daw/scheduler/compiled_event.h"
#include "daw/scheduler/runtime_midi_event.h"
#include "daw/scheduler/scheduled_event.h"
#include "korvanel/project/track.h"

namespace korvanel::playback::testing {

// Runtime id to the name a dump prints for it.
using RuntimeIdNames = std::map<std::uint64_t, std::string>;

// "plugin:<instance id>" for the instrument of every instrument track (the id the instrument
// table and plug-in automation carry), "input:<track id>" for every audio track's mixer input.
inline RuntimeIdNames runtime_id_names_of(std::span<const project::Track> tracks) {
  RuntimeIdNames names;
  for (const project::Track& track : tracks) {
    if (const auto* instrument_track = std::get_if<project::InstrumentTrack>(&track)) {
      if (instrument_track->instrument.has_value()) {
        names.try_emplace(daw::runtime_id_from_str(instrument_track->instrument->id),
                          "plugin:" + instrument_track->instrument->id);
      }
    } else if (const auto* audio_track = std::get_if<project::AudioTrack>(&track)) {
      names.try_emplace(daw::audio_graph::track_input_node_id(audio_track->id),
                        "input:" + audio_track->id);
    }
  }
  return names;
}

inline std::string runtime_id_text(std::uint64_t id, const RuntimeIdNames& names) {
  if (const auto found = names.find(id); found != names.end()) return found->second;
  char buffer[24] = {'0', 'x'};
  const auto [end, error] = std::to_chars(buffer + 2, buffer + sizeof buffer, id, 16);
  if (error != std::errc{}) return "?";
  return std::string(buffer, end);
}

inline std::string hex_byte_text(std::uint8_t byte) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  return {'0', 'x', kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

inline std::string clip_id_text(const std::optional<std::string>& clip_id) {
  return "clip=" + (clip_id.has_value() ? *clip_id : std::string("-"));
}

// A port name in quotes, so that an empty name and no name stay apart.
inline std::string port_text(const std::optional<std::string>& port) {
  return "port=" + (port.has_value() ? "\"" + *port + "\"" : std::string("none"));
}

inline std::string event_kind_text(daw::scheduler::EventKind kind) {
  using daw::scheduler::EventKind;
  switch (kind) {
    case EventKind::NoteOn:
      return "NoteOn";
    case EventKind::NoteOff:
      return "NoteOff";
    case EventKind::ControlChange:
      return "ControlChange";
    case EventKind::PitchBend:
      return "PitchBend";
    case EventKind::ChannelAftertouch:
      return "ChannelAftertouch";
  }
  return "kind" + std::to_string(static_cast<unsigned>(kind));
}

inline std::string event_target_text(const daw::scheduler::EventTarget& target,
                                     const RuntimeIdNames& names) {
  if (const auto* port = target.port()) {
    return "port(" + port->track_id + " " + port_text(port->port) +
           " ch=" + std::to_string(port->channel) + ")";
  }
  const auto& instrument = *target.instrument();
  return "instrument(" + instrument.track_id + " " +
         runtime_id_text(instrument.instrument_id, names) + ")";
}

// The fields shared by compiled and scheduled events, after the time. A pitch bend also shows
// the 14-bit value its two bytes carry (low byte, then the value shifted right by 8).
inline std::string event_body_text(daw::scheduler::EventKind kind, std::uint8_t channel,
                                   std::uint8_t data1, std::uint8_t data2) {
  std::string text = event_kind_text(kind) + " ch=" + std::to_string(channel) +
                     " d1=" + std::to_string(data1) + " d2=" + std::to_string(data2);
  if (kind == daw::scheduler::EventKind::PitchBend) {
    text += " (" + std::to_string(data1 | (data2 << 8)) + ")";
  }
  return text;
}

// q=<quarters> <kind> ch= d1= d2= clip=<id|-> -> <target>
inline std::string dump_line(const daw::scheduler::CompiledEvent& event,
                             const RuntimeIdNames& names = {}) {
  return "q=" + daw::number_text(event.time) + " " +
         event_body_text(event.kind, event.channel, event.data1, event.data2) + " " +
         clip_id_text(event.clip_id) + " -> " + event_target_text(event.target, names);
}

// s=<sample> <kind> ch= d1= d2= delay= clip=<id|-> -> <target>
inline std::string dump_line(const daw::scheduler::ScheduledEvent& event,
                             const RuntimeIdNames& names = {}) {
  return "s=" + std::to_string(event.time) + " " +
         event_body_text(event.kind, event.channel, event.data1, event.data2) +
         " delay=" + std::to_string(event.delay) + " " + clip_id_text(event.clip_id) + " -> " +
         event_target_text(event.target, names);
}

// q=<quarters> <status hex> d1= d2= len= clip=<id|-> port=<"name"|none>; a pitch bend also
// shows its 14-bit value (two 7-bit halves).
inline std::string dump_line(const daw::scheduler::RuntimeMidiEvent& event,
                             const RuntimeIdNames& /*names*/ = {}) {
  std::string text = "q=" + daw::number_text(event.time) + " " + hex_byte_text(event.status) +
                     " d1=" + std::to_string(event.data1) + " d2=" + std::to_string(event.data2);
  if (event.status_class() == daw::scheduler::kMidiPitchBendStatus) {
    text += " (" + std::to_string(event.data1 | (event.data2 << 7)) + ")";
  }
  return text + " len=" + std::to_string(event.length) + " " + clip_id_text(event.clip_id) + " " +
         port_text(event.port);
}

inline std::string automation_kind_text(daw::scheduler::AutomationTargetKind kind) {
  using daw::scheduler::AutomationTargetKind;
  switch (kind) {
    case AutomationTargetKind::Gain:
      return "gain";
    case AutomationTargetKind::Pan:
      return "pan";
    case AutomationTargetKind::Send:
      return "send";
    case AutomationTargetKind::Mute:
      return "mute";
    case AutomationTargetKind::GainTrim:
      return "gainTrim";
    case AutomationTargetKind::SendTrim:
      return "sendTrim";
    case AutomationTargetKind::PluginParam:
      return "pluginParam";
    case AutomationTargetKind::PluginBypass:
      return "pluginBypass";
  }
  return "kind" + std::to_string(static_cast<unsigned>(kind));
}

inline std::string plugin_slot_text(std::uint8_t slot_kind, std::uint8_t slot_index) {
  switch (slot_kind) {
    case daw::scheduler::kPluginSlotInstrument:
      return "instrument[" + std::to_string(slot_index) + "]";
    case daw::scheduler::kPluginSlotMidiProcessor:
      return "midiProcessor[" + std::to_string(slot_index) + "]";
    case daw::scheduler::kPluginSlotEffect:
      return "effect[" + std::to_string(slot_index) + "]";
    default:
      return "slot" + std::to_string(slot_kind) + "[" + std::to_string(slot_index) + "]";
  }
}

// s=<sample> <kind> v=<value> -> <target>: mixer kinds name the track, its node and (sends)
// the return slot; plug-in kinds the instance, the slot and (parameters) the parameter.
inline std::string dump_line(const daw::scheduler::AutomationBreakpoint& breakpoint,
                             const RuntimeIdNames& names = {}) {
  const auto& target = breakpoint.target;
  std::string text = "s=" + std::to_string(breakpoint.sample) + " " +
                     automation_kind_text(target.kind) +
                     " v=" + daw::number_text(breakpoint.value) + " -> ";
  if (!target.is_plugin()) {
    text += target.track_id + " node=" + runtime_id_text(target.node_id, names);
    if (target.has_return_index()) text += " return=" + std::to_string(target.return_index);
    return text;
  }
  text += runtime_id_text(target.instrument_id, names) + " " +
          plugin_slot_text(target.slot_kind, target.slot_index);
  if (target.kind == daw::scheduler::AutomationTargetKind::PluginParam) {
    text += " param=" + std::to_string(target.param_id);
  }
  return text;
}

// "[<title>] <count>" and then one line per entry.
template <typename Event>
std::string dump_section(std::string_view title, std::span<const Event> events,
                         const RuntimeIdNames& names = {}) {
  std::string text = "[" + std::string(title) + "] " + std::to_string(events.size()) + "\n";
  for (const Event& event : events) {
    text += dump_line(event, names);
    text += '\n';
  }
  return text;
}

}  // namespace korvanel::playback::testing
