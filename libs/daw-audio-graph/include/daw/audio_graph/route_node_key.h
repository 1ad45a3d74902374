#pragma once

// The key of one node of the offline routing graph: what kind of node it is and, for every
// kind but the master bus, the document's text id of the track, bus or hardware port.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace daw::audio_graph {

// Logical hardware port ids, as the project's mixer routing names them.
using OutputPortId = std::string;
using InputPortId = std::string;

class RenderNodeKind {
 public:
  // The numbers are part of the key's identity and of its sort order.
  enum class Kind : std::uint8_t {
    Track = 0,
    Folder = 1,
    Return = 2,
    Master = 3,
    HardwareOutput = 4,
    HardwareInput = 5,
  };

  static RenderNodeKind track(std::string id) { return {Kind::Track, std::move(id)}; }
  static RenderNodeKind folder(std::string id) { return {Kind::Folder, std::move(id)}; }
  static RenderNodeKind return_bus(std::string id) { return {Kind::Return, std::move(id)}; }
  static RenderNodeKind master() { return {Kind::Master, std::string()}; }
  static RenderNodeKind hardware_output(OutputPortId port) {
    return {Kind::HardwareOutput, std::move(port)};
  }
  static RenderNodeKind hardware_input(InputPortId port) {
    return {Kind::HardwareInput, std::move(port)};
  }

  Kind kind() const { return kind_; }
  // The track, bus or port id; always empty for the master.
  const std::string& id() const { return id_; }

  // Equal when the kinds are equal and the ids are equal byte for byte. Ordered by kind
  // number, then by id bytes (unsigned), which gives maps of keys a stable order.
  bool operator==(const RenderNodeKind&) const = default;
  std::strong_ordering operator<=>(const RenderNodeKind&) const = default;

 private:
  RenderNodeKind(Kind kind, std::string id) : kind_(kind), id_(std::move(id)) {}

  Kind kind_;
  std::string id_;
};

RenderNodeKind clone_route_node_key(const RenderNodeKind& key);
bool route_node_key_eq(const RenderNodeKind& a, const RenderNodeKind& b);

// "Track", "Folder", "Return", "Master", "HardwareOutput" or "HardwareInput".
std::string_view route_node_kind_name(RenderNodeKind::Kind kind);

// The form of a key in diagnostics: `Master`, `Track("id")`, `Folder("id")`, `Return("id")`,
// `HardwareOutput(OutputPortId("id"))`, `HardwareInput(InputPortId("id"))`, the id written
// by daw::quote_diagnostic_text.
std::string route_node_key_diagnostic(const RenderNodeKind& key);

}  // namespace daw::audio_graph
