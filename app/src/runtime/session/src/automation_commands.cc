/*
 * Turns automation breakpoints into audio commands in two ways. Either each point becomes its own
 * command, or points become AutomationChange records collected in an AutomationTurn and sent as
 * one QueueAutomation command per list. A turn borrows its lists from the AutomationOutbox and
 * gives back, when it is destroyed, any it still holds. When a list reaches the per-turn maximum,
 * only each target's latest change is kept before another list is opened. Sending locks the
 * engine's runtime slot and, given a transport queue, keeps the commands behind transport commands
 * still waiting.
 */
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
  // Only the track's own input node is addressed by key; any other node is addressed by id. On a
  // match the caller's track_id is moved into the shared text, with spare capacity dropped first.
  if (node != daw::audio_graph::track_input_node_id(track_id)) return std::nullopt;
  track_id.shrink_to_fit();
  return daw::mixer::make_shared_text(std::move(track_id));
}

// 0.5 and above is on: 0.5 gives on, 0.49 off, and NaN off.
bool switch_on(float value) {
  return value >= 0.5f;
}

// What a change drives, for telling targets apart.
using ChangeKey = std::tuple<std::uint8_t, std::uint64_t, std::string_view, std::uint8_t,
                             std::uint8_t, std::uint32_t>;

// Value and frame_offset are left out, so two changes at different times to the same target
// compare equal. The view points into change.key and is valid only while that change is.
ChangeKey change_key(const cmd::AutomationChange& change) {
  return {static_cast<std::uint8_t>(change.kind),
          change.node,
          change.key ? std::string_view(*change.key) : std::string_view(),
          change.target,
          change.slot,
          change.parameter};
}

// Keeps each target's last change, in the order the kept ones came.
void keep_last_per_target(AutomationOutbox::List& list) {
  // Each key is paired with its index. Sorting the pairs orders equal keys by index, so the last
  // pair of each run is the latest change.
  std::vector<std::pair<ChangeKey, std::size_t>> keyed;
  keyed.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) keyed.emplace_back(change_key(list[i]), i);
  std::sort(keyed.begin(), keyed.end());
  std::vector<bool> last(list.size(), false);
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    // Example: [vol A@0, pan A@1, vol A@2] marks only indices 1 and 2.
    if (i + 1 == keyed.size() || keyed[i + 1].first != keyed[i].first) last[keyed[i].second] = true;
  }
  std::size_t kept = 0;
  // Compacts in place and keeps the original order of the survivors: [pan A@1, vol A@2].
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (last[i]) list[kept++] = std::move(list[i]);
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
}

}  // namespace

cmd::AutomationChange automation_point_to_change(
    const daw::scheduler::AutomationBreakpoint& breakpoint, std::uint32_t frame_offset,
    AutomationOutbox& outbox) {
  using Kind = cmd::AutomationChange::Kind;
  const auto& target = breakpoint.target;
  const float value = breakpoint.value;
  cmd::AutomationChange change;
  change.frame_offset = frame_offset;
  change.node = target.runtime_id();
  // Gain, pan, trim and mute get a key only for the track's input node. Send and plugin changes
  // are never keyed.
  const auto keyed = [&] {
    if (target.node_id == daw::audio_graph::track_input_node_id(target.track_id)) {
      change.key = outbox.key_text(target.track_id);
    }
  };
  switch (target.kind) {
    case AutomationTargetKind::Gain:
      change.kind = Kind::kVolume;
      change.value = daw::scheduler::automation_value_to_gain_db(value);
      keyed();
      break;
    case AutomationTargetKind::Pan:
      change.kind = Kind::kPan;
      change.value = daw::scheduler::automation_value_to_pan(value);
      keyed();
      break;
    case AutomationTargetKind::GainTrim:
      change.kind = Kind::kGainTrim;
      change.value = daw::scheduler::automation_value_to_gain_db(value);
      keyed();
      break;
    case AutomationTargetKind::Mute:
      change.kind = Kind::kMute;
      change.value = switch_on(value) ? 1.0f : 0.0f;
      keyed();
      break;
    case AutomationTargetKind::Send:
    case AutomationTargetKind::SendTrim:
      change.kind = target.kind == AutomationTargetKind::Send ? Kind::kSendLevel : Kind::kSendTrim;
      change.target = target.return_index;
      change.value = automation_value_to_send_level(value);
      break;
    case AutomationTargetKind::PluginParam:
      change.kind = Kind::kPluginParameter;
      change.target = target.slot_kind;
      change.slot = target.slot_index;
      change.parameter = target.param_id;
      change.value = value;
      break;
    case AutomationTargetKind::PluginBypass:
      change.kind = Kind::kPluginBypass;
      change.target = target.slot_kind;
      change.slot = target.slot_index;
      change.value = switch_on(value) ? 1.0f : 0.0f;
      break;
  }
  return change;
}

