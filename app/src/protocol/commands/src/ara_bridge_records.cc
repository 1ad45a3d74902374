/*
 * Builds the outgoing ARA bridge messages: a status event wrapping one status record, and the
 * media preparation reply, which is either resolved or rejected.
 */
#include "korvanel/protocol/ara_bridge_records.h"

namespace korvanel::protocol {

daw::Result<daw::json::EventMessage> ara_bridge_status_event(const AraBridgeStatus& payload) {
  return daw::json::write_event_payload(kAraBridgeStatusEvent, payload);
}

daw::json::CommandReply ara_prepare_bridge_media_reply(
    const daw::Expected<AraBridgeMediaReply, AraBridgeMediaErrorReply>& outcome) {
  // A failed outcome is rejected with the error record as a JSON value; a success is resolved with
  // the media record's compact text.
  if (!outcome) {
    return daw::json::reply_rejected(daw::json::record_to_json_value(outcome.error()).root());
  }
  return {daw::json::CommandReply::Outcome::resolved, daw::json::to_compact(*outcome)};
}

}  // namespace korvanel::protocol
