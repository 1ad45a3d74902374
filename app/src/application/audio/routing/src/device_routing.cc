#include "korvanel/routing/device_routing.h"

namespace korvanel::routing {

std::string_view port_kind_name(PortKind kind) noexcept {
  return kind == PortKind::output ? "output" : "input";
}

std::string_view port_route_reason_name(PortRouteReason reason) noexcept {
  switch (reason) {
    case PortRouteReason::unmapped:
      return "unmapped";
    case PortRouteReason::device_unavailable:
      return "deviceUnavailable";
    case PortRouteReason::layout_mismatch:
      return "layoutMismatch";
    case PortRouteReason::disabled:
      return "disabled";
    case PortRouteReason::out_of_range:
      return "outOfRange";
  }
  return "unmapped";
}

}  // namespace korvanel::routing
