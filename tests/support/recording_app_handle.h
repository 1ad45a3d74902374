#pragma once

// An application handle for tests, with no window: it records the events that bodies emit,
// captures the log lines written while it lives, gives each test its own temporary data,
// resource and local folders, runs main-thread work on a thread of its own and owns the
// managed state registry and the async runtime.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/log.h"
#include "korvanel/interface/dispatch/app_handle.h"
#include "korvanel/interface/dispatch/async_runtime.h"
#include "korvanel/interface/dispatch/state_registry.h"
#include "korvanel/interface/dispatch/thread_pool.h"
#include "recording_emitter.h"

namespace korvanel::testing {

class RecordingAppHandle final : public interface::dispatch::AppHandle {
 public:
  RecordingAppHandle();
  ~RecordingAppHandle() override;

  daw::Status emit(std::string_view name, std::string_view payload_json) override;
  daw::Result<std::filesystem::path> app_data_dir() const override;
  daw::Result<std::filesystem::path> resource_dir() const override;
  daw::Result<std::filesystem::path> local_data_dir() const override;
  bool is_main_thread() const override;
  daw::Status run_on_main_thread(interface::dispatch::UniqueFunction<void()> job) override;
  std::vector<std::string> window_labels() const override { return {"main"}; }
  const interface::dispatch::StateRegistry& states() const override { return registry_; }
  interface::dispatch::AsyncRuntime& async_runtime() override {
    return runtime_;
  }

  interface::dispatch::StateRegistry& registry() {
    return registry_;
  }
  std::vector<RecordedEvent> events() const;
  std::vector<std::string> log_lines() const { return log_.lines(); }
  // The temporary folder that holds "data", "resources" and "local"; removed at the end.
  const std::filesystem::path& root() const { return root_; }
  // Makes app_data_dir() fail with `error` (an unresolvable folder), or succeed again.
  void fail_app_data_dir(std::string error) { app_data_error_ = std::move(error); }
  // Makes app_data_dir() answer `folder` (kept after the handle), for tests whose processes
  // share one data folder.
  void use_app_data_dir(std::filesystem::path folder) { app_data_dir_ = std::move(folder); }

 private:
  std::filesystem::path root_;
  std::string app_data_error_;
  std::filesystem::path app_data_dir_;  // empty: root_ / "data"
  daw::LogCapture log_;
  mutable std::mutex events_mutex_;
  std::vector<RecordedEvent> events_;
  interface::dispatch::StateRegistry registry_;
  interface::dispatch::ThreadPool main_thread_ {
    "kvl-main", 1
  };
  // Last, so that it goes first: its destructor waits for the tasks still running.
  interface::dispatch::AsyncRuntime runtime_ {
    2, 4
  };
};

}  // namespace korvanel::testing
