#include "korvanel/interface/commands/audio_clip_records.h"

namespace korvanel::interface::commands {

daw::Result<daw::json::EventMessage> audio_clip_register_error_event(
    const AudioClipRegisterError& payload) {
  return daw::json::write_event_payload(kAudioClipRegisterErrorEvent, payload);
}

}  // namespace korvanel::interface::commands
