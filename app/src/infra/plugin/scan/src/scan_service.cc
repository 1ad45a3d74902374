/*
 * Runs at most one plug-in scan at a time on a detached worker thread, and keeps the service's
 * state, phase, run id and generation under one mutex. start moves the state from Idle to Running,
 * sends the started event, and stores a handle holding the run's cancel and ended flags. The
 * worker checks that its run id and generation are still current before publishing progress,
 * committing or finishing. A shutdown that times out bumps the generation, so a late worker
 * changes nothing. A run ends by finish_run_if_current, which returns the state to Idle. Ended
 * threads are joined lazily by the next start or status call.
 */
#include "korvanel/infra/plugin/scan_service.h"

#include <pthread.h>

#include <exception>
#include <limits>
#include <system_error>
#include <utility>

#include "daw/core/log.h"

namespace korvanel::infra::plugin {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t advance_skipping_zero(std::uint64_t value) {
  // Wraps from the largest value to 1, so zero is never produced.
  return value == std::numeric_limits<std::uint64_t>::max() ? 1 : value + 1;
}

std::uint32_t count_u32(std::size_t count) {
  return count > std::numeric_limits<std::uint32_t>::max()
             ? std::numeric_limits<std::uint32_t>::max()
             : static_cast<std::uint32_t>(count);
}

// The OS keeps 15 characters of a thread name.
void name_scan_thread() {
  // The name is exactly 15 characters; a longer one would make the call fail.
  pthread_setname_np(pthread_self(), "kvl-plugin-scan");
}

}  // namespace

// Scanning shows its counts, for example "Scanning { completed: 3, total: 10 }".
std::string PluginScanPhase::debug_text() const {
  switch (kind) {
    case Kind::Discovering:
      return "Discovering";
    case Kind::Scanning:
      return "Scanning { completed: " + std::to_string(completed) +
             ", total: " + std::to_string(total) + " }";
    case Kind::Committing:
      return "Committing";
  }
  return {};
}

void ScanProgressReporter::report(const ScanProgress& progress) {
  if (service_->publish_progress_if_current(
          run_id_, generation_, PluginScanPhase::scanning(progress.completed, progress.total))) {
    sink_->scan_progress(run_id_, progress);
  }
}

std::shared_ptr<PluginScanService> PluginScanService::create() {
  // Returned as a shared_ptr because start hands shared_from_this to the worker thread.
  return std::shared_ptr<PluginScanService>(new PluginScanService());
}

PluginScanService::~PluginScanService() {
  // Every run thread holds the service, so one still stored here has ended its body.
  if (current_ && current_->thread.joinable()) current_->thread.detach();
}

void PluginScanService::cancel_starting_locked() {
  // A run whose handle start has not stored yet is still reached through its flag.
  const bool active = state_ == ScanServiceState::Running ||
                      state_ == ScanServiceState::CancelRequested ||
                      state_ == ScanServiceState::ShuttingDown;
  if (active && starting_cancel_) starting_cancel_->store(true);
}

// An absent handle still counts as current, because start stores the handle only after the thread
// is running and the worker may report before that.
bool PluginScanService::is_current_locked(std::uint64_t run_id, std::uint64_t generation) const {
  return generation_ == generation && (!current_ || current_->run_id == run_id) &&
         state_ != ScanServiceState::Closed;
}

std::optional<PluginScanService::RunHandle> PluginScanService::take_ended_locked() {
  // The acquire load pairs with the worker's release store, so a thread seen as ended has finished
  // its body.
  if (!current_ || !current_->ended->load(std::memory_order_acquire)) return std::nullopt;
  std::optional<RunHandle> taken = std::move(current_);
  current_.reset();
  return taken;
}

void PluginScanService::reap_finished() {
  std::optional<RunHandle> taken;
  {
    std::lock_guard lock(mutex_);
    taken = take_ended_locked();
  }
  // The join happens outside the lock, and the thread is already past its body, so the join does
  // not block for long.
  if (taken && taken->thread.joinable()) taken->thread.join();
}

