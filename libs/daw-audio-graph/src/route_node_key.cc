#include "daw/audio_graph/route_node_key.h"

#include <string>
#include <string_view>

#include "daw/core/diagnostic_text.h"

namespace daw::audio_graph {

RenderNodeKind clone_route_node_key(const RenderNodeKind& key) {
  return key;
}

bool route_node_key_eq(const RenderNodeKind& a, const RenderNodeKind& b) {
  return a == b;
}

std::string_view route_node_kind_name(RenderNodeKind::Kind kind) {
  switch (kind) {
    case RenderNodeKind::Kind::Track:
      return "Track";
    case RenderNodeKind::Kind::Folder:
      return "Folder";
    case RenderNodeKind::Kind::Return:
      return "Return";
    case RenderNodeKind::Kind::Master:
      return "Master";
    case RenderNodeKind::Kind::HardwareOutput:
      return "HardwareOutput";
    case RenderNodeKind::Kind::HardwareInput:
      return "HardwareInput";
  }
  return "Unknown";
}

std::string route_node_key_diagnostic(const RenderNodeKind& key) {
  std::string out(route_node_kind_name(key.kind()));
  switch (key.kind()) {
    case RenderNodeKind::Kind::Master:
      return out;
    case RenderNodeKind::Kind::HardwareOutput:
      return out + "(OutputPortId(" + daw::quote_diagnostic_text(key.id()) + "))";
    case RenderNodeKind::Kind::HardwareInput:
      return out + "(InputPortId(" + daw::quote_diagnostic_text(key.id()) + "))";
    default:
      return out + "(" + daw::quote_diagnostic_text(key.id()) + ")";
  }
}

}  // namespace daw::audio_graph
