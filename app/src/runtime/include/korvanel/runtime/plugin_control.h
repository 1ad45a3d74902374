#pragma once

// The channel between the plug-in control worker and the audio callback: a ring of eight
// commands (lend an instance, give one back) towards the callback and a ring of eight
// answers back. Instances travel by value, so each has exactly one owner at any time. The
// callback's half never blocks or allocates: an answer that finds the ring full is held and
// delivered first at the next callback.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "daw/core/spsc_ring.h"
#include "daw/engine/control_target.h"
#include "daw/engine/plugin_slot.h"

namespace korvanel::runtime {

inline constexpr std::size_t kControlRingSlots = 8;

// One instance slot of the audio thread's engine state.
using daw::engine::ControlTarget;

enum class ControlRejectReason : std::uint8_t {
  kRevisionChanged = 0,
  kTargetNotFound = 1,
  kTargetBusy = 2,
  kTransactionStale = 3,
  kFlushFailed = 4,
};

// The text the worker reports for a refusal.
std::string_view control_reject_text(ControlRejectReason reason) noexcept;

struct ControlCommand {
  // Lend the target's instance to the worker.
  struct Detach {
    std::uint64_t transaction = 0;
    std::uint64_t revision = 0;
    ControlTarget target;
  };
  // Put a lent instance back.
  struct Restore {
    daw::engine::PluginInstancePtr instance;
    std::uint64_t transaction = 0;
    std::uint64_t revision = 0;
    ControlTarget target;
  };

  std::variant<Detach, Restore> body;
};

struct ControlResponse {
  struct Detached {
    daw::engine::PluginInstancePtr instance;
    std::uint64_t transaction = 0;
    std::uint64_t revision = 0;
    ControlTarget target;
  };
  struct Restored {
    std::uint64_t transaction = 0;
    std::uint64_t revision = 0;
    ControlTarget target;
  };
  // A refused Restore carries the instance back; a refused Detach carries none.
  struct Rejected {
    ControlRejectReason reason = ControlRejectReason::kTargetNotFound;
    daw::engine::PluginInstancePtr instance;
    std::uint64_t transaction = 0;
    std::uint64_t revision = 0;
    ControlTarget target;
  };

  std::variant<Detached, Restored, Rejected> body;
};

using ControlCommandRing = daw::SpscRing<ControlCommand>;
using ControlResponseRing = daw::SpscRing<ControlResponse>;

// The audio callback's half. Per callback: `retry_held_response` first; while an answer is
// still held nothing else is taken; each command gets exactly one `push_response`.
class AudioControlEndpoint {
 public:
  AudioControlEndpoint() = default;
  AudioControlEndpoint(ControlCommandRing::Consumer commands,
                       ControlResponseRing::Producer responses)
      : commands_(std::move(commands)), responses_(std::move(responses)) {}

  // Pushes the held answer, if any; it stays held while the ring is still full.
  void retry_held_response() noexcept;
  bool holds_response() const noexcept { return held_.has_value(); }
  std::optional<ControlCommand> pop_command() noexcept;
  // Pushes, or holds the answer when the ring is full (nothing is held when this is called).
  void push_response(ControlResponse response) noexcept;

  // A lend kept for the next callback.
  std::optional<ControlCommand::Detach>& parked() noexcept { return parked_; }
  explicit operator bool() const noexcept { return static_cast<bool>(commands_); }

 private:
  std::optional<ControlResponse> held_;
  std::optional<ControlCommand::Detach> parked_;
  ControlCommandRing::Consumer commands_;
  ControlResponseRing::Producer responses_;
};

// The worker's ends of the two rings.
struct ControlWorkerEnds {
  ControlCommandRing::Producer commands;
  ControlResponseRing::Consumer responses;
};

// Both rings, split between the callback's endpoint and the worker.
std::pair<AudioControlEndpoint, ControlWorkerEnds> make_plugin_control_channel();

}  // namespace korvanel::runtime
