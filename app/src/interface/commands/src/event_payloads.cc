/*
 * Builds the named event messages sent to the page: each function pairs its fixed event name with
 * its payload and hands both to daw::json::write_event_payload, which returns the message or a
 * failure as a daw::Result.
 */
#include "korvanel/interface/commands/event_payloads.h"

namespace korvanel::interface::commands {

daw::Result<daw::json::EventMessage> initial_programs_sent_event(
    const InitialProgramsSentEvent& payload) {
  return daw::json::write_event_payload(kInitialProgramsSentEvent, payload);
}

daw::Result<daw::json::EventMessage> audio_status_changed_event(
    const AudioStatusChangedEvent& payload) {
  return daw::json::write_event_payload(kAudioStatusChangedEvent, payload);
}

// The vector payload is written as a JSON array, so an empty vector gives "[]" rather than no
// payload.
daw::Result<daw::json::EventMessage> recording_capture_progress_event(
    const std::vector<RecordingCaptureProgress>& payload) {
  return daw::json::write_event_payload(kRecordingCaptureProgressEvent, payload);
}

}  // namespace korvanel::interface::commands
