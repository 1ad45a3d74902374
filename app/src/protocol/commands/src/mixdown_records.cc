#include "korvanel/interface/commands/mixdown_records.h"

namespace korvanel::interface::commands {

daw::Result<daw::json::EventMessage> mixdown_progress_event(const MixdownProgressPayload& payload) {
  return daw::json::write_event_payload(kMixdownProgressEvent, payload);
}

}  // namespace korvanel::interface::commands
