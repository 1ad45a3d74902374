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
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "creation_rig.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/plugin_retire_queue.h"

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
  CallAnswer finish(CommandHarness::Pending pending) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pending.answered() && std::chrono::steady_clock::now() < until) {
      turn();
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    CallAnswer answer = pending.wait();
    for (int i = 0; i < 6; ++i) turn();
    return answer;
  }

  std::shared_ptr<runtime::PluginRetireQueue> retire;
};

// The test plug-ins' journal ("<tid> <bundle>:<call>" lines, KORVANEL_TEST_PLUGIN_JOURNAL).
class PluginJournal {
 public:
  explicit PluginJournal(std::filesystem::path file) : file_(std::move(file)) {}

  std::vector<std::string> lines() const {
    std::ifstream in(file_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::size_t size() const { return lines().size(); }
  // The lines from `from` on that contain `call`, and how many of them ran on this thread.
  std::pair<std::size_t, std::size_t> calls(std::size_t from, std::string_view call) const {
    const std::string here = std::to_string(gettid()) + " ";
    std::size_t count = 0, on_this_thread = 0;
    const std::vector<std::string> all = lines();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].find(call) == std::string::npos) continue;
      ++count;
      if (all[i].starts_with(here)) ++on_this_thread;
    }
    return {count, on_this_thread};
  }
  // Where the first line from `from` on that contains `call` is; lines().size() if none.
  std::size_t first(std::size_t from, std::string_view call) const {
    const std::vector<std::string> all = lines();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].find(call) != std::string::npos) return i;
    }
    return all.size();
  }

 private:
  std::filesystem::path file_;
};

}  // namespace korvanel::testing
