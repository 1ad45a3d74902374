/*
 * Wraps two recording records as events, a captured audio clip and a loop wrap, each under its own
 * event name constant.
 */
#include "korvanel/protocol/clip_analysis_records.h"

namespace korvanel::protocol {

daw::Result<daw::json::EventMessage> recording_audio_clip_event(const RecordedAudioClip& payload) {
  return daw::json::write_event_payload(kRecordingAudioClipEvent, payload);
}

daw::Result<daw::json::EventMessage> recording_loop_wrap_event(const RecordingLoopWrap& payload) {
  return daw::json::write_event_payload(kRecordingLoopWrapEvent, payload);
}

}  // namespace korvanel::protocol
