#include "korvanel/routing/logical_output_source.h"

#include <cstdio>
#include <string_view>

namespace korvanel::routing {
namespace {

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

void append_escaped_char(std::string& out, unsigned code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", code);
  out += buffer;
}

// A debug-string rendering: the text between double quotes with quotes, backslashes and
// control characters (C0, DEL and C1) escaped; everything else, bytes that are not UTF-8
// included, stays as it is.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      append_escaped_char(out, byte);
    } else if (byte == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      append_escaped_char(out, static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string source_text(const LogicalOutputSource& source) {
  return std::visit(
      Overloaded{
          [](const MasterOutputSource&) { return std::string("Master"); },
          [](const TrackOutputSource& track) {
            return "Track { track_id: " + quoted(track.track_id) + " }";
          },
          [](const FolderOutputSource& folder) {
            return "Folder { folder_index: " + std::to_string(folder.folder_index) + " }";
          },
          [](const ReturnOutputSource& bus) {
            return "Return { return_index: " + std::to_string(bus.return_index) + " }";
          },
      },
      source);
}

std::vector<daw::mixer::DeviceRoutingEntry> device_routing_entries(
    const LogicalOutputRoutes& routes) {
  using Entry = daw::mixer::DeviceRoutingEntry;
  std::vector<Entry> entries;
  entries.reserve(routes.size());
  for (const LogicalOutputRoute& route : routes) {
    Entry entry;
    entry.output_port_id = route.output_port_id;
    entry.kind = std::visit(
        Overloaded{
            [](const MasterOutputSource&) -> decltype(Entry::kind) { return Entry::Master{}; },
            [](const TrackOutputSource& track) -> decltype(Entry::kind) {
              return Entry::Track{track.track_id};
            },
            [](const FolderOutputSource& folder) -> decltype(Entry::kind) {
              return Entry::FolderBus{folder.folder_index};
            },
            [](const ReturnOutputSource& bus) -> decltype(Entry::kind) {
              return Entry::ReturnBus{bus.return_index};
            },
        },
        route.source);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace korvanel::routing
