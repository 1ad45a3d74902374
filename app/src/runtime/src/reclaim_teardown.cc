// Tearing down what the audio callback handed back, step by step: a replaced mixer takes one
// step per instrument node, so the main thread (plugin_retire_queue.h) can release it between
// turns of its loop.

#include <utility>

#include "korvanel/runtime/audio_command.h"

namespace korvanel::runtime {

namespace {

bool mixer_state_step(MixerState& state) {
  if (!state.instrument_nodes.empty()) {
    const NodeId node = state.instrument_nodes.back();
    state.instrument_nodes.pop_back();
    if (daw::MixerSource* source = state.mixer.source_by_node_id(node)) {
      source->teardown();
      // Freed in this step too, so the last step does not free every node at once.
      (void)state.mixer.remove_source(node, false);
    }
    return true;
  }
  if (!state.terminated) {
    state.terminated = true;
    state.mixer.teardown_effects();
    return true;
  }
  return false;
}

}  // namespace

bool ReclaimItem::teardown_step() {
  switch (payload.index()) {
    case kPluginInstance: {
      auto& slot = std::get<kPluginInstance>(payload);
      if (slot.instance) (void)slot.instance->destroy();  // its error text is of no use here
      return false;
    }
    case kBoxedObject:
      if (auto& source = std::get<kBoxedObject>(payload)) source->teardown();
      return false;
    case kMixerState:
      if (auto& state = std::get<kMixerState>(payload)) return mixer_state_step(*state);
      return false;
    case kDetachedNode:
      std::get<kDetachedNode>(payload).teardown();
      return false;
    case kLeftover:
      if (auto* effects = std::get_if<daw::mixer::EffectProcessorPtr>(&std::get<kLeftover>(payload))) {
        if (*effects) (*effects)->teardown();
      } else if (auto* source = std::get_if<SourcePtr>(&std::get<kLeftover>(payload))) {
        if (*source) (*source)->teardown();
      }
      return false;
    default:
      return false;
  }
}

bool ReclaimItem::needs_main_thread() const {
  switch (payload.index()) {
    case kPluginInstance:
    case kMixerState:
    case kDetachedNode:
      return true;
    case kBoxedObject: {
      const auto& source = std::get<kBoxedObject>(payload);
      return source && source->is_instrument_node();
    }
    case kLeftover: {
      const auto& item = std::get<kLeftover>(payload);
      if (std::holds_alternative<daw::mixer::EffectProcessorPtr>(item)) return true;
      const auto* source = std::get_if<SourcePtr>(&item);
      return source != nullptr && *source && (*source)->is_instrument_node();
    }
    default:
      return false;
  }
}

void ReclaimItem::dispose(ReclaimItem item) noexcept {
  try {
    while (item.teardown_step()) {
    }
  } catch (...) {
    // A throwing teardown still lets the item go.
  }
}

}  // namespace korvanel::runtime
