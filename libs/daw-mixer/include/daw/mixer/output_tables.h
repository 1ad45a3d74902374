#pragma once

// Audio that leaves the mixer besides the main stereo mix: the compiled device routing names
// nodes (the master, folder and return buses, tracks) whose output goes to a device port of
// its own. The tables are built off the audio thread, swapped into the mixer whole and never
// edited; the render-plan compiler keeps a snapshot of which tracks they route out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "daw/audio_api/delay_line.h"
#include "daw/audio_engine/output_mapper.h"
#include "daw/core/text_hash.h"

namespace daw::mixer {

using KeyHasher = std::uint64_t (*)(std::string_view key) noexcept;

// One entry of the compiled device routing: which node's output, to which logical port.
struct DeviceRoutingEntry {
  struct Master {
    bool operator==(const Master&) const = default;
  };
  struct Track {
    std::string track_id;
    bool operator==(const Track&) const = default;
  };
  struct FolderBus {
    std::uint8_t slot = 0;
    bool operator==(const FolderBus&) const = default;
  };
  struct ReturnBus {
    std::uint8_t slot = 0;
    bool operator==(const ReturnBus&) const = default;
  };

  std::optional<std::string> output_port_id;
  std::variant<Master, Track, FolderBus, ReturnBus> kind;

  bool operator==(const DeviceRoutingEntry&) const = default;
};

// Logical output port id to the device channels it stands for, as the engine configuration
// resolved them.
using LogicalPortTable = std::map<std::string, audio_engine::OutputMapping, std::less<>>;

using OutputMappingResolver = audio_engine::OutputMapping (*)(const LogicalPortTable& ports,
                                                              const DeviceRoutingEntry& entry);

// The entry's port from the table; off when the entry names no port or the table lacks it.
audio_engine::OutputMapping resolve_output_mapping(const LogicalPortTable& ports,
                                                   const DeviceRoutingEntry& entry);

struct MixerGraphTables {
  static constexpr std::size_t kBufferSamples = 8192;

  std::array<std::optional<std::size_t>, 16> folder_outputs{};
  std::array<std::optional<std::size_t>, 16> return_outputs{};
  std::optional<std::size_t> master_output;
  std::vector<std::vector<float>> output_buffers;  // one per entry, 8192 samples
  std::vector<audio_engine::OutputMapping> output_mappings;
  std::vector<DelayLine> output_delay_lines;
  TextMap<std::size_t> track_names;                     // track id → entry
  std::unordered_map<std::uint64_t, std::size_t> track_nodes;  // hashed track id → entry

  std::size_t entry_count() const noexcept { return output_buffers.size(); }
};

// Which tracks the tables route out, by id and by node.
struct GraphTablesSnapshot {
  TextSet track_names;
  std::unordered_set<std::uint64_t> track_nodes;

  bool operator==(const GraphTablesSnapshot&) const = default;
};

MixerGraphTables build_mixer_graph_tables(std::span<const DeviceRoutingEntry> entries,
                                          const LogicalPortTable& ports,
                                          OutputMappingResolver resolver, KeyHasher key_hasher);

GraphTablesSnapshot snapshot_graph_tables(const MixerGraphTables& tables);

}  // namespace daw::mixer
