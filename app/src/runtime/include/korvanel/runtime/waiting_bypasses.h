#pragma once

// Plug-in bypass switches that automation handed out for a later frame. A bypass takes effect
// at the start of the block that holds its frame (a chain switches whole blocks). Automation
// sets only what an effect slot plays, never what delay compensation counts, so a switch
// brings no plan. Fixed room, made off the audio thread; nothing here allocates or frees.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "korvanel/runtime/audio_command.h"

namespace korvanel::runtime {

struct AudioThreadState;
enum class PluginTarget : std::uint8_t;  // plugin_chain_kinds.h

// Which of an effect slot's bypasses a switch sets (daw::engine::EffectProcessor): the page's
// command sets the counted one, and with it the playing one; automation only the playing one.
// The instrument and its MIDI processors have one bypass, which either sets.
enum class BypassScope : std::uint8_t { kCounted, kPlaying };

// Sets a plug-in's bypass: the instrument, a MIDI processor slot of an instrument node, or an
// effect slot of a node's chain (the master's and the buses' included).
void set_plugin_bypassed(AudioThreadState& state, std::optional<PluginTarget> target,
                         std::uint8_t slot, NodeId node, bool bypassed, BypassScope scope) noexcept;

class WaitingBypasses {
 public:
  static constexpr std::size_t kCapacity = 64;

  struct Switch {
    std::optional<PluginTarget> target;  // none: names no chain
    std::uint8_t slot = 0;
    NodeId node = 0;
    bool bypassed = false;
    std::uint32_t frame = 0;  // from the next block's start
  };

  // Keeps the switch for its frame (after `frame` is 0 it is the caller's to apply now). A
  // store that is full first drops the same plug-in's waiting switches, so that none lands
  // after it; false when there is still no room (apply it now: nothing older waits for it).
  bool wait(const Switch& change) noexcept;
  // Drops the plug-in's waiting switches (a value for now supersedes them).
  void drop(std::optional<PluginTarget> target, std::uint8_t slot, NodeId node) noexcept;
  // Drops every waiting switch (the stretch they were handed out for ended, or the mixer they
  // were for is replaced).
  void clear() noexcept { count_ = 0; }

  bool empty() const noexcept { return count_ == 0; }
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

 private:
  std::array<Switch, kCapacity> switches_{};
  std::size_t count_ = 0;  // in frame order
};

// Lands the switches due in the next block of `frames` frames.
void land_waiting_bypasses(AudioThreadState& state, std::size_t frames) noexcept;

}  // namespace korvanel::runtime
