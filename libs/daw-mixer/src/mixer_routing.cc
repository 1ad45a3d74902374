// Sends, folder-bus routes, node outputs, route and input records, and meter cells.

#include <algorithm>
#include <cmath>

#include "daw/mixer/mixer.h"

namespace daw::mixer {
namespace {

// Send levels and trims are never negative; non-finite ones are treated as gains are: NaN is
// silence and +inf the top of the gain range. There is no other upper limit.
float settle_send_value(float value) {
  if (std::isnan(value)) return 0.0f;
  if (std::isinf(value)) return value > 0.0f ? kMaxLinearGain : 0.0f;
  return std::max(value, 0.0f);
}

void settle_sends(SendList& list) {
  for (auto& entry : list) {
    entry.gain = settle_send_value(entry.gain);
    entry.trim = settle_send_value(entry.trim);
  }
}

// The list to store for a node: `sends` with the trims of the old list carried over.
void carry_trims_from(const SendList* old_list, SendList& sends) {
  if (old_list != nullptr) audio_graph::carry_send_trims(*old_list, sends);
}

}  // namespace

void Mixer::store_sends(std::uint64_t node, SendList list, Leftovers& out) {
  auto [slot, inserted] = sends_.try_emplace(node);
  if (!inserted) out.add(std::move(slot->second));
  slot->second = std::move(list);
}

Leftovers Mixer::set_track_sends(std::uint64_t node, std::optional<SendList> sends) {
  Leftovers out;
  const std::uint64_t home = strip_home(node);
  if (sends && !sends->empty()) {
    settle_sends(*sends);
    carry_trims_from(sends_of(home), *sends);
    store_sends(home, std::move(*sends), out);
  } else {
    if (sends && sends->capacity() != 0) out.add(std::move(*sends));
    if (const auto found = sends_.find(home); found != sends_.end()) {
      out.add(std::move(found->second));
      sends_.erase(found);
    }
  }
  plan_dirty_ = true;
  return out;
}

Leftovers Mixer::set_track_send(std::uint64_t node, std::optional<SendEntry> send) {
  if (!send) return set_track_sends(node, std::nullopt);
  // One entry: rewrite the list in place when it has room, so the common single-send command
  // allocates nothing.
  const std::uint64_t home = strip_home(node);
  SendEntry entry = *send;
  entry.gain = settle_send_value(entry.gain);
  entry.trim = settle_send_value(entry.trim);
  Leftovers out;
  const auto found = sends_.find(home);
  if (found != sends_.end()) {
    audio_graph::carry_send_trims(found->second, std::span<SendEntry>(&entry, 1));
  }
  if (found != sends_.end() && found->second.capacity() != 0) {
    found->second.assign(1, entry);
  } else {
    store_sends(home, SendList{entry}, out);
  }
  plan_dirty_ = true;
  return out;
}

void Mixer::update_send_field(std::uint64_t home, std::uint8_t target, float SendEntry::*field,
                              float value) noexcept {
  const float settled = settle_send_value(value);
  const auto found = sends_.find(home);
  if (found == sends_.end()) return;
  for (auto& entry : found->second) {
    if (entry.target == target) entry.*field = settled;
  }
  // The mix reads the levels here (live_sends): no plan needs rebuilding for them.
}

void Mixer::set_send_level(std::uint64_t node, std::uint8_t target, float level) noexcept {
  set_param(PendingParamKind::kSendLevel, node, level, 0, target);
}

void Mixer::set_send_trim(std::uint64_t node, std::uint8_t target, float trim) noexcept {
  set_param(PendingParamKind::kSendTrim, node, trim, 0, target);
}

void Mixer::set_bus_route(std::uint8_t slot, bool enabled, std::uint8_t target) noexcept {
  if (slot >= kBusSlots) return;
  bool accepted = false;
  if (enabled && target < kBusSlots && target != slot) {
    // Follow the routes from the target: reaching the slot again would close a cycle.
    std::uint8_t current = target;
    for (std::size_t steps = 0;; ++steps) {
      if (current == slot || steps > 15) return;  // refused: the old route stays
      if (!bus_routes_[current].enabled) break;
      current = bus_routes_[current].target;
    }
    accepted = true;
  }
  bus_routes_[slot] = BusRoute{accepted, target};
  recompute_folder_order();
  plan_dirty_ = true;
}

void Mixer::recompute_folder_order() noexcept {
  std::array<std::size_t, kBusSlots> depth{};
  for (std::uint8_t slot = 0; slot < kBusSlots; ++slot) {
    std::uint8_t current = slot;
    // The routes never form a cycle, so at most 15 hops lead to a slot without a route.
    while (bus_routes_[current].enabled && depth[slot] < kBusSlots) {
      current = bus_routes_[current].target;
      ++depth[slot];
    }
  }
  // Deepest first, equal depths in slot order. An insertion sort: std::stable_sort takes a
  // temporary buffer from the heap, and this runs on the audio thread.
  for (std::uint8_t slot = 0; slot < kBusSlots; ++slot) {
    std::size_t at = slot;
    while (at > 0 && depth[folder_order_[at - 1]] < depth[slot]) {
      folder_order_[at] = folder_order_[at - 1];
      --at;
    }
    folder_order_[at] = slot;
  }
}

void Mixer::set_node_output(std::uint64_t node, std::uint8_t kind, std::uint8_t slot) noexcept {
  const std::uint64_t home = strip_home(node);
  if ((kind & 1) != 0 && slot < kBusSlots) {
    node_outputs_.insert_or_assign(home, slot);
  } else {
    node_outputs_.erase(home);
  }
  plan_dirty_ = true;
}

Leftovers Mixer::set_node_route(std::uint64_t node, std::optional<NodeRecord> route,
                                SourceChange change, NodeParts parts) {
  Leftovers out;
  if (!effect_processors_.contains(node)) {
    effect_processors_.emplace(node, parts.effects ? std::move(parts.effects)
                                                   : NodeParts::complete().effects);
  }
  node_strips_.try_emplace(node);
  if (parts.effects) out.add(std::move(parts.effects));
  if (parts.input_buffer.capacity() != 0) out.add(std::move(parts.input_buffer));

  order_dirty_ = true;
  plan_dirty_ = true;
  if (!route) {
    // Without a record the node leaves the mix with its key link, whatever the command said.
    if (const auto found = node_routes_.find(node); found != node_routes_.end()) {
      out.add(std::move(found->second));
      node_routes_.erase(found);
    }
    out.append(remove_source(node, /*keep_link=*/false));
    if (change.source) out.add(std::move(change.source));
    return out;
  }
  auto [slot, inserted] = node_routes_.try_emplace(node);
  if (!inserted) out.add(std::move(slot->second));
  slot->second = std::move(*route);
  switch (change.kind) {
    case SourceChange::Kind::kKeep:
      if (change.source) out.add(std::move(change.source));
      break;
    case SourceChange::Kind::kSet: {
      // As an insert, but the node's declick state stays as it is.
      auto declick = declick_states_.find(node);
      std::optional<TransportDeclick> kept;
      if (declick != declick_states_.end()) kept = declick->second;
      out.append(insert_source(node, std::move(change.source)));
      if (kept) {
        declick_states_.insert_or_assign(node, *kept);
      } else {
        declick_states_.erase(node);
      }
      break;
    }
    case SourceChange::Kind::kRemove:
      out.append(remove_source(node, /*keep_link=*/true));
      break;
  }
  return out;
}

Leftovers Mixer::set_node_input(std::uint64_t node, std::optional<NodeRecord> input) {
  Leftovers out;
  if (input) {
    auto [slot, inserted] = node_inputs_.try_emplace(node);
    if (!inserted) out.add(std::move(slot->second));
    slot->second = std::move(*input);
  } else if (const auto found = node_inputs_.find(node); found != node_inputs_.end()) {
    out.add(std::move(found->second));
    node_inputs_.erase(found);
  }
  order_dirty_ = true;
  plan_dirty_ = true;
  return out;
}

Leftovers Mixer::set_meter(std::uint64_t node, SharedMeterCell cell) {
  Leftovers out;
  const auto store = [&](std::uint64_t id, SharedMeterCell share) {
    auto [slot, inserted] = meters_.try_emplace(id);
    if (!inserted) out.add(std::move(slot->second));
    slot->second = std::move(share);
  };
  // The track's own id keeps the cell too, for a bus its clips play through.
  if (const std::uint64_t home = strip_home(node); home != node) store(home, cell);
  store(node, std::move(cell));
  return out;
}

Leftovers Mixer::remove_meter(std::uint64_t node) {
  Leftovers out;
  const auto take = [&](std::uint64_t id) {
    if (const auto found = meters_.find(id); found != meters_.end()) {
      out.add(std::move(found->second));
      meters_.erase(found);
    }
  };
  take(node);
  if (const std::uint64_t home = strip_home(node); home != node) take(home);
  return out;
}

Leftovers Mixer::set_master_meter(SharedMeterCell cell) {
  Leftovers out;
  if (master_meter_) out.add(std::move(master_meter_));
  master_meter_ = std::move(cell);
  return out;
}

std::optional<std::span<float>> Mixer::output_bus_buffer(std::size_t index, std::size_t length) {
  if (index >= graph_tables_->output_buffers.size()) return std::nullopt;
  auto& buffer = graph_tables_->output_buffers[index];
  return std::span<float>(buffer).first(std::min(length, buffer.size()));
}

}  // namespace daw::mixer
