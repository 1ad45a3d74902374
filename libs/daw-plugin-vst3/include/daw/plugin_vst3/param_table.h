#pragma once

// What a plug-in tells about its parameters and audio buses, in the host's shapes.
//
// One index space: a parameter's index is its position in the descriptor list. A parameter
// whose information cannot be read is left out of the descriptors, the value store and the
// map alike, so no later parameter shifts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "daw/plugin_api/param_value_buffer.h"
#include "daw/plugin_api/plugin_info.h"
#include "daw/plugin_vst3/vst3_abi.h"

namespace daw::vst3 {

struct Vst3ParamTable {
  std::vector<plugin::PluginParamInfo> descriptors;
  // One slot per descriptor: the normalized value, marked changed.
  std::shared_ptr<plugin::ParamValueBuffer> values;
  // Parameter id to descriptor position; a repeated id keeps the last position.
  std::unordered_map<ParamID, std::size_t> index_by_id;
};

// Read once at instance creation. Without a controller the table is empty.
Vst3ParamTable build_vst3_param_table(IEditController* controller);

// A normalised value as the store keeps it: clamped to 0..1, NaN as 0.
float unit_range(double value);

std::vector<ParamID> vst3_param_ids(const std::vector<plugin::PluginParamInfo>& descriptors);

struct Vst3AudioBus {
  int32 index = 0;
  uint32 bus_type = kMain;
  int32 channels = 0;
  bool operator==(const Vst3AudioBus&) const = default;
};

// One entry per index in [first, end); a bus whose information cannot be read is taken as
// stereo, kMain at index 0 and kAux elsewhere.
std::vector<Vst3AudioBus> query_audio_bus_list(IComponent* component, BusDirection direction,
                                               int32 first, int32 end);

}  // namespace daw::vst3
