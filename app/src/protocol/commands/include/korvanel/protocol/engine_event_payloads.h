/*
 * Declares the event names and payload records that the engine thread and the plug-in services
 * send to the page. Each payload is a plain struct with defaulted equality and a json_record or
 * json_enum overload, which the JSON codec finds by the type of its unused pointer argument. A
 * sender fills a struct, and the codec walks the record's field list to write each key under the
 * matching event name. Batch records wrap a vector under one key, so many items travel in one
 * event. Nothing here holds state or needs its calls made in a set order.
 */
#pragma once

// Payloads of the events the engine thread and the plug-in services raise through the
// back-end event sink: recorded MIDI, MIDI activity and input notes, mappings and learn, the
// monitor, and the plug-in family (scan, parameters, crashes, windows). Keys are written in
// the order the fields are declared here; an absent optional is written as null. The
// "kind"-like names are written as JSON strings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"
#include "daw/midi/cc_message_type_json.h"
#include "korvanel/protocol/event_payloads.h"

namespace korvanel::protocol {

// Each constant is the name sent with its event; for the two gesture events, which share one
// payload type, the name is the only thing that tells them apart.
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
inline constexpr std::string_view kPluginScanStartedEvent = "plugin:scan-started";
inline constexpr std::string_view kPluginScanProgressEvent = "plugin:scan-progress";
inline constexpr std::string_view kPluginScanFailedItemEvent = "plugin:scan-failed-item";
inline constexpr std::string_view kPluginScanCompletedEvent = "plugin:scan-completed";
inline constexpr std::string_view kPluginWindowClosedEvent = "plugin:window-closed";
inline constexpr std::string_view kPluginWindowHeaderActionEvent = "plugin:window-header-action";

// A note recorded from live input, for the tracks that took it.
struct RecordingNoteEvent {
  // Every track that took the note is listed in one event, not one event per track.
  std::vector<std::string> track_ids;
  std::uint8_t pitch = 0;
  std::uint8_t velocity = 0;
  // Position and length are doubles in beats, not sample frames, so fractional beats pass through
  // unrounded.
  double start_beat = 0.0;
  double length_beats = 0.0;
  bool operator==(const RecordingNoteEvent&) const = default;
};
// The field list fixes the JSON key names and their order; a member left out of it would still
// count in operator== but would never be written.
constexpr auto json_record(RecordingNoteEvent*) {
  using R = RecordingNoteEvent;
  return daw::json::record<R>("RecordingNoteEvent", field("trackIds", &R::track_ids),
                              field("pitch", &R::pitch), field("velocity", &R::velocity),
                              field("startBeat", &R::start_beat),
                              field("lengthBeats", &R::length_beats));
}

// `message_type` is the controller lane's type, by its lane name ("cc", "pitchBend",
// "channelAftertouch").
struct RecordingCcEvent {
  std::vector<std::string> track_ids;
  // Written through the CcMessageType codec, so the JSON holds the lane's name rather than a
  // number; the default is the plain controller lane.
  daw::midi::CcMessageType message_type = daw::midi::CcMessageType::Cc;
  std::uint8_t cc_number = 0;
  // Sixteen bits, so a pitch-bend value (14 bits in MIDI) fits as well as a 7-bit controller
  // value; cc_number is written for every message type.
  std::uint16_t value = 0;
  double beat = 0.0;
  bool operator==(const RecordingCcEvent&) const = default;
};
constexpr auto json_record(RecordingCcEvent*) {
  using R = RecordingCcEvent;
  return daw::json::record<R>(
      "RecordingCcEvent", field("trackIds", &R::track_ids), field("messageType", &R::message_type),
      field("ccNumber", &R::cc_number), field("value", &R::value), field("beat", &R::beat));
}

// Names are matched to enumerators by position, so note_on is written "noteOn"; adding or
// reordering an enumerator needs the same change in the list, or every later name shifts.
enum class MidiActivityKind : std::uint8_t { pulse, note_on, note_off };
constexpr auto json_enum(MidiActivityKind*) {
  return daw::json::enumeration<MidiActivityKind>({"pulse", "noteOn", "noteOff"});
}

// Channels of the activity and input-note payloads are 0 to 15; learn and monitor count
// from 1.

struct MidiInputActivity {
  std::string port;
  std::uint8_t channel = 0;
  MidiActivityKind kind = MidiActivityKind::pulse;
  std::optional<std::uint8_t> pitch;  // none for a clock pulse
  bool operator==(const MidiInputActivity&) const = default;
};
constexpr auto json_record(MidiInputActivity*) {
  using R = MidiInputActivity;
  return daw::json::record<R>("MidiInputActivity", field("port", &R::port),
                              field("channel", &R::channel), field("kind", &R::kind),
                              field("pitch", &R::pitch));
}
// The JSON is an object with the single key "activities" holding the array, not a bare array, so
// the payload keeps the object form shared by every record here.
struct MidiInputActivityBatch {
  std::vector<MidiInputActivity> activities;
  bool operator==(const MidiInputActivityBatch&) const = default;
};
constexpr auto json_record(MidiInputActivityBatch*) {
  return daw::json::record<MidiInputActivityBatch>(
      "MidiInputActivityBatch", field("activities", &MidiInputActivityBatch::activities));
}

struct MidiOutputActivity {
  std::optional<std::string> port;  // none: the default output
  std::uint8_t channel = 0;
  std::uint8_t peak_velocity = 0;
  // A count of held notes, 32 bits wide unlike the 8-bit fields beside it; both it and
  // peak_velocity are written as the sender set them, with no range check here.
  std::uint32_t held_count = 0;
  bool operator==(const MidiOutputActivity&) const = default;
};
constexpr auto json_record(MidiOutputActivity*) {
  using R = MidiOutputActivity;
  return daw::json::record<R>(
      "MidiOutputActivity", field("port", &R::port), field("channel", &R::channel),
      field("peakVelocity", &R::peak_velocity), field("heldCount", &R::held_count));
}
struct MidiOutputActivityBatch {
  std::vector<MidiOutputActivity> activities;
  bool operator==(const MidiOutputActivityBatch&) const = default;
};
constexpr auto json_record(MidiOutputActivityBatch*) {
  return daw::json::record<MidiOutputActivityBatch>(
      "MidiOutputActivityBatch", field("activities", &MidiOutputActivityBatch::activities));
}

// As with the other enumerations, the strings follow the enumerator order; the default capture
// clock is device.
enum class MidiCaptureClock : std::uint8_t { device, arrival };
constexpr auto json_enum(MidiCaptureClock*) {
  return daw::json::enumeration<MidiCaptureClock>({"device", "arrival"});
}

struct MidiInputNoteEvent {
  // The epoch is free text and the sequence a 64-bit counter; both are written as given, with no
  // check of order or gaps in this record.
  std::string stream_epoch;
  std::uint64_t sequence = 0;
  std::uint64_t occurred_at_micros = 0;
  MidiCaptureClock capture_clock = MidiCaptureClock::device;
  std::string port;
  std::uint8_t channel = 0;
  MidiInputNoteKind kind = MidiInputNoteKind::note_on;
  std::uint8_t pitch = 0;
  std::uint8_t velocity = 0;
  bool operator==(const MidiInputNoteEvent&) const = default;
};
// Nine keys in declaration order, each camelCase key matching one snake_case member; a new member
// must be added here too, or it is never sent.
constexpr auto json_record(MidiInputNoteEvent*) {
  using R = MidiInputNoteEvent;
  return daw::json::record<R>(
      "MidiInputNoteEvent", field("streamEpoch", &R::stream_epoch), field("sequence", &R::sequence),
      field("occurredAtMicros", &R::occurred_at_micros), field("captureClock", &R::capture_clock),
      field("port", &R::port), field("channel", &R::channel), field("kind", &R::kind),
      field("pitch", &R::pitch), field("velocity", &R::velocity));
}

struct MidiMappedCommandEvent {
  std::string mapping_id;
  std::string command;
  bool operator==(const MidiMappedCommandEvent&) const = default;
};
constexpr auto json_record(MidiMappedCommandEvent*) {
  using R = MidiMappedCommandEvent;
  return daw::json::record<R>("MidiMappedCommandEvent", field("mappingId", &R::mapping_id),
                              field("command", &R::command));
}

struct MidiLearnCapture {
  std::string device_key;
  std::uint8_t channel = 0;  // 1-based
  std::uint8_t cc_number = 0;
  // Eight bits, narrower than the 16-bit value of RecordingCcEvent, so a learn capture carries
  // only controller-sized values.
  std::uint8_t value = 0;
  bool operator==(const MidiLearnCapture&) const = default;
};
constexpr auto json_record(MidiLearnCapture*) {
  using R = MidiLearnCapture;
  return daw::json::record<R>("MidiLearnCapture", field("deviceKey", &R::device_key),
                              field("channel", &R::channel), field("ccNumber", &R::cc_number),
                              field("value", &R::value));
}

struct MidiMacroIntent {
  std::string macro_id;
  // A double written as is; nothing here clamps it to 0..1.
  double normalized = 0.0;
  bool operator==(const MidiMacroIntent&) const = default;
};
constexpr auto json_record(MidiMacroIntent*) {
  using R = MidiMacroIntent;
  return daw::json::record<R>("MidiMacroIntent", field("macroId", &R::macro_id),
                              field("normalized", &R::normalized));
}
struct MidiMacroIntentBatch {
  std::vector<MidiMacroIntent> intents;
  bool operator==(const MidiMacroIntentBatch&) const = default;
};
// Like the other batches, the intents array sits under one key so the payload stays an object.
constexpr auto json_record(MidiMacroIntentBatch*) {
  return daw::json::record<MidiMacroIntentBatch>("MidiMacroIntentBatch",
                                                 field("intents", &MidiMacroIntentBatch::intents));
}

struct MidiMonitorEvent {
  std::string device_key;
  std::uint8_t channel = 0;
  // Free text rather than an enumeration, so whatever the sender puts in is written unchanged.
  std::string kind;
  std::uint8_t number = 0;
  std::uint8_t value = 0;
  // A plain string, not an optional, so "nothing routed" goes out as an empty string, never null.
  std::string routed_to;
  bool operator==(const MidiMonitorEvent&) const = default;
};
constexpr auto json_record(MidiMonitorEvent*) {
  using R = MidiMonitorEvent;
  return daw::json::record<R>("MidiMonitorEvent", field("deviceKey", &R::device_key),
                              field("channel", &R::channel), field("kind", &R::kind),
                              field("number", &R::number), field("value", &R::value),
                              field("routedTo", &R::routed_to));
}
struct MidiMonitorEventBatch {
  std::vector<MidiMonitorEvent> events;
  bool operator==(const MidiMonitorEventBatch&) const = default;
};
constexpr auto json_record(MidiMonitorEventBatch*) {
  return daw::json::record<MidiMonitorEventBatch>("MidiMonitorEventBatch",
                                                  field("events", &MidiMonitorEventBatch::events));
}

// --- The plug-in family.

struct PluginScanStartedEvent {
  // The count announced when a scan starts; the progress events repeat it in their own total.
  std::uint32_t total = 0;
  bool operator==(const PluginScanStartedEvent&) const = default;
};
constexpr auto json_record(PluginScanStartedEvent*) {
  return daw::json::record<PluginScanStartedEvent>("PluginScanStartedEvent",
                                                   field("total", &PluginScanStartedEvent::total));
}
struct PluginScanProgressEvent {
  // The page can show progress as completed out of total; nothing in this record keeps completed
  // at or below total.
  std::uint32_t completed = 0;
  std::uint32_t total = 0;
  std::string current_path;
  bool operator==(const PluginScanProgressEvent&) const = default;
};
constexpr auto json_record(PluginScanProgressEvent*) {
  using R = PluginScanProgressEvent;
  return daw::json::record<R>("PluginScanProgressEvent", field("completed", &R::completed),
                              field("total", &R::total), field("currentPath", &R::current_path));
}
struct PluginScanFailedItemEvent {
  std::string path;
  std::string reason;
  bool operator==(const PluginScanFailedItemEvent&) const = default;
};
constexpr auto json_record(PluginScanFailedItemEvent*) {
  using R = PluginScanFailedItemEvent;
  return daw::json::record<R>("PluginScanFailedItemEvent", field("path", &R::path),
                              field("reason", &R::reason));
}
struct PluginScanCompletedEvent {
  std::uint32_t indexed_count = 0;
  std::uint32_t failed_count = 0;
  // Sixty-four bits, so even a very long scan's milliseconds cannot wrap.
  std::uint64_t duration_ms = 0;
  std::optional<std::string> error;  // written as null when the scan had none
  bool operator==(const PluginScanCompletedEvent&) const = default;
};
constexpr auto json_record(PluginScanCompletedEvent*) {
  using R = PluginScanCompletedEvent;
  return daw::json::record<R>("PluginScanCompletedEvent", field("indexedCount", &R::indexed_count),
                              field("failedCount", &R::failed_count),
                              field("durationMs", &R::duration_ms), field("error", &R::error));
}

struct PluginParamValue {
  std::uint32_t param_id = 0;
  float normalized_value = 0.0f;
  // A bool written as true or false; the 32-bit param_id and float normalized_value beside it are
  // written as set.
  bool from_host = false;
  bool operator==(const PluginParamValue&) const = default;
};
constexpr auto json_record(PluginParamValue*) {
  using R = PluginParamValue;
  return daw::json::record<R>("PluginParamValue", field("paramId", &R::param_id),
                              field("normalizedValue", &R::normalized_value),
                              field("fromHost", &R::from_host));
}
struct PluginParamChangedEvent {
  std::string instance_id;
  // Many parameter changes of one instance travel in one event, each entry with its own from_host
  // flag.
  std::vector<PluginParamValue> params;  // written even when empty
  bool operator==(const PluginParamChangedEvent&) const = default;
};
constexpr auto json_record(PluginParamChangedEvent*) {
  using R = PluginParamChangedEvent;
  return daw::json::record<R>("PluginParamChangedEvent", field("instanceId", &R::instance_id),
                              field("params", &R::params));
}

// The payload of both gesture events; only the event name tells them apart.
struct PluginParamGestureEvent {
  std::string instance_id;
  // A single parameter per event, unlike the batched param-changed payload.
  std::uint32_t param_id = 0;
  bool operator==(const PluginParamGestureEvent&) const = default;
};
constexpr auto json_record(PluginParamGestureEvent*) {
  using R = PluginParamGestureEvent;
  return daw::json::record<R>("PluginParamGestureEvent", field("instanceId", &R::instance_id),
                              field("paramId", &R::param_id));
}

struct PluginAutoRecoveredEvent {
  std::string instance_id;
  std::string track_id;
  // An unsigned 32-bit count written as a number; the record pairs it with the instance and the
  // track it sits on.
  std::uint32_t panic_count = 0;
  bool operator==(const PluginAutoRecoveredEvent&) const = default;
};
constexpr auto json_record(PluginAutoRecoveredEvent*) {
  using R = PluginAutoRecoveredEvent;
  return daw::json::record<R>("PluginAutoRecoveredEvent", field("instanceId", &R::instance_id),
                              field("trackId", &R::track_id), field("panicCount", &R::panic_count));
}

struct PluginWindowClosedEvent {
  // The only key is the instance id, so the page learns which window closed and nothing else.
  std::string instance_id;
  bool operator==(const PluginWindowClosedEvent&) const = default;
};
constexpr auto json_record(PluginWindowClosedEvent*) {
  return daw::json::record<PluginWindowClosedEvent>(
      "PluginWindowClosedEvent", field("instanceId", &PluginWindowClosedEvent::instance_id));
}

// Written by name as with the other enumerations; the list must stay in enumerator order.
enum class PluginHeaderAction : std::uint8_t { learn, clear };
constexpr auto json_enum(PluginHeaderAction*) {
  return daw::json::enumeration<PluginHeaderAction>({"learn", "clear"});
}
struct PluginWindowHeaderActionEvent {
  std::string instance_id;
  // Defaults to learn, so a default-built event is written as a learn action.
  PluginHeaderAction action = PluginHeaderAction::learn;
  bool operator==(const PluginWindowHeaderActionEvent&) const = default;
};
constexpr auto json_record(PluginWindowHeaderActionEvent*) {
  using R = PluginWindowHeaderActionEvent;
  // Two keys, instanceId then action, with the action written as its name from the list above.
  return daw::json::record<R>("PluginWindowHeaderActionEvent", field("instanceId", &R::instance_id),
                              field("action", &R::action));
}

}  // namespace korvanel::protocol
