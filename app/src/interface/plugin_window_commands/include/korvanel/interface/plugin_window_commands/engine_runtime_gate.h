#pragma once

// The project runtime gate of the running program: the audio engine state's runtime
// transition lock, tried shared. An exclusive holder (the reset before a project load, the
// engine configuration) counts itself while it waits, so that an editor does not slip in
// ahead of it.

#include "korvanel/interface/plugin_window_commands/project_runtime_gate.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::interface::plugin_window_commands {

class EngineRuntimeGate final : public ProjectRuntimeGate {
 public:
  explicit EngineRuntimeGate(runtime::AudioEngineState& audio) : audio_(audio) {}
  bool try_enter_shared() override {
    if (audio_.exclusive_operation_requests().load() > 0) return false;
    return audio_.operation_lock().try_lock_shared();
  }
  void leave_shared() override { audio_.operation_lock().unlock_shared(); }

 private:
  runtime::AudioEngineState& audio_;
};

}  // namespace korvanel::interface::plugin_window_commands