// Reaps any ended run, claims a new run id and generation while Idle, sends the started event, and
// then starts the worker. The handle is stored only if no shutdown intervened in the meantime.
daw::Expected<std::uint64_t, std::string> PluginScanService::start(
    ScanRunRequest request, std::shared_ptr<ScanRunner> runner, std::shared_ptr<ScanEventSink> sink,
    std::shared_ptr<ScanCommitter> committer) {
  reap_finished();
  std::uint64_t run_id = 0;
  std::uint64_t generation = 0;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(mutex_);
    if (state_ != ScanServiceState::Idle)
      return daw::Unexpected(std::string("plugin scan already running"));
    run_id = next_run_id_;
    next_run_id_ = advance_skipping_zero(next_run_id_);
    generation_ = advance_skipping_zero(generation_);
    generation = generation_;
    state_ = ScanServiceState::Running;
    phase_ = PluginScanPhase::discovering();
    starting_cancel_ = cancel;
  }

  // Sent before the worker exists, so it comes ahead of any progress event of this run.
  sink->scan_started(run_id);

  std::thread thread;
  try {
    thread = std::thread([service = shared_from_this(), sink, runner = std::move(runner),
                          committer = std::move(committer), request = std::move(request), cancel,
                          ended, run_id, generation] {
      name_scan_thread();
      run_scan_thread(service, sink, runner, committer, request, *cancel, run_id, generation);
      ended->store(true, std::memory_order_release);
    });
  } catch (const std::system_error& error) {
    // Puts the state back to Idle, since no worker will ever finish this run.
    finish_run_if_current(run_id, generation);
    return daw::Unexpected("spawn plugin scan worker: " + error.code().message());
  }

  std::optional<RunHandle> stale;
  {
    std::lock_guard lock(mutex_);
    // A shutdown that timed out in the meantime changed the generation or closed the service. The
    // run is then cancelled and its thread kept here instead of being stored.
    if (generation_ == generation && state_ != ScanServiceState::Closed) {
      stale = std::move(current_);
      current_ = RunHandle{cancel, ended, std::move(thread), run_id};
    } else {
      cancel->store(true);
    }
  }
  // An earlier run whose body had finished but whose thread had not quite ended.
  if (stale && stale->thread.joinable()) stale->thread.detach();
  // The thread is still owned here only when the handle was not stored, that is when the service
  // closed during start.
  if (thread.joinable()) {
    thread.detach();
    return daw::Unexpected(std::string("plugin scan service is shutting down"));
  }
  return run_id;
}

void PluginScanService::cancel() {
  std::lock_guard lock(mutex_);
  if (current_) current_->cancel->store(true);
  cancel_starting_locked();
  // CancelRequested stops publish_progress_if_current from setting Running again.
  if (state_ == ScanServiceState::Running) state_ = ScanServiceState::CancelRequested;
}

PluginScanStatus PluginScanService::status() {
  reap_finished();
  std::lock_guard lock(mutex_);
  PluginScanStatus out;
  if (current_) out.run_id = current_->run_id;
  out.state = state_;
  out.phase = phase_;
  out.generation = generation_;
  // ShuttingDown still counts as running, because the worker has not ended yet.
  out.running = state_ == ScanServiceState::Running ||
                state_ == ScanServiceState::CancelRequested ||
                state_ == ScanServiceState::ShuttingDown;
  out.cancel_requested = current_ && current_->cancel->load();
  return out;
}

