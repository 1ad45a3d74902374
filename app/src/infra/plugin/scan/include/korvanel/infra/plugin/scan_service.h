#pragma once

// The plug-in scan service: owns the scan runs, at most one at a time, each on a thread of
// its own ("kvl-plugin-scan"). The thread runs the runner, reports progress and completion
// through the event sink and hands a successful result to the committer.
//
// Each run has a run id and a generation; its reports are accepted only while it is the
// current run, so a run abandoned by a shutdown that ran out of time can neither move the
// service's state nor raise events afterwards.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/infra/plugin/plugin_scan_error.h"
#include "korvanel/infra/plugin/scan_types.h"

namespace korvanel::infra::plugin {

inline constexpr std::string_view kScanThreadName = "korvanel-plugin-scan";
inline constexpr std::chrono::milliseconds kScanShutdownPoll{5};

enum class ScanServiceState : std::uint8_t { Idle, Running, CancelRequested, ShuttingDown, Closed };

struct PluginScanPhase {
  enum class Kind : std::uint8_t { Discovering, Scanning, Committing };
  Kind kind = Kind::Discovering;
  std::uint32_t completed = 0;  // Scanning only
  std::uint32_t total = 0;      // Scanning only

  static PluginScanPhase discovering() { return {}; }
  static PluginScanPhase scanning(std::uint32_t completed, std::uint32_t total) {
    return {Kind::Scanning, completed, total};
  }
  static PluginScanPhase committing() { return {Kind::Committing, 0, 0}; }

  // "Discovering", "Scanning { completed: 3, total: 10 }", "Committing".
  std::string debug_text() const;
  bool operator==(const PluginScanPhase&) const = default;
};

struct PluginScanStatus {
  std::optional<std::uint64_t> run_id;
  ScanServiceState state = ScanServiceState::Idle;
  PluginScanPhase phase;
  std::uint64_t generation = 0;
  // Running, cancel requested or shutting down.
  bool running = false;
  // The current run's cancel flag; false without a run.
  bool cancel_requested = false;
};

// Everything below is called on the scan thread.
class ScanEventSink {
 public:
  virtual ~ScanEventSink() = default;
  virtual void scan_started(std::uint64_t run_id) = 0;
  virtual void scan_progress(std::uint64_t run_id, const ScanProgress& progress) = 0;
  virtual void scan_failed_item(std::uint64_t run_id, const std::filesystem::path& path,
                                const std::string& reason) = 0;
  virtual void scan_completed(std::uint64_t run_id, std::uint32_t indexed_count,
                              std::uint32_t failed_count, std::chrono::nanoseconds elapsed,
                              const std::optional<std::string>& error) = 0;
};

class ScanCommitter {
 public:
  virtual ~ScanCommitter() = default;
  // Saves the new cache and replaces the list of known plug-ins; the error text on failure.
  virtual daw::Status commit(const PluginCacheFile& payload,
                             const std::vector<daw::plugin::PluginInfo>& plugins) = 0;
};

class PluginScanService;

class ScanProgressReporter {
 public:
  ScanProgressReporter(std::shared_ptr<PluginScanService> service,
                       std::shared_ptr<ScanEventSink> sink, std::uint64_t run_id,
                       std::uint64_t generation)
      : service_(std::move(service)),
        sink_(std::move(sink)),
        run_id_(run_id),
        generation_(generation) {}

  // Publishes the Scanning phase and raises the progress event while the run is current.
  void report(const ScanProgress& progress);

 private:
  std::shared_ptr<PluginScanService> service_;
  std::shared_ptr<ScanEventSink> sink_;
  std::uint64_t run_id_;
  std::uint64_t generation_;
};

class ScanRunner {
 public:
  virtual ~ScanRunner() = default;
  // `cancel` is only read.
  virtual daw::Expected<ScanRunOutput, PluginScanError> run(const ScanRunRequest& request,
                                                            const std::atomic<bool>& cancel,
                                                            ScanProgressReporter& reporter) = 0;
};

class PluginScanService : public std::enable_shared_from_this<PluginScanService> {
 public:
  // Idle, generation 0, next run id 1.
  static std::shared_ptr<PluginScanService> create();
  ~PluginScanService();
  PluginScanService(const PluginScanService&) = delete;
  PluginScanService& operator=(const PluginScanService&) = delete;

  // The new run's id, or "plugin scan already running" (also once closed), "spawn plugin scan
  // worker: ..." or "plugin scan service is shutting down".
  daw::Expected<std::uint64_t, std::string> start(ScanRunRequest request,
                                                  std::shared_ptr<ScanRunner> runner,
                                                  std::shared_ptr<ScanEventSink> sink,
                                                  std::shared_ptr<ScanCommitter> committer);
  // Sets the current run's cancel flag; never fails.
  void cancel();
  PluginScanStatus status();
  // Cancels the run and waits for its thread until `deadline`; ShutdownTimeout when it did not
  // end in time (the thread is abandoned); none on success. Closed afterwards either way.
  std::optional<PluginScanError> shutdown(std::chrono::steady_clock::time_point deadline);

  // Joins the current run's thread when it has ended.
  void reap_finished();
  bool finish_run_if_current(std::uint64_t run_id, std::uint64_t generation);
  bool publish_progress_if_current(std::uint64_t run_id, std::uint64_t generation,
                                   const PluginScanPhase& phase);

 private:
  PluginScanService() = default;

  struct RunHandle {
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<std::atomic<bool>> ended;
    std::thread thread;
    std::uint64_t run_id = 0;
  };

  bool is_current_locked(std::uint64_t run_id, std::uint64_t generation) const;
  void cancel_starting_locked();
  std::optional<RunHandle> take_ended_locked();

  std::mutex mutex_;
  ScanServiceState state_ = ScanServiceState::Idle;
  PluginScanPhase phase_;
  std::uint64_t generation_ = 0;
  std::uint64_t next_run_id_ = 1;
  std::optional<RunHandle> current_;
  // The newest run's cancel flag, set by start before its handle is stored.
  std::shared_ptr<std::atomic<bool>> starting_cancel_;
};

// The run's thread body: runner, cancel check, commit, completion.
void run_scan_thread(const std::shared_ptr<PluginScanService>& service,
                     const std::shared_ptr<ScanEventSink>& sink,
                     const std::shared_ptr<ScanRunner>& runner,
                     const std::shared_ptr<ScanCommitter>& committer, const ScanRunRequest& request,
                     const std::atomic<bool>& cancel, std::uint64_t run_id,
                     std::uint64_t generation);

}  // namespace korvanel::infra::plugin
