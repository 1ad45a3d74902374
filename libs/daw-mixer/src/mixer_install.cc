// Render-plan and tap-layout installs, and the offline preparation of a plan from the mixer's
// own configuration.

#include <algorithm>

#include "daw/core/saturating.h"
#include "daw/core/thread_role.h"
#include "daw/mixer/mixer.h"

namespace daw::mixer {

std::unique_ptr<TapLayout> Mixer::install_tap_layout(std::unique_ptr<TapLayout> layout) noexcept {
  if (tap_bank_.install(*layout)) return layout;  // does not fit: the installed one stays
  std::swap(tap_layout_, layout);
  plan_dirty_ = true;
  return layout;
}

std::optional<DelayLine> Mixer::take_delay_line(std::vector<DelayLine>& pool) {
  if (pool.empty()) {
    // Built here only off the audio thread (the offline mixer, a mixer being set up). On it a
    // plan whose lines did not come leaves those paths as they are until a plan brings them:
    // a line is 96,000 floats.
    if (on_audio_thread()) return std::nullopt;
    return DelayLine{};
  }
  DelayLine line = std::move(pool.back());
  pool.pop_back();
  return line;
}

Leftovers Mixer::install_render_plan(std::unique_ptr<audio_graph::RenderPlan> plan,
                                     std::vector<DelayLine> delay_lines) {
  Leftovers out = install_render_plan_from(std::move(plan), delay_lines);
  // Unused lines come back while there is room; the rest go with the vector (this form never
  // runs on the audio thread).
  for (auto& line : delay_lines) {
    if (out.full()) break;
    out.add(std::move(line));
  }
  return out;
}

void Mixer::adopt_delay_lines(const audio_graph::RenderPlan& plan,
                              std::vector<DelayLine>& delay_lines) {
  // A plan that needs compensation brings the lines of the nodes that have none yet; only
  // a mixer off the audio thread, which is passed none, builds them here.
  if (plan.max_latency() != 0) {
    for (const auto& [node, source] : sources_) {
      if (node_delay_lines_.contains(node)) continue;
      if (auto line = take_delay_line(delay_lines)) {
        node_delay_lines_.try_emplace(node, std::move(*line));
      }
    }
  }
  if (plan.max_return_latency() != 0 && !master_delay_line_) {
    for (auto& line : return_delay_lines_) {
      if (!line) line = take_delay_line(delay_lines);
    }
    master_delay_line_ = take_delay_line(delay_lines);
  }
}

Leftovers Mixer::install_render_plan_from(std::unique_ptr<audio_graph::RenderPlan> plan,
                                          std::vector<DelayLine>& delay_lines) {
  Leftovers out;
  adopt_delay_lines(*plan, delay_lines);
  if (!installed_plan_) fatal("Mixer always owns one installed render plan");
  if (plan->generation() != 0 && plan->generation() != installed_plan_->generation()) {
    // Solos written before this plan stop counting until they are written again.
    solo_generation_ = solo_generation_ == UINT32_MAX ? 1 : solo_generation_ + 1;
    any_solo_ = false;
  }
  std::swap(installed_plan_, plan);
  out.add(std::move(plan));
  return out;
}

void Mixer::compute_offline_latencies() {
  const auto effect_latency = [this](std::uint64_t node) -> std::uint32_t {
    const auto chain = effect_processors_.find(node);
    return chain == effect_processors_.end() ? 0 : chain->second->latency_samples();
  };
  for (const std::uint64_t node : node_order_) {
    std::uint32_t upstream = sources_.at(node)->latency_frames();
    upstream = saturating_add(upstream, effect_latency(node));
    // A node linked to a track plays through the track's own chain too.
    if (const std::uint64_t home = strip_home(node); home != node) {
      upstream = saturating_add(upstream, effect_latency(home));
    }
    const NodeRecord* record = node_route(node);
    if (record == nullptr) record = node_input(node);
    if (record != nullptr && record->names_output()) {
      if (const auto found = resolve_source_key(*record->key); found.found) {
        upstream = saturating_add(upstream, node_latency(found.node).value_or(0));
      }
    }
    node_latencies_.insert_or_assign(node, upstream);
  }
}

void Mixer::prepare_render_plan() {
  if (!order_dirty_ && !plan_dirty_) return;
  if (order_dirty_) {
    node_list_.clear();
    for (const auto& [node, source] : sources_) node_list_.push_back(node);
    order_nodes_by_dependency(node_list_, node_order_);
    order_dirty_ = false;
  }
  compute_offline_latencies();

  for (std::uint8_t slot = 0; slot < kBusSlots; ++slot) {
    folder_latencies_[slot] = folder_effects_[slot]->latency_samples();
  }
  std::uint32_t largest_path = max_folder_latency_;
  for (const std::uint64_t node : node_order_) {
    std::uint32_t path = 0;
    const std::string* key = key_of(node);
    const bool routed_out = graph_tables_->track_nodes.contains(node) ||
                            (key != nullptr && graph_tables_->track_names.contains(*key));
    if (!routed_out) {
      if (const auto folder = node_output(node)) {
        std::uint8_t slot = *folder;
        path = folder_latencies_[slot];
        for (std::size_t hops = 0; hops < kBusSlots && bus_routes_[slot].enabled; ++hops) {
          slot = bus_routes_[slot].target;
          if (slot >= kBusSlots) break;
          path = saturating_add(path, folder_latencies_[slot]);
        }
      }
    }
    output_latencies_.insert_or_assign(node, path);
    largest_path = std::max(largest_path, saturating_add(node_latency(node).value_or(0), path));
  }
  std::uint32_t largest_return = 0;
  for (std::uint8_t i = 0; i < kBusSlots; ++i) {
    return_latencies_[i] = return_effects_[i]->latency_samples();
    largest_return = std::max(largest_return, return_latencies_[i]);
  }
  if (largest_path != 0) ensure_node_delay_lines();
  if (largest_return != 0) ensure_fixed_delay_lines();

  plan_dirty_ = false;
  auto plan = std::make_unique<audio_graph::RenderPlan>(
      audio_graph::RenderPlan::build(from_mixer_config(*this)));
  Leftovers replaced = install_render_plan(std::move(plan));
}

}  // namespace daw::mixer
