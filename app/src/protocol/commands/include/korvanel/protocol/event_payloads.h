#pragma once

// Payloads of the events the native side raises outside any command family: initial
// programs sent, audio status changes, recording capture progress, the panic monitor's
// plug-in crash reports and the plug-ins a recovery session could not bring back.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/json/enumeration.h"
#include "daw/core/json/reply.h"
#include "daw/plugin_api/plugin_identifier.h"

namespace korvanel::protocol {

using daw::json::field;

inline constexpr std::string_view kInitialProgramsSentEvent = "transport:initial-programs-sent";
inline constexpr std::string_view kAudioStatusChangedEvent = "audio:status-changed";
inline constexpr std::string_view kRecordingCaptureProgressEvent = "recording:capture-progress";
// Raised with a null payload when the set of audio devices changed.
inline constexpr std::string_view kAudioDevicesChangedEvent = "audio:devices-changed";
inline constexpr std::string_view kPluginInstanceCrashedEvent = "plugin:instance-crashed";
inline constexpr std::string_view kPluginAutoBypassedEvent = "plugin:auto-bypassed";
inline constexpr std::string_view kRecoveryPluginFailedEvent = "recovery:plugin-failed";

// "kind" of a "midi:input-note" payload: a note-on with velocity 0 counts as a note-off.
enum class MidiInputNoteKind : std::uint8_t { note_on, note_off };
constexpr auto json_enum(MidiInputNoteKind*) {
  return daw::json::enumeration<MidiInputNoteKind>({"noteOn", "noteOff"});
}

// "failureKind" of a plug-in that could not be restored: the payload of
// "recovery:plugin-failed" and each entry of a recovery session's "brokenPlugins".
enum class BrokenPluginFailureKind : std::uint8_t {
  not_found,
  factory_failed,
  class_id_mismatch,
  activate_failed,
  other,
};
constexpr auto json_enum(BrokenPluginFailureKind*) {
  return daw::json::enumeration<BrokenPluginFailureKind>(
      {"notFound", "factoryFailed", "classIdMismatch", "activateFailed", "other"});
}

struct InitialProgramsSentEvent {
  std::vector<std::string> track_ids;
  bool operator==(const InitialProgramsSentEvent&) const = default;
};
constexpr auto json_record(InitialProgramsSentEvent*) {
  return daw::json::record<InitialProgramsSentEvent>(
      "InitialProgramsSentEvent", field("trackIds", &InitialProgramsSentEvent::track_ids));
}

struct AudioStatusChangedEvent {
  std::string status;  // "loading" when a recovery begins, "stopped" when it ends
  bool operator==(const AudioStatusChangedEvent&) const = default;
};
constexpr auto json_record(AudioStatusChangedEvent*) {
  return daw::json::record<AudioStatusChangedEvent>(
      "AudioStatusChangedEvent", field("status", &AudioStatusChangedEvent::status));
}

// One recording track's new peaks; the event carries a list of these.
struct RecordingCaptureProgress {
  std::string track_id;
  double start_beats = 0.0;
  std::uint32_t sample_rate = 0;
  std::uint32_t bucket_frames = 0;
  std::uint64_t first_bucket_index = 0;
  std::vector<float> peaks;  // minimum then maximum of each bucket; not finite is written null
  std::uint64_t frames = 0;
  bool operator==(const RecordingCaptureProgress&) const = default;
};
constexpr auto json_record(RecordingCaptureProgress*) {
  using R = RecordingCaptureProgress;
  return daw::json::record<R>(
      "RecordingCaptureProgress", field("trackId", &R::track_id),
      field("startBeats", &R::start_beats), field("sampleRate", &R::sample_rate),
      field("bucketFrames", &R::bucket_frames), field("firstBucketIndex", &R::first_bucket_index),
      field("peaks", &R::peaks), field("frames", &R::frames));
}

// An instance's count of failed audio processing calls rose to `panic_count`; `message` is
// "process_audio panic / Err ({panic_count})".
struct PluginInstanceCrashedEvent {
  std::string instance_id;
  std::string track_id;
  std::string message;
  std::uint32_t panic_count = 0;
  bool operator==(const PluginInstanceCrashedEvent&) const = default;
};
constexpr auto json_record(PluginInstanceCrashedEvent*) {
  using R = PluginInstanceCrashedEvent;
  return daw::json::record<R>("PluginInstanceCrashedEvent", field("instanceId", &R::instance_id),
                              field("trackId", &R::track_id), field("message", &R::message),
                              field("panicCount", &R::panic_count));
}

// Raised once when an instance's count first goes above 2; the page answers with the bypass.
struct PluginAutoBypassedEvent {
  std::string instance_id;
  std::string track_id;
  std::string display_label;
  std::uint32_t final_panic_count = 0;
  bool operator==(const PluginAutoBypassedEvent&) const = default;
};
constexpr auto json_record(PluginAutoBypassedEvent*) {
  using R = PluginAutoBypassedEvent;
  return daw::json::record<R>("PluginAutoBypassedEvent", field("instanceId", &R::instance_id),
                              field("trackId", &R::track_id),
                              field("displayLabel", &R::display_label),
                              field("finalPanicCount", &R::final_panic_count));
}

// A plug-in slot that a recovery session could not bring back: the payload of
// "recovery:plugin-failed" and each entry of the session reply's "brokenPlugins".
// `display_label` is the slot label ("fx-0", "instrument", "master-fx-1"), ": " and a name.
struct RecoveryPluginFailure {
  std::string instance_id;
  std::string track_id;  // the track or bus that owns the slot
  daw::plugin::PluginIdentifier identifier;
  std::string display_label;
  BrokenPluginFailureKind failure_kind = BrokenPluginFailureKind::other;
  std::string message;
  bool operator==(const RecoveryPluginFailure&) const = default;
};
using BrokenPlugin = RecoveryPluginFailure;
constexpr auto json_record(RecoveryPluginFailure*) {
  using R = RecoveryPluginFailure;
  return daw::json::record<R>("RecoveryPluginFailure", field("instanceId", &R::instance_id),
                              field("trackId", &R::track_id), field("identifier", &R::identifier),
                              field("displayLabel", &R::display_label),
                              field("failureKind", &R::failure_kind),
                              field("message", &R::message));
}

daw::Result<daw::json::EventMessage> initial_programs_sent_event(
    const InitialProgramsSentEvent& payload);
daw::Result<daw::json::EventMessage> audio_status_changed_event(
    const AudioStatusChangedEvent& payload);
daw::Result<daw::json::EventMessage> recording_capture_progress_event(
    const std::vector<RecordingCaptureProgress>& payload);
daw::Result<daw::json::EventMessage> plugin_instance_crashed_event(
    const PluginInstanceCrashedEvent& payload);
daw::Result<daw::json::EventMessage> plugin_auto_bypassed_event(
    const PluginAutoBypassedEvent& payload);
daw::Result<daw::json::EventMessage> recovery_plugin_failed_event(
    const RecoveryPluginFailure& payload);

}  // namespace korvanel::protocol
