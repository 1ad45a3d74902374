#pragma once

// The creation tests' rig with the retire queue managed as the set-up manages it and the
// engine thread's hand-back played between periods: instances made by plugin_instance_create
// are taken away again through the whole command table, and released on the test's thread
// (the main thread) as they are in the program.
//
//   RetiringRig rig;
//   rig.create_synth("t1", "lead");
//   auto answer = rig.run("plugin_instance_remove", R"({"instanceId":"lead"})");

#include <glib.h>

#include <chrono>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "creation_rig.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/plugin_retire_queue.h"
#include "test_time_scale.h"

namespace korvanel::testing {

class RetiringRig : public CreationRig {
 public:
  explicit RetiringRig(std::uint32_t period = 256, std::vector<std::uint32_t> rates = {},
                       std::optional<infra::plugin::PluginWindowApp> window_app = std::nullopt)
      : CreationRig(period, std::move(rates), std::move(window_app)) {
    retire = harness.manage(runtime::PluginRetireQueue::create(main_thread));
    audio->set_plugin_retire_queue(retire);
  }
  ~RetiringRig() {
    stop_engine();
    main_loop_turn();
  }

  static void main_loop_turn() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // A period, the engine thread's hand-back to the retire queue, the main loop.
  void turn() {
    play(1);
    hand_back();
  }
  // The engine thread's hand-back to the retire queue, the main loop.
  void hand_back() {
    std::vector<runtime::ReclaimItem> items;
    if (auto slot = audio->runtime_slot().lock(); slot && **slot) {
      items = (**slot)->drain_reclaim_ring();
    }
    runtime::route_reclaimed(std::move(items), retire.get());
    main_loop_turn();
  }
  // A command answered while periods run and the main loop turns; a few turns after it.
  CallAnswer run(std::string_view name, const std::string& arguments) {
    return finish(harness.start(name, arguments));
  }
  // The command may restart the engine or drop the runtime, so neither the turns while it
  // runs nor those after it wait for a period on a stream that has closed.
  CallAnswer finish(CommandHarness::Pending pending) {
    const auto until = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(20));
    while (!pending.answered() && std::chrono::steady_clock::now() < until) {
      turn_while_waiting();
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    CallAnswer answer = pending.wait();
    for (int i = 0; i < 6; ++i) turn_while_waiting();
    return answer;
  }
  void turn_while_waiting() {
    play_while_waiting();
    hand_back();
  }

  std::shared_ptr<runtime::PluginRetireQueue> retire;
};

}  // namespace korvanel::testing
