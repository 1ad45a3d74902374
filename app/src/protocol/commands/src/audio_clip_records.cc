/*
 * Wraps a failed audio clip registration record as the event named by
 * kAudioClipRegisterErrorEvent.
 */
#include "korvanel/protocol/audio_clip_records.h"

namespace korvanel::protocol {

daw::Result<daw::json::EventMessage> audio_clip_register_error_event(
    const AudioClipRegisterError& payload) {
  return daw::json::write_event_payload(kAudioClipRegisterErrorEvent, payload);
}

}  // namespace korvanel::protocol
