/*
 * Names the events that the engine thread and plug-in services raise, and declares one plain
 * payload struct per event shape. Every struct is a value type with defaulted equality, so a
 * sender or a test can compare a whole payload at once. Several events carry a list of entries
 * rather than a single one (input and output activity, macro intents, monitor entries, parameter
 * changes), so one event can report a burst of messages. The input-note payload takes its note
 * kind from the enum in event_payloads.h, so both headers must agree on it.
 */
#pragma once

// Payloads of the events the engine thread and the plug-in services raise through the
// back-end event sink: recorded MIDI, MIDI activity and input notes, mappings and learn, the
// monitor, and the plug-in family (scan, parameters, crashes, windows). Keys are written in
// the order the fields are declared here; an absent optional is written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvanel/interface/commands/event_payloads.h"

namespace korvanel::interface::commands {

// Event strings as they go out, in "family:action" form; the receiving page matches on these exact
// strings, so renaming one silently breaks its listener.
inline constexpr std::string_view kTransportSnapshotChangedEvent = "transport:snapshot-changed";
inline constexpr std::string_view kRecordingNoteEvent = "recording:note";
inline constexpr std::string_view kRecordingCcEvent = "recording:cc";
inline constexpr std::string_view kMidiInputActivityEvent = "midi:input-activity";
inline constexpr std::string_view kMidiOutputActivityEvent = "midi:output-activity";
inline constexpr std::string_view kMidiInputNoteEvent = "midi:input-note";
inline constexpr std::string_view kMidiMappedCommandEvent = "midi:mapped-command";
inline constexpr std::string_view kMidiLearnCapturedEvent = "midi:learn-captured";
inline constexpr std::string_view kMidiMacroIntentEvent = "midi:macro-intent";
inline constexpr std::string_view kMidiMonitorEvent = "midi:monitor-event";
inline constexpr std::string_view kPluginParamChangedEvent = "plugin:param-changed";
inline constexpr std::string_view kPluginParamGestureStartedEvent = "plugin:param-gesture-started";
inline constexpr std::string_view kPluginParamGestureEndedEvent = "plugin:param-gesture-ended";
inline constexpr std::string_view kPluginAutoRecoveredEvent = "plugin:auto-recovered";

// A note recorded from live input, for the tracks that took it.
struct RecordingNoteEvent {
  // Every track that took the note is listed in one event, so a note armed on several tracks is
  // reported once, not once per track.
  std::vector<std::string> track_ids;
  std::uint8_t pitch = 0;
  std::uint8_t velocity = 0;
  double start_beat = 0.0;
  double length_beats = 0.0;
  bool operator==(const RecordingNoteEvent&) const = default;
};

enum class RecordingCcMessageType : std::uint8_t { cc, pitch_bend, channel_aftertouch };

// The same shape serves controllers, pitch bend and channel aftertouch, told apart by
// message_type.
struct RecordingCcEvent {
  std::vector<std::string> track_ids;
  RecordingCcMessageType message_type = RecordingCcMessageType::cc;
  std::uint8_t cc_number = 0;
  // Sixteen bits wide so that a pitch-bend value, which is wider than a 7-bit controller value,
  // fits in the same field as a controller value.
  std::uint16_t value = 0;
  double beat = 0.0;
  bool operator==(const RecordingCcEvent&) const = default;
};

enum class MidiInputActivityKind : std::uint8_t { pulse, note_on, note_off };

struct MidiInputActivity {
  std::string port;
  std::uint8_t channel = 0;
  MidiInputActivityKind kind = MidiInputActivityKind::pulse;
  std::optional<std::uint8_t> pitch;  // none for a clock pulse
  bool operator==(const MidiInputActivity&) const = default;
};
struct MidiInputActivityEvent {
  // A batch of activities that may come from different ports and channels, each entry naming its
  // own port and channel.
  std::vector<MidiInputActivity> activities;
  bool operator==(const MidiInputActivityEvent&) const = default;
};

struct MidiOutputActivity {
  std::optional<std::string> port;  // none: the default output
  std::uint8_t channel = 0;
  std::uint8_t peak_velocity = 0;
  std::uint32_t held_count = 0;
  bool operator==(const MidiOutputActivity&) const = default;
};
struct MidiOutputActivityEvent {
  std::vector<MidiOutputActivity> activities;
  bool operator==(const MidiOutputActivityEvent&) const = default;
};

enum class MidiCaptureClock : std::uint8_t { device, arrival };

struct MidiInputNoteEvent {
  std::string stream_epoch;
  std::uint64_t sequence = 0;
  std::uint64_t occurred_at_micros = 0;
  // Says which clock occurred_at_micros was read from: the device's own timestamp or the time the
  // message arrived, so two events are only comparable in time when they share a clock.
  MidiCaptureClock capture_clock = MidiCaptureClock::device;
  std::string port;
  std::uint8_t channel = 0;
  // MidiInputNoteKind is declared in event_payloads.h, which gives its JSON names as noteOn and
  // noteOff.
  MidiInputNoteKind kind = MidiInputNoteKind::note_on;
  std::uint8_t pitch = 0;
  std::uint8_t velocity = 0;
  bool operator==(const MidiInputNoteEvent&) const = default;
};

struct MidiMappedCommandEvent {
  std::string mapping_id;
  std::string command;
  bool operator==(const MidiMappedCommandEvent&) const = default;
};

struct MidiLearnCapturedEvent {
  std::string device_key;
  std::uint8_t channel = 0;  // 1-based
  std::uint8_t cc_number = 0;
  std::uint8_t value = 0;
  bool operator==(const MidiLearnCapturedEvent&) const = default;
};

struct MidiMacroIntent {
  std::string macro_id;
  double normalized = 0.0;
  bool operator==(const MidiMacroIntent&) const = default;
};
struct MidiMacroIntentEvent {
  std::vector<MidiMacroIntent> intents;
  bool operator==(const MidiMacroIntentEvent&) const = default;
};

struct MidiMonitorEntry {
  std::string device_key;
  std::uint8_t channel = 0;
  // Free text rather than an enum, unlike the other kinds in this file, so any value the router
  // produces passes through unchecked.
  std::string kind;
  std::uint8_t number = 0;
  std::uint8_t value = 0;
  // The destination the message went to, as text.
  std::string routed_to;
  bool operator==(const MidiMonitorEntry&) const = default;
};
struct MidiMonitorEvent {
  std::vector<MidiMonitorEntry> events;
  bool operator==(const MidiMonitorEvent&) const = default;
};

// --- The plug-in family.

struct PluginScanStartedEvent {
  std::uint32_t total = 0;
  bool operator==(const PluginScanStartedEvent&) const = default;
};
struct PluginScanProgressEvent {
  std::uint32_t completed = 0;
  // Repeated in every progress event, so a receiver that missed the started event can still show
  // how far the scan has gone.
  std::uint32_t total = 0;
  std::string current_path;
  bool operator==(const PluginScanProgressEvent&) const = default;
};
struct PluginScanFailedItemEvent {
  std::string path;
  std::string reason;
  bool operator==(const PluginScanFailedItemEvent&) const = default;
};
struct PluginScanCompletedEvent {
  std::uint32_t indexed_count = 0;
  // Kept apart from error, so a scan can complete with failed items counted here and still carry
  // no error, or carry an error with no failed items.
  std::uint32_t failed_count = 0;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> error;
  bool operator==(const PluginScanCompletedEvent&) const = default;
};

struct PluginParamChange {
  std::uint32_t param_id = 0;
  float normalized_value = 0.0f;
  bool from_host = false;
  bool operator==(const PluginParamChange&) const = default;
};
struct PluginParamChangedEvent {
  std::string instance_id;
  // All changes to one instance travel in one event; each entry holds its own parameter id and
  // normalized value.
  std::vector<PluginParamChange> params;
  bool operator==(const PluginParamChangedEvent&) const = default;
};

// The payload of both gesture events; only the event name tells them apart.
struct PluginParamGestureEvent {
  std::string instance_id;
  std::uint32_t param_id = 0;
  bool operator==(const PluginParamGestureEvent&) const = default;
};

struct PluginAutoRecoveredEvent {
  std::string instance_id;
  // The track is named along with the instance, so the receiver can locate the recovered plug-in
  // without looking the instance up.
  std::string track_id;
  std::uint32_t panic_count = 0;
  bool operator==(const PluginAutoRecoveredEvent&) const = default;
};

struct PluginWindowClosedEvent {
  std::string instance_id;
  bool operator==(const PluginWindowClosedEvent&) const = default;
};

enum class PluginWindowHeaderAction : std::uint8_t { learn, clear };
struct PluginWindowHeaderActionEvent {
  std::string instance_id;
  // The window header offers only the actions learn and clear; each event reports one of them for
  // the instance named.
  PluginWindowHeaderAction action = PluginWindowHeaderAction::learn;
  bool operator==(const PluginWindowHeaderActionEvent&) const = default;
};

}  // namespace korvanel::interface::commands
