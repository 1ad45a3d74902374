/*
 * Builds the host's view of a VST3 controller's parameters: descriptors, a value buffer seeded
 * with the controller's current normalized values, and a map from parameter id to buffer position.
 * It also lists descriptor ids and queries audio bus layouts, filling in a default for any bus the
 * component cannot describe.
 */
#include "daw/plugin_vst3/param_table.h"

#include <algorithm>
#include <cmath>

#include "daw/plugin_vst3/vst3_text.h"

namespace daw::vst3 {

float unit_range(double value) {
  // NaN maps to 0, and other values clamp to [0, 1]; for example, 1.3 gives 1.0 and -0.2 gives
  // 0.0.
  if (std::isnan(value)) return 0.0f;
  return static_cast<float>(std::clamp(value, 0.0, 1.0));
}

Vst3ParamTable build_vst3_param_table(IEditController* controller) {
  Vst3ParamTable table;
  // A null controller still yields a non-null, zero-sized value buffer.
  if (controller == nullptr) {
    table.values = std::make_shared<plugin::ParamValueBuffer>(0);
    return table;
  }
  // A negative count from the plug-in is treated as zero.
  const int32 count = std::max<int32>(controller->getParameterCount(), 0);
  table.descriptors.reserve(static_cast<std::size_t>(count));
  for (int32 i = 0; i < count; ++i) {
    ParameterInfo info{};
    // Parameters whose info query fails are skipped, so a buffer position can differ from the
    // controller's index.
    if (controller->getParameterInfo(i, info) != kResultOk) continue;
    plugin::PluginParamInfo descriptor;
    descriptor.param_id = info.id;
    descriptor.name = utf16_to_string(info.title);
    descriptor.unit = utf16_to_string(info.units);
    descriptor.default_normalized = unit_range(info.defaultNormalizedValue);
    descriptor.step_count = static_cast<std::uint32_t>(std::max<int32>(info.stepCount, 0));
    descriptor.can_automate = (info.flags & ParameterInfo::kCanAutomate) != 0;
    table.descriptors.push_back(std::move(descriptor));
  }

  // The buffer is sized after skipping, so it has exactly one slot per kept descriptor.
  table.values = std::make_shared<plugin::ParamValueBuffer>(table.descriptors.size());
  table.index_by_id.reserve(table.descriptors.size());
  for (std::size_t position = 0; position < table.descriptors.size(); ++position) {
    const ParamID id = table.descriptors[position].param_id;
    table.values->set_from_host(position, unit_range(controller->getParamNormalized(id)));
    // If two descriptors share an id, the later position wins.
    table.index_by_id.insert_or_assign(id, position);
  }
  return table;
}

std::vector<ParamID> vst3_param_ids(const std::vector<plugin::PluginParamInfo>& descriptors) {
  std::vector<ParamID> ids;
  ids.reserve(descriptors.size());
  for (const plugin::PluginParamInfo& descriptor : descriptors)
    ids.push_back(descriptor.param_id);
  return ids;
}

std::vector<Vst3AudioBus> query_audio_bus_list(IComponent* component, BusDirection direction,
                                               int32 first, int32 end) {
  std::vector<Vst3AudioBus> buses;
  // The span is computed in 64 bits so that end - first cannot overflow int32.
  if (end > first) buses.reserve(static_cast<std::size_t>(int64(end) - first));
  for (int32 i = first; i < end; ++i) {
    BusInfo info{};
    // A null component or a failed query gets a default: index 0 is main and later ones are aux,
    // with two channels each.
    if (component != nullptr && component->getBusInfo(kAudio, direction, i, info) == kResultOk) {
      buses.push_back(
          {i, static_cast<uint32>(info.busType), std::max<int32>(info.channelCount, 0)});
    } else {
      buses.push_back({i, i > 0 ? uint32(kAux) : uint32(kMain), 2});
    }
  }
  return buses;
}

}  // namespace daw::vst3