// Cancels the run and closes at once if none is active. Otherwise it polls until the worker ends
// or the deadline passes. On timeout it bumps the generation so the worker's later calls are
// ignored, detaches the thread, and reports the phase that was seen when shutdown began.
std::optional<PluginScanError> PluginScanService::shutdown(Clock::time_point deadline) {
  PluginScanPhase phase;
  {
    std::lock_guard lock(mutex_);
    if (current_) current_->cancel->store(true);
    cancel_starting_locked();
    if (state_ != ScanServiceState::Running && state_ != ScanServiceState::CancelRequested &&
        state_ != ScanServiceState::ShuttingDown) {
      state_ = ScanServiceState::Closed;
      return std::nullopt;
    }
    // The phase is captured before the wait, so a timeout reports where the run was when shutdown
    // started.
    phase = phase_;
    state_ = ScanServiceState::ShuttingDown;
  }
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!current_ || current_->ended->load(std::memory_order_acquire)) break;
    }
    if (Clock::now() >= deadline) {
      std::optional<RunHandle> taken;
      {
        std::lock_guard lock(mutex_);
        generation_ = advance_skipping_zero(generation_);
        taken = std::move(current_);
        current_.reset();
        state_ = ScanServiceState::Closed;
      }
      // The handle can be absent when start has not stored it yet; that run was cancelled through
      // its starting flag.
      if (!taken) return std::nullopt;
      if (taken->thread.joinable()) taken->thread.detach();
      return PluginScanError::shutdown_timeout(taken->run_id, phase.debug_text());
    }
    std::this_thread::sleep_for(kScanShutdownPoll);
  }
  reap_finished();
  std::lock_guard lock(mutex_);
  state_ = ScanServiceState::Closed;
  return std::nullopt;
}

bool PluginScanService::finish_run_if_current(std::uint64_t run_id, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (!is_current_locked(run_id, generation)) return false;
  // Only the current run may return the service to Idle, so a run abandoned by a shutdown timeout
  // cannot reopen it.
  state_ = ScanServiceState::Idle;
  return true;
}

bool PluginScanService::publish_progress_if_current(std::uint64_t run_id, std::uint64_t generation,
                                                    const PluginScanPhase& phase) {
  std::lock_guard lock(mutex_);
  if (!is_current_locked(run_id, generation)) return false;
  phase_ = phase;
  // A pending cancel or shutdown is never overwritten by Running.
  if (state_ != ScanServiceState::CancelRequested && state_ != ScanServiceState::ShuttingDown) {
    state_ = ScanServiceState::Running;
  }
  return true;
}

// The worker body. It runs the scan, publishes the Committing phase, sends each failed item, and
// commits. Every path that gets past the current-run checks ends in one completed event, which
// also returns the service to Idle.
void run_scan_thread(const std::shared_ptr<PluginScanService>& service,
                     const std::shared_ptr<ScanEventSink>& sink,
                     const std::shared_ptr<ScanRunner>& runner,
                     const std::shared_ptr<ScanCommitter>& committer, const ScanRunRequest& request,
                     const std::atomic<bool>& cancel, std::uint64_t run_id,
                     std::uint64_t generation) {
  const Clock::time_point began = Clock::now();
  std::optional<std::string> error;
  std::uint32_t indexed = 0;
  std::uint32_t failed = 0;
  try {
    ScanProgressReporter reporter(service, sink, run_id, generation);
    auto result = runner->run(request, cancel, reporter);
    if (!result) {
      error = result.error().to_string();
    } else if (cancel.load()) {
      error = PluginScanError::cancelled().to_string();
    } else {
      if (!service->publish_progress_if_current(run_id, generation,
                                                PluginScanPhase::committing())) {
        // A run that is no longer current returns without committing and without a completed
        // event.
        return;
      }
      // Failed items are sent before the commit, so they arrive even when the commit fails.
      for (const ScanFailedItem& item : result->failed) {
        sink->scan_failed_item(run_id, item.path, item.reason);
      }
      const daw::Status committed = committer->commit(result->payload, result->plugins);
      if (!committed) error = PluginScanError::cache_commit(committed.error()).to_string();
      // The counts are set even when the commit failed, and the completed event then carries them
      // along with the error.
      indexed = count_u32(result->plugins.size());
      failed = count_u32(result->failed.size());
    }
  } catch (const std::exception& thrown) {
    // A run that breaks down still finishes, so the service can start the next one.
    daw::log_line("[plugin-scan] ", std::string("run failed: ") + thrown.what());
    error = std::string("plugin scan worker failed: ") + thrown.what();
    indexed = 0;
    failed = 0;
  }
  // The completed event is sent only if this call returned the service to Idle.
  if (service->finish_run_if_current(run_id, generation)) {
    sink->scan_completed(run_id, indexed, failed, Clock::now() - began, error);
  }
}

}  // namespace korvanel::infra::plugin
