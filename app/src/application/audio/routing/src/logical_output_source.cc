/*
 * Converts logical output sources (master, track, folder or return) into diagnostic text and into
 * the mixer's device routing entries. Both functions visit the source variant with an Overloaded
 * set holding one lambda per alternative. device_routing_entries yields one entry per route, in
 * the order of the routes.
 */
#include "korvanel/routing/logical_output_source.h"

#include "daw/core/diagnostic_text.h"

namespace korvanel::routing {
namespace {

// Combines several lambdas into one callable whose operator() overloads are all visible, for use
// with std::visit; the deduction guide lets Overloaded{...} be written without template arguments.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string source_text(const LogicalOutputSource& source) {
  return std::visit(
      Overloaded{
          [](const MasterOutputSource&) { return std::string("Master"); },
          [](const TrackOutputSource& track) {
            // The track id goes through quote_diagnostic_text rather than being inserted raw.
            return "Track { track_id: " + daw::quote_diagnostic_text(track.track_id) + " }";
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
    // Every lambda returns decltype(Entry::kind), giving all alternatives the one common return
    // type that std::visit requires.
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
