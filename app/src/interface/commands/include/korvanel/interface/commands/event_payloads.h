#pragma once

// Payloads of the events the native side raises outside any command family: initial
// programs sent, audio status changes and recording capture progress.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/json/enumeration.h"
#include "daw/core/json/reply.h"

namespace korvanel::interface::commands {

using daw::json::field;

inline constexpr std::string_view kInitialProgramsSentEvent = "transport:initial-programs-sent";
inline constexpr std::string_view kAudioStatusChangedEvent = "audio:status-changed";
inline constexpr std::string_view kRecordingCaptureProgressEvent = "recording:capture-progress";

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

daw::Result<daw::json::EventMessage> initial_programs_sent_event(
    const InitialProgramsSentEvent& payload);
daw::Result<daw::json::EventMessage> audio_status_changed_event(
    const AudioStatusChangedEvent& payload);
daw::Result<daw::json::EventMessage> recording_capture_progress_event(
    const std::vector<RecordingCaptureProgress>& payload);

}  // namespace korvanel::interface::commands
