#pragma once

// The application's plug-in retirement queue over a main thread the test pumps. Given to the
// engine and the audio state as the application gives them its own, it takes what they hand
// back for the main thread (replaced mixers, removed plug-ins), and release() frees that on
// the test's thread. Without a queue the runtime keeps those for the life of the process, and
// a program that repeats its tests runs out of memory.

#include <memory>

#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/engine/engine.h"
#include "korvanel/runtime/plugin_retire_queue.h"
#include "pumped_main_thread.h"

namespace korvanel::runtime::testing {

class PumpedRetirement {
 public:
  void attach(Engine& engine, AudioEngineState& audio) const {
    engine.set_plugin_retire_queue(queue_);
    audio.set_plugin_retire_queue(queue_);
  }
  // Frees on this thread everything handed back so far.
  void release() { main_thread_->pump(); }

 private:
  std::shared_ptr<korvanel::testing::PumpedMainThread> main_thread_ =
      std::make_shared<korvanel::testing::PumpedMainThread>();
  std::shared_ptr<PluginRetireQueue> queue_ = PluginRetireQueue::create(main_thread_);
};

}  // namespace korvanel::runtime::testing