bool same_automation_target(const cmd::AutomationChange& a, const cmd::AutomationChange& b) {
  return change_key(a) == change_key(b);
}

AutomationTurn::AutomationTurn(AutomationOutbox& outbox, std::uint64_t counted_from)
    : outbox_(outbox), counted_from_(counted_from) {}

// Only lists not handed out by take_commands are still here, since take_commands clears lists_.
AutomationTurn::~AutomationTurn() {
  for (AutomationOutbox::List& list : lists_) outbox_.recycle(std::move(list));
}

void AutomationTurn::add(cmd::AutomationChange change) {
  // A full list is first reduced to the last change per target. A new list opens only if that
  // frees nothing, for example when every change drives a different target.
  if (lists_.empty()) lists_.push_back(outbox_.take_list());
  if (lists_.back().size() == daw::scheduler::kMaxAutomationPointsPerTurn) {
    keep_last_per_target(lists_.back());
    if (lists_.back().size() == daw::scheduler::kMaxAutomationPointsPerTurn) {
      lists_.push_back(outbox_.take_list());
    }
  }
  lists_.back().push_back(std::move(change));
}

bool AutomationTurn::empty() const {
  // Only the first list is checked, because a later list is opened only once the one before it is
  // full.
  return lists_.empty() || lists_.front().empty();
}

std::vector<AudioCommand> AutomationTurn::take_commands() {
  std::vector<AudioCommand> commands;
  for (AutomationOutbox::List& list : lists_) {
    // Empty lists make no command, and every command carries the same counted_from_.
    if (!list.empty()) commands.emplace_back(cmd::QueueAutomation{std::move(list), counted_from_});
  }
  lists_.clear();
  return commands;
}

void send_automation_turn(AutomationTurn& turn, AudioEngineState& engine,
                          TransportRequestQueue* queue) {
  if (turn.empty()) return;
  auto slot = engine.runtime_slot().lock();
  // With no runtime slot, or an empty one, the turn's changes stay in the turn and are recycled
  // when it is destroyed.
  if (!slot || !**slot) return;
  for (AudioCommand& command : turn.take_commands()) {
    if (queue != nullptr) {
      // Through the queue, a command waits behind any transport command still pending, so the
      // order holds. Without a queue it is submitted directly and a refusal is ignored.
      submit_in_turn_order(*queue, ***slot, std::move(command));
    } else {
      (void)(**slot)->submit_audio_command(std::move(command));
    }
  }
}

float automation_value_to_send_level(float value) {
  const float db = daw::scheduler::automation_value_to_gain_db(value);
  // -inf dB (and NaN) map to a level of 0.
  if (!(db > -std::numeric_limits<float>::infinity())) return 0.0f;
  // dB becomes linear amplitude capped at 4. For example 0 dB gives 1.0, +6 dB about 2.0, and +20
  // dB gives 10, which is clamped to 4.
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
      // Send, send trim, mute and bypass commands carry no frame offset.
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
      // Plugin commands address the instrument id rather than the node.
      return cmd::SetPluginParameter{target.slot_kind, target.slot_index,   target.param_id, value,
                                     frame_offset,     target.instrument_id};
    case AutomationTargetKind::PluginBypass:
      return cmd::SetPluginBypass{switch_on(value), target.slot_kind, target.slot_index,
                                  target.instrument_id};
  }
  // Reached only for a kind value outside the listed cases.
  return cmd::Empty{};
}

}  // namespace korvanel::runtime
