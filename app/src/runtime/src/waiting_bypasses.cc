#include "korvanel/runtime/waiting_bypasses.h"

#include <algorithm>

#include "korvanel/runtime/audio_thread.h"
#include "korvanel/runtime/plugin_chain_kinds.h"
#include "reclaim_path.h"

namespace korvanel::runtime {

void set_plugin_bypassed(AudioThreadState& state, std::optional<PluginTarget> target,
                         std::uint8_t slot, NodeId node, bool bypassed) noexcept {
  if (target == PluginTarget::kInstrument || target == PluginTarget::kMidiProcessor) {
    daw::engine::PluginInstrumentNode* instrument = state.listed_instrument(node);
    if (instrument == nullptr) return;
    if (target == PluginTarget::kInstrument) {
      instrument->set_instrument_bypassed(bypassed);
    } else {
      instrument->set_midi_processor_bypassed(slot, bypassed);
    }
  } else if (target == PluginTarget::kEffect) {
    if (auto* effects = node_effect_processor(state.mixer, node)) {
      effects->set_slot_bypassed(slot, bypassed);
    }
  }
}

bool WaitingBypasses::wait(const Switch& change) noexcept {
  const auto same_plugin = [&](const Switch& other) {
    return other.target == change.target && other.slot == change.slot && other.node == change.node;
  };
  Switch kept = change;
  if (count_ == kCapacity) {
    const auto first = switches_.begin();
    const auto end = first + static_cast<std::ptrdiff_t>(count_);
    // A dropped switch that would have brought the plan hands it to this one.
    kept.lands_plan = kept.lands_plan || std::any_of(first, end, [&](const Switch& other) {
                        return same_plugin(other) && other.lands_plan;
                      });
    count_ = static_cast<std::size_t>(std::remove_if(first, end, same_plugin) - first);
    if (count_ == kCapacity) return false;
  }
  // Kept in frame order, stable for equal frames.
  std::size_t at = count_;
  while (at > 0 && switches_[at - 1].frame > kept.frame) {
    switches_[at] = switches_[at - 1];
    --at;
  }
  switches_[at] = kept;
  ++count_;
  return true;
}

bool WaitingBypasses::drop(std::optional<PluginTarget> target, std::uint8_t slot,
                           NodeId node) noexcept {
  const auto first = switches_.begin();
  const auto end = first + static_cast<std::ptrdiff_t>(count_);
  bool had_plan = false;
  const auto kept = std::remove_if(first, end, [&](const Switch& other) {
    const bool same = other.target == target && other.slot == slot && other.node == node;
    had_plan = had_plan || (same && other.lands_plan);
    return same;
  });
  count_ = static_cast<std::size_t>(kept - first);
  return had_plan && plan_;
}

std::unique_ptr<daw::audio_graph::RenderPlan> WaitingBypasses::park_plan(
    std::unique_ptr<daw::audio_graph::RenderPlan> plan) noexcept {
  std::swap(plan_, plan);
  return plan;
}

void land_waiting_bypasses(AudioThreadState& state, std::size_t frames, bool all) noexcept {
  WaitingBypasses& waiting = state.waiting_bypasses;
  if (waiting.empty()) return;
  const auto apply = [&](const WaitingBypasses::Switch& change) {
    set_plugin_bypassed(state, change.target, change.slot, change.node, change.bypassed);
    if (change.lands_plan) waiting.plan_due = true;
  };
  if (all) {
    waiting.land_all(apply);
    if (waiting.has_plan()) waiting.plan_due = true;
  } else {
    waiting.land(frames, apply);
  }
  // The plan it displaces goes back through the backlog; without room there this block, the
  // plan lands with the next.
  if (!waiting.plan_due || !waiting.has_plan() || state.backlog.free_slots() == 0) return;
  std::vector<daw::mixer::DelayLine> none;  // the lines came with the command
  detail::reclaim_leftovers(state, state.mixer.install_render_plan_from(waiting.take_plan(), none));
  waiting.plan_due = false;
}

}  // namespace korvanel::runtime
