/*
 * Stands in for the application handle in benchmarks: events are accepted and dropped, there are
 * no windows, and every folder lookup or main-thread request fails. It holds a state registry
 * filled through manage and an async runtime sized by the constructor, which a dispatcher reaches
 * through states() and async_runtime().
 */
#pragma once

// The application handle of the command benchmarks: no window, no folders, no main thread,
// events dropped; it owns the managed states and an async runtime of the given size.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvanel/interface/dispatch/app_handle.h"
#include "korvanel/interface/dispatch/async_runtime.h"
#include "korvanel/interface/dispatch/state_registry.h"

namespace korvanel::bench {

class BenchApp final : public interface::dispatch::AppHandle {
 public:
  // The two counts go straight to the runtime; the defaults give one thread of each kind.
  explicit BenchApp(std::size_t task_threads = 1, std::size_t blocking_threads = 1)
      : runtime_(task_threads, blocking_threads) {}

  template <typename T>
  void manage(std::shared_ptr<T> state) {
    states_.manage(std::move(state));
  }

  // Reports success without delivering anything, so commands that emit still complete.
  daw::Status emit(std::string_view, std::string_view) override { return {}; }
  daw::Result<std::filesystem::path> app_data_dir() const override { return daw::fail("none"); }
  daw::Result<std::filesystem::path> resource_dir() const override { return daw::fail("none"); }
  daw::Result<std::filesystem::path> local_data_dir() const override { return daw::fail("none"); }
  bool is_main_thread() const override { return false; }
  // With is_main_thread false and this call failing, code that needs the main thread gets an error
  // here instead of waiting for a thread that does not exist.
  daw::Status run_on_main_thread(interface::dispatch::UniqueFunction<void()>) override {
    return daw::fail("no main thread");
  }
  std::vector<std::string> window_labels() const override { return {}; }
  const interface::dispatch::StateRegistry& states() const override { return states_; }
  interface::dispatch::AsyncRuntime& async_runtime() override { return runtime_; }

 private:
  // Filled only through manage.
  interface::dispatch::StateRegistry states_;
  interface::dispatch::AsyncRuntime runtime_;
};

}  // namespace korvanel::bench
