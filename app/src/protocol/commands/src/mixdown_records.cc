/*
 * Wraps a mixdown progress payload as the event named by kMixdownProgressEvent.
 */
#include "korvanel/protocol/mixdown_records.h"

namespace korvanel::protocol {

daw::Result<daw::json::EventMessage> mixdown_progress_event(const MixdownProgressPayload& payload) {
  return daw::json::write_event_payload(kMixdownProgressEvent, payload);
}

}  // namespace korvanel::protocol
