/*
 * Gives reject reasons their message text and implements the audio side of the plug-in control
 * channel. Commands are popped and responses pushed without blocking, and a response the full ring
 * refuses is held for a later retry.
 */
#include "korvanel/runtime/plugin_control.h"

namespace korvanel::runtime {

std::string_view control_reject_text(ControlRejectReason reason) noexcept {
  switch (reason) {
    case ControlRejectReason::kRevisionChanged:
      return "plugin target project revision changed during state transaction";
    case ControlRejectReason::kTargetNotFound:
      return "plugin control target not found";
    case ControlRejectReason::kTargetBusy:
      return "plugin control target is busy";
    case ControlRejectReason::kTransactionStale:
      return "plugin control transaction became stale";
    case ControlRejectReason::kFlushFailed:
      return "plugin parameter flush failed before state capture";
  }
  // A value outside the listed reasons reads as target not found.
  return "plugin control target not found";
}

void AudioControlEndpoint::retry_held_response() noexcept {
  if (!held_) return;
  // push hands back the response it refuses; if the ring is still full, the response stays held.
  if (auto refused = responses_.push(std::move(*held_))) {
    held_.emplace(std::move(*refused));
    return;
  }
  held_.reset();
}

std::optional<ControlCommand> AudioControlEndpoint::pop_command() noexcept {
  // An endpoint without a command ring yields no commands.
  if (!commands_) return std::nullopt;
  return commands_.pop();
}

void AudioControlEndpoint::push_response(ControlResponse response) noexcept {
  if (!responses_) return;
  if (auto refused = responses_.push(std::move(response))) held_.emplace(std::move(*refused));
}

std::pair<AudioControlEndpoint, ControlWorkerEnds> make_plugin_control_channel() {
  // Both rings get kControlRingSlots slots; the audio side keeps the command receiver and the
  // response sender.
  auto [command_tx, command_rx] = ControlCommandRing::create(kControlRingSlots);
  auto [response_tx, response_rx] = ControlResponseRing::create(kControlRingSlots);
  return {AudioControlEndpoint(std::move(command_rx), std::move(response_tx)),
          ControlWorkerEnds{std::move(command_tx), std::move(response_rx)}};
}

}  // namespace korvanel::runtime
