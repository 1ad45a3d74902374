#pragma once

// A scan against real bundles copied into a temporary root, with the cache in a temporary
// application folder, probed by this test executable as its own child.

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvanel/infra/plugin/pending_file.h"
#include "korvanel/infra/plugin/scan_events.h"
#include "korvanel/infra/plugin/scan_run.h"
#include "scratch_dir.h"

namespace korvanel::infra::plugin::testing {

namespace fs = std::filesystem;

inline fs::path test_bundle(const std::string& name) {
  return fs::path(KORVANEL_TEST_VST3_DIR) / (name + ".vst3");
}

// The process groups of the children started, from any thread.
class ChildLog {
 public:
  void started(int pid) {
    std::lock_guard lock(mutex_);
    pids_.push_back(pid);
  }
  // The probe children of a run: all but its discovery child.
  std::size_t probes() const {
    std::lock_guard lock(mutex_);
    return pids_.empty() ? 0 : pids_.size() - 1;
  }
  // Whether every group started is gone.
  bool all_gone() const {
    std::lock_guard lock(mutex_);
    for (const int pid : pids_) {
      if (::kill(-pid, 0) == 0 || errno != ESRCH) return false;
    }
    return true;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    pids_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> pids_;
};

class ScanFixture {
 public:
  ScanFixture() { fs::create_directories(app_.path() / "data"); }

  // Copies our test bundles into the root.
  void add_bundles(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      fs::copy(test_bundle(name), root() / (name + ".vst3"), fs::copy_options::recursive);
    }
  }

  fs::path root() const { return roots_.path(); }
  fs::path cache_path() const { return app_.path() / "data" / "plugin_cache.json"; }
  fs::path pending_path() const { return app_.path() / "data" / std::string(kPendingFileName); }
  fs::path bundle(const std::string& name) const { return root() / (name + ".vst3"); }

  ScanRunRequest request(unsigned parallel = 1) {
    ScanRunRequest out;
    out.cache_path = cache_path();
    out.extra_dirs = {root()};
    out.parallel_probes = parallel;
    out.probe_options.time_limit = std::chrono::seconds(30);
    out.probe_options.on_started = [log = children](int pid) { log->started(pid); };
    return out;
  }

  // One run on this thread, outside any service run.
  daw::Expected<ScanRunOutput, PluginScanError> run(const ScanRunRequest& request,
                                                    const std::atomic<bool>* cancel = nullptr) {
    static const std::atomic<bool> never{false};
    ScanProgressReporter reporter(service_, sink, 0, 0);
    return run_plugin_scan(request, cancel ? *cancel : never, reporter, environment());
  }

  // A run whose output is committed as the service would.
  ScanRunOutput run_and_commit(const ScanRunRequest& request) {
    auto output = run(request);
    EXPECT_TRUE(output) << (output ? "" : output.error().to_string());
    if (!output) return {};
    EXPECT_TRUE(output->payload.save(cache_path()));
    return std::move(*output);
  }

  static ScanRootsEnvironment environment() { return {}; }

  std::shared_ptr<ChildLog> children = std::make_shared<ChildLog>();
  std::shared_ptr<RecordingScanEventSink> sink = std::make_shared<RecordingScanEventSink>();

 private:
  korvanel::testing::ScratchDir app_{"scan-app"};
  korvanel::testing::ScratchDir roots_{"scan-root"};
  std::shared_ptr<PluginScanService> service_ = PluginScanService::create();
};

inline std::vector<std::string> reasons(const ScanRunOutput& output) {
  std::vector<std::string> out;
  for (const auto& item : output.failed)
    out.push_back(item.path.filename().string() + ": " + item.reason);
  return out;
}

}  // namespace korvanel::infra::plugin::testing
