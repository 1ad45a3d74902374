#pragma once

// Plug-in bypass switches that automation handed out for a later frame, and the render plan
// that moves delay compensation with them. A bypass takes effect at the start of the block
// that holds its frame (a chain switches whole blocks), and a plan handed out with it is
// installed then, so that compensation moves with the switch as it does for the bypass
// command. Fixed room, made off the audio thread; nothing here allocates or frees.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "daw/audio_graph/render_plan.h"
#include "korvanel/runtime/audio_command.h"

namespace korvanel::runtime {

struct AudioThreadState;
enum class PluginTarget : std::uint8_t;  // plugin_chain_kinds.h

// Sets a plug-in's bypass: the instrument, a MIDI processor slot of an instrument node, or an
// effect slot of a node's chain (the master's and the buses' included).
void set_plugin_bypassed(AudioThreadState& state, std::optional<PluginTarget> target,
                         std::uint8_t slot, NodeId node, bool bypassed) noexcept;

class WaitingBypasses {
 public:
  static constexpr std::size_t kCapacity = 64;

  struct Switch {
    std::optional<PluginTarget> target;  // none: names no chain
    std::uint8_t slot = 0;
    NodeId node = 0;
    bool bypassed = false;
    bool lands_plan = false;  // the waiting plan is installed with it
    std::uint32_t frame = 0;  // from the next block's start
  };

  // Keeps the switch for its frame (after `frame` is 0 it is the caller's to apply now). A
  // store that is full first drops the same plug-in's waiting switches, so that none lands
  // after it; false when there is still no room (apply it now: nothing older waits for it).
  bool wait(const Switch& change) noexcept;
  // Drops the plug-in's waiting switches (a value for now supersedes them); whether one of
  // them was to bring the plan, which then is the caller's to install or hand back.
  bool drop(std::optional<PluginTarget> target, std::uint8_t slot, NodeId node) noexcept;
  // The plan to install with the switch marked `lands_plan`; a plan still waiting from an
  // earlier switch comes back to be installed now.
  [[nodiscard]] std::unique_ptr<daw::audio_graph::RenderPlan> park_plan(
      std::unique_ptr<daw::audio_graph::RenderPlan> plan) noexcept;

  bool empty() const noexcept { return count_ == 0 && !plan_; }
  std::size_t size() const noexcept { return count_; }
  const Switch& operator[](std::size_t index) const noexcept { return switches_[index]; }

  // The switches due in a block of `frames` frames, in frame order, each once; the rest come
  // that much nearer. `apply` receives each due switch.
  template <typename Apply>
  void land(std::size_t frames, Apply&& apply) noexcept {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      Switch change = switches_[i];
      if (change.frame >= frames) {
        change.frame -= static_cast<std::uint32_t>(frames);
        switches_[kept++] = change;
      } else {
        apply(change);
      }
    }
    count_ = kept;
  }
  // Every waiting switch now, in frame order (the stretch they were handed out for ended).
  template <typename Apply>
  void land_all(Apply&& apply) noexcept {
    for (std::size_t i = 0; i < count_; ++i) apply(switches_[i]);
    count_ = 0;
  }
  std::unique_ptr<daw::audio_graph::RenderPlan> take_plan() noexcept { return std::move(plan_); }
  // Drops every switch and hands the plan back, unused (the mixer they were for is replaced).
  [[nodiscard]] std::unique_ptr<daw::audio_graph::RenderPlan> forget() noexcept {
    count_ = 0;
    plan_due = false;
    return std::move(plan_);
  }
  bool has_plan() const noexcept { return plan_ != nullptr; }

  // The switch that brings the plan has landed; the plan is installed as soon as the
  // callback has room to hand the displaced one back.
  bool plan_due = false;

 private:
  std::array<Switch, kCapacity> switches_{};
  std::size_t count_ = 0;  // in frame order
  std::unique_ptr<daw::audio_graph::RenderPlan> plan_;
};

// Lands the switches due in the next block of `frames` frames, or with `all` every one
// waiting, and installs the plan when its switch has landed.
void land_waiting_bypasses(AudioThreadState& state, std::size_t frames, bool all) noexcept;

}  // namespace korvanel::runtime
