/*
 * Serializes each routing reply and status type to compact JSON through daw::json::to_compact,
 * with one overload per type.
 */
#include "korvanel/routing/routing_replies.h"

#include "daw/core/json/io.h"

namespace korvanel::routing {

std::string to_json(const PortRouteStatus& status) {
  return daw::json::to_compact(status);
}
std::string to_json(const EngineConfigReply& reply) {
  return daw::json::to_compact(reply);
}
std::string to_json(const AudioEngineStatus& status) {
  return daw::json::to_compact(status);
}
std::string to_json(const AudioClockState& clock) {
  return daw::json::to_compact(clock);
}

}  // namespace korvanel::routing
