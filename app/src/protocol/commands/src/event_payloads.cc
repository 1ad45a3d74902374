/*
 * Builds the app's outgoing events from their payload records. Each function writes its record
 * through daw::json::write_event_payload under that event's own name constant, and returns the
 * write's error if there is one.
 */
#include "korvanel/protocol/event_payloads.h"

namespace korvanel::protocol {

daw::Result<daw::json::EventMessage> initial_programs_sent_event(
    const InitialProgramsSentEvent& payload) {
  return daw::json::write_event_payload(kInitialProgramsSentEvent, payload);
}

daw::Result<daw::json::EventMessage> audio_status_changed_event(
    const AudioStatusChangedEvent& payload) {
  return daw::json::write_event_payload(kAudioStatusChangedEvent, payload);
}

// This payload is a whole list, so one event carries every progress record as a single JSON array
// rather than sending one event per entry.
daw::Result<daw::json::EventMessage> recording_capture_progress_event(
    const std::vector<RecordingCaptureProgress>& payload) {
  return daw::json::write_event_payload(kRecordingCaptureProgressEvent, payload);
}

daw::Result<daw::json::EventMessage> plugin_instance_crashed_event(
    const PluginInstanceCrashedEvent& payload) {
  return daw::json::write_event_payload(kPluginInstanceCrashedEvent, payload);
}

daw::Result<daw::json::EventMessage> plugin_auto_bypassed_event(
    const PluginAutoBypassedEvent& payload) {
  return daw::json::write_event_payload(kPluginAutoBypassedEvent, payload);
}

daw::Result<daw::json::EventMessage> recovery_plugin_failed_event(
    const RecoveryPluginFailure& payload) {
  return daw::json::write_event_payload(kRecoveryPluginFailedEvent, payload);
}

}  // namespace korvanel::protocol
