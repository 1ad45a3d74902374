// The strips a mixer hands to the one built to replace it (an engine restart), so that no
// track or bus changes its level when the mixer under it does.

#include "daw/mixer/mixer.h"

namespace daw::mixer {
namespace {

bool holds_values(const StripState& strip, bool soloed) {
  return strip.volume != 1.0f || strip.trim != 1.0f || strip.pan != 0.0f || strip.muted || soloed ||
         !strip.fresh_pan();
}

}  // namespace

CarriedStrips Mixer::carried_strips() const {
  CarriedStrips carried;
  const auto keep = [&](std::uint64_t id, const StripState& strip) {
    const bool soloed = strip.soloed && strip.solo_stamp == solo_generation_;
    const SendList* sends = sends_of(id);
    const auto output = node_outputs_.find(id);
    if (!holds_values(strip, soloed) && sends == nullptr && output == node_outputs_.end()) return;
    StripRecord record{id, strip, std::nullopt, std::nullopt};
    record.strip.soloed = soloed;
    if (sends != nullptr) record.sends = *sends;
    if (output != node_outputs_.end()) record.output = output->second;
    carried.records.push_back(std::move(record));
  };
  // A node linked to a track keeps only running gains: its strip is its track's record.
  for (const auto& [id, strip] : node_strips_) {
    if (strip_home(id) == id) keep(id, strip);
  }
  for (std::uint8_t i = 0; i < kBusSlots; ++i) {
    keep(audio_graph::return_bus_node_id(i), return_strips_[i]);
    keep(audio_graph::folder_bus_node_id(i), folder_strips_[i]);
  }
  keep(audio_graph::kMasterNodeId, master_strip_);
  carried.folder_routes = bus_routes_;
  return carried;
}

void Mixer::carry_strips(const CarriedStrips& carried) {
  for (const StripRecord& record : carried.records) {
    StripState* strip = nullptr;
    if (audio_graph::is_fixed_node_id(record.id)) {
      strip = strip_mut(record.id);
    } else {
      strip = &node_strips_[record.id];
    }
    if (strip == nullptr) continue;
    StripState carried_strip = record.strip;
    carried_strip.solo_stamp = solo_generation_;
    carried_strip.plan_identity = 0;
    carried_strip.initialised = false;  // seeded at its targets by its first block
    *strip = carried_strip;
    if (record.sends) {
      sends_.insert_or_assign(record.id, *record.sends);
    } else {
      sends_.erase(record.id);
    }
    if (record.output) {
      node_outputs_.insert_or_assign(record.id, *record.output);
    } else {
      node_outputs_.erase(record.id);
    }
  }
  bus_routes_ = carried.folder_routes;
  recompute_folder_order();
  recompute_any_solo();
  plan_dirty_ = true;
}

}  // namespace daw::mixer
