/*
 * Builds the lookup tables a mixer graph needs from a list of device routing entries. The master,
 * each in-range folder-bus and return-bus slot, and each track (by name and by hashed key) map to
 * the index of the entry that routes them. Output buffers, output mappings and delay lines each
 * get one element per entry, in entry order. Mappings come from a caller-supplied resolver;
 * resolve_output_mapping is one that looks the port id up in a port table. snapshot_graph_tables
 * copies only the track name and node key sets out of built tables.
 */
#include "daw/mixer/output_tables.h"

namespace daw::mixer {

audio_engine::OutputMapping resolve_output_mapping(const LogicalPortTable& ports,
                                                   const DeviceRoutingEntry& entry) {
  // An entry without a port id, or with an id the table lacks, maps to off instead of failing.
  if (!entry.output_port_id) return audio_engine::OutputMapping::off();
  const auto found = ports.find(*entry.output_port_id);
  return found == ports.end() ? audio_engine::OutputMapping::off() : found->second;
}

MixerGraphTables build_mixer_graph_tables(std::span<const DeviceRoutingEntry> entries,
                                          const LogicalPortTable& ports,
                                          OutputMappingResolver resolver, KeyHasher key_hasher) {
  MixerGraphTables tables;
  tables.track_names.reserve(entries.size());
  tables.track_nodes.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& kind = entries[i].kind;
    // A later entry for the same slot, the master or the same track wins.
    if (std::holds_alternative<DeviceRoutingEntry::Master>(kind)) {
      tables.master_output = i;
    } else if (const auto* folder = std::get_if<DeviceRoutingEntry::FolderBus>(&kind)) {
      // Slots at or past the table's size are skipped, so such an entry still gets a buffer and
      // mapping but no bus lookup.
      if (folder->slot < tables.folder_outputs.size()) tables.folder_outputs[folder->slot] = i;
    } else if (const auto* ret = std::get_if<DeviceRoutingEntry::ReturnBus>(&kind)) {
      if (ret->slot < tables.return_outputs.size()) tables.return_outputs[ret->slot] = i;
    } else if (const auto* track = std::get_if<DeviceRoutingEntry::Track>(&kind)) {
      tables.track_names.insert_or_assign(track->track_id, i);
      tables.track_nodes.insert_or_assign(key_hasher(track->track_id), i);
    }
  }
  tables.output_buffers.assign(entries.size(),
                               std::vector<float>(MixerGraphTables::kBufferSamples, 0.0f));
  tables.output_mappings.reserve(entries.size());
  for (const auto& entry : entries) {
    // The resolver runs only for entries with a port id, so it never sees a missing one.
    tables.output_mappings.push_back(entry.output_port_id ? resolver(ports, entry)
                                                          : audio_engine::OutputMapping::off());
  }
  tables.output_delay_lines.resize(entries.size());
  return tables;
}

GraphTablesSnapshot snapshot_graph_tables(const MixerGraphTables& tables) {
  GraphTablesSnapshot snapshot;
  for (const auto& [name, index] : tables.track_names) snapshot.track_names.insert(name);
  for (const auto& [node, index] : tables.track_nodes) snapshot.track_nodes.insert(node);
  return snapshot;
}

}  // namespace daw::mixer
