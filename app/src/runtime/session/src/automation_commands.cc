#include "korvanel/runtime/session/automation_commands.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/scheduler/automation_player.h"
#include "korvanel/runtime/audio_runtime.h"

namespace korvanel::runtime {

namespace {

using daw::scheduler::AutomationTargetKind;

// The key text when the node is the track's own input node.
std::optional<SharedText> key_for(std::string& track_id, NodeId node) {
  if (node != daw::audio_graph::track_input_node_id(track_id)) return std::nullopt;
  track_id.shrink_to_fit();
  return daw::mixer::make_shared_text(std::move(track_id));
}

bool switch_on(float value) {
  return value >= 0.5f;
}

// What a breakpoint drives: kind, node or plug-in instance, send slot or plug-in place, the
// parameter, and the track's id for the mixer kinds.
using TargetKey =
    std::tuple<std::uint8_t, std::uint64_t, std::uint32_t, std::uint32_t, std::string_view>;

TargetKey target_key(const daw::scheduler::AutomationBreakpointTarget& target) {
  const bool param = target.kind == AutomationTargetKind::PluginParam;
  return {static_cast<std::uint8_t>(target.kind), target.runtime_id(), target.location_rank(),
          param ? target.param_id : 0,
          target.is_plugin() ? std::string_view() : std::string_view(target.track_id)};
}

}  // namespace

void automation_window_commands(std::span<const daw::scheduler::AutomationPointEvent> window,
                                std::vector<AudioCommand>& out) {
  struct Keyed {
    TargetKey key;
    std::size_t index;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(window.size());
  for (std::size_t i = 0; i < window.size(); ++i) {
    keyed.push_back({target_key(window[i].breakpoint.target), i});
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return std::tie(a.key, a.index) < std::tie(b.key, b.index);
  });
  std::vector<bool> last(window.size(), false);
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    if (i + 1 == keyed.size() || keyed[i + 1].key != keyed[i].key) last[keyed[i].index] = true;
  }
  for (std::size_t i = 0; i < window.size(); ++i) {
    if (last[i]) {
      out.push_back(
          automation_point_to_audio_command(window[i].breakpoint, window[i].frame_offset));
    }
  }
}

std::size_t send_automation_to_engine(std::span<const daw::scheduler::AutomationPointEvent> window,
                                      AudioEngineState& engine, std::uint64_t counted_from,
                                      TransportRequestQueue* queue) {
  std::vector<AudioCommand> commands;
  automation_window_commands(window, commands);
  auto slot = engine.runtime_slot().lock();
  if (!slot || !**slot) return commands.size();
  std::size_t dropped = 0;
  for (AudioCommand& command : commands) {
    std::visit(
        [&](auto& change) {
          if constexpr (requires { change.counted_from; }) change.counted_from = counted_from;
        },
        command.payload);
    if (queue != nullptr) {
      submit_in_turn_order(*queue, ***slot, std::move(command));
    } else if ((**slot)->submit_audio_command(std::move(command))) {
      ++dropped;
    }
  }
  return dropped;
}

float automation_value_to_send_level(float value) {
  const float db = daw::scheduler::automation_value_to_gain_db(value);
  if (!(db > -std::numeric_limits<float>::infinity())) return 0.0f;
  return std::clamp(std::pow(10.0f, db / 20.0f), 0.0f, 4.0f);
}

AudioCommand automation_volume_command(std::string track_id, NodeId node, float db,
                                       std::uint32_t frame_offset) {
  if (auto key = key_for(track_id, node)) return cmd::SetVolumeByKey{db, frame_offset, *key};
  return cmd::SetVolume{db, frame_offset, node};
}

AudioCommand automation_pan_command(std::string track_id, NodeId node, float pan,
                                    std::uint32_t frame_offset) {
  if (auto key = key_for(track_id, node)) return cmd::SetPanByKey{pan, frame_offset, *key};
  return cmd::SetPan{pan, frame_offset, node};
}

AudioCommand automation_point_to_audio_command(daw::scheduler::AutomationBreakpoint breakpoint,
                                               std::uint32_t frame_offset) {
  auto& target = breakpoint.target;
  const float value = breakpoint.value;
  const NodeId node = target.node_id;
  switch (target.kind) {
    case AutomationTargetKind::Gain:
      return automation_volume_command(std::move(target.track_id), node,
                                       daw::scheduler::automation_value_to_gain_db(value),
                                       frame_offset);
    case AutomationTargetKind::Pan:
      return automation_pan_command(std::move(target.track_id), node,
                                    daw::scheduler::automation_value_to_pan(value), frame_offset);
    case AutomationTargetKind::Send:
      return cmd::SetSendLevel{target.return_index, automation_value_to_send_level(value), node};
    case AutomationTargetKind::Mute:
      if (auto key = key_for(target.track_id, node)) {
        return cmd::SetMuteByKey{switch_on(value), *key};
      }
      return cmd::SetMute{switch_on(value), node};
    case AutomationTargetKind::GainTrim: {
      const float db = daw::scheduler::automation_value_to_gain_db(value);
      if (auto key = key_for(target.track_id, node)) {
        return cmd::SetGainTrimByKey{db, frame_offset, *key};
      }
      return cmd::SetGainTrim{db, frame_offset, node};
    }
    case AutomationTargetKind::SendTrim:
      return cmd::SetSendTrim{target.return_index, automation_value_to_send_level(value), node};
    case AutomationTargetKind::PluginParam:
      return cmd::SetPluginParameter{target.slot_kind, target.slot_index,   target.param_id, value,
                                     frame_offset,     target.instrument_id};
    case AutomationTargetKind::PluginBypass:
      return cmd::SetPluginBypass{switch_on(value), target.slot_kind, target.slot_index,
                                  target.instrument_id};
  }
  return cmd::Empty{};
}

}  // namespace korvanel::runtime
