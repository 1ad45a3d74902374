/*
 * Runs one full plug-in scan. A discovery child lists the bundles, and each bundle is then either
 * skipped, given up on, reused from the previous cache, or probed. Up to a set number of probes
 * run at once on a pool of threads. Each bundle's result lands in its own slot indexed by bundle
 * order, so the output keeps discovery order however the probes finish. A pending file beside the
 * cache lists every bundle whose probe is in flight. Entries still there at the next run are
 * auto-skipped instead of probed again. Cancellation is checked before each bundle and reported by
 * the probes themselves.
 */
#include "korvanel/infra/plugin/scan_run.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "daw/core/utf8.h"
#include "korvanel/infra/plugin/discovery_launcher.h"
#include "korvanel/infra/plugin/pending_file.h"

namespace korvanel::infra::plugin {

namespace fs = std::filesystem;
using daw::plugin::PluginCacheBundleEntry;
using daw::plugin::PluginInfo;

namespace {

// Clamps to the uint32 range, so a count above 4294967295 reads as 4294967295 instead of wrapping.
std::uint32_t saturate_u32(std::size_t value) {
  return value > std::numeric_limits<std::uint32_t>::max()
             ? std::numeric_limits<std::uint32_t>::max()
             : static_cast<std::uint32_t>(value);
}

// What one bundle contributes, filled in bundle order or by its probe.
struct BundleOutcome {
  // The reason this bundle appears in the output's failed list, whether or not it has a cache
  // entry.
  std::optional<std::string> failure;
  std::optional<PluginCacheBundleEntry> entry;
  // The entry's plug-ins join the new list (not for a skipped bundle's kept entry).
  bool lists_plugins = false;
  // Set only just before a probe is launched, and read by the collect callback to stamp the new
  // cache entry.
  BundleFingerprint fingerprint;
};

// The probes running at once, each on a thread of its own that outlives its child.
class ProbePool {
 public:
  ProbePool(const ProbeLaunchOptions& options, const std::atomic<bool>& cancel)
      : options_(options), cancel_(cancel) {}
  // A limit of 1 waits until no probe is running and discards their results, so no probe thread
  // can use this pool after it is destroyed, even when leaving by exception.
  ~ProbePool() {
    wait_below(1, [](std::size_t, const fs::path&, ProbeResult) {});
  }
  ProbePool(const ProbePool&) = delete;
  ProbePool& operator=(const ProbePool&) = delete;

  void launch(std::size_t index, fs::path bundle) {
    auto job = std::make_unique<Job>();
    job->index = index;
    job->bundle = std::move(bundle);
    // Each Job stays at a fixed address while jobs_ grows because it is held by unique_ptr, so the
    // thread may keep the raw pointer.
    Job* const raw = job.get();
    {
      std::lock_guard lock(mutex_);
      // The job is listed before its thread starts, so wait_below counts it even if it finishes at
      // once.
      jobs_.push_back(std::move(job));
    }
    try {
      raw->thread = std::thread([this, raw] {
        ProbeResult result = probe_bundle_with_retry(raw->bundle, &cancel_, options_);
        std::lock_guard lock(mutex_);
        raw->result = std::move(result);
        changed_.notify_all();
      });
    } catch (const std::system_error& error) {
      std::lock_guard lock(mutex_);
      // A thread that cannot be created becomes a finished job with a spawn error. The waiter's
      // predicate sees it on its next check, so no notify is needed.
      raw->result = ProbeResult(daw::Unexpected(ProbeError::spawn(error.code().message())));
    }
  }

  // Waits until fewer than `limit` probes run, handing each finished one to `done` (on the
  // calling thread, in the order they finished).
  template <typename Done>
  void wait_below(std::size_t limit, Done&& done) {
    for (;;) {
      std::vector<std::unique_ptr<Job>> finished;
      std::size_t running = 0;
      {
        std::unique_lock lock(mutex_);
        // Wakes when there is room or when any job has a result, so finished jobs are taken out
        // even while the pool is full.
        changed_.wait(lock, [&] {
          return jobs_.size() < limit ||
                 std::any_of(jobs_.begin(), jobs_.end(), [](const auto& j) { return j->result; });
        });
        // The stable partition keeps running jobs in front in launch order and moves the finished
        // ones to the back.
        auto ended = std::stable_partition(jobs_.begin(), jobs_.end(),
                                           [](const auto& j) { return !j->result; });
        std::move(ended, jobs_.end(), std::back_inserter(finished));
        jobs_.erase(ended, jobs_.end());
        running = jobs_.size();
      }
      // Joining and the done callback run outside the lock, so the callback's file work does not
      // stall probe threads reporting results.
      for (auto& job : finished) {
        if (job->thread.joinable()) job->thread.join();
        done(job->index, job->bundle, std::move(*job->result));
      }
      if (running < limit) return;
    }
  }

 private:
  struct Job {
    std::size_t index = 0;
    fs::path bundle;
    std::optional<ProbeResult> result;
    std::thread thread;
  };

  const ProbeLaunchOptions& options_;
  const std::atomic<bool>& cancel_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Job>> jobs_;
};

std::unordered_set<std::string> key_set(const std::vector<fs::path>& paths) {
  std::unordered_set<std::string> out;
  for (const fs::path& path : paths)
    out.insert(path_key(path.native()));
  return out;
}

}  // namespace

unsigned default_parallel_probes() {
  // Bundles start in bundle order, so one slow bundle late in the list (a convolution reverb
  // that prepares its impulses when created takes 250 ms where most take 15) holds the run
  // until it is reached: more places reach it sooner. A child is mostly loading libraries,
  // short and light, so up to one per hardware thread.
  const unsigned threads = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 when it is unknown, which becomes 1. Machines with more than 8
  // threads are capped at 8.
  return std::clamp(threads, 1U, 8U);
}

daw::Expected<ScanRunOutput, PluginScanError> run_plugin_scan(
    const ScanRunRequest& request, const std::atomic<bool>& cancel, ScanProgressReporter& reporter,
    const ScanRootsEnvironment& environment) {
  // The previous cache supplies the fingerprints and results that unchanged bundles reuse.
  const PluginCacheFile previous = PluginCacheFile::load(request.cache_path);

  DiscoveryRequestWire wire;
  for (const fs::path& root : plugin_scan_roots(request.extra_dirs, environment)) {
    wire.roots.push_back(root.native());
  }
  wire.max_entries = request.max_entries;
  wire.max_depth = request.max_depth;
  wire.max_bundles = request.max_bundles;
  wire.max_reply_bytes = request.max_reply_bytes;
  wire.follow_directory_symlinks = request.follow_directory_symlinks;
  // Discovery runs in a child process with the same cancel flag, and its error is returned
  // unchanged.
  auto discovered = run_discovery_child(wire, &cancel, request.probe_options);
  if (!discovered) return daw::Unexpected(std::move(discovered.error()));
  if (cancel.load()) return daw::Unexpected(PluginScanError::cancelled());
  const std::vector<fs::path>& bundles = *discovered;

  // A cache path with no parent directory turns pending tracking off for this run.
  std::optional<fs::path> pending_file;
  if (request.cache_path.has_parent_path()) {
    pending_file = request.cache_path.parent_path() / kPendingFileName;
  }
  const std::unordered_set<std::string> skip = key_set(request.skip_paths);
  const std::unordered_set<std::string> force = key_set(request.force_rescan_paths);
  std::unordered_set<std::string> pending;
  if (pending_file) {
    // Any bundle still listed had a probe that started in an earlier run but whose result was
    // never collected. The file is deleted once read, so each such bundle is auto-skipped only
    // once.
    pending = key_set(read_pending_list(*pending_file));
    delete_pending_file(*pending_file);
  }
  // Of two entries with equal paths the later one counts.
  std::unordered_map<std::string, const PluginCacheBundleEntry*> index;
  for (const PluginCacheBundleEntry& entry : previous.entries) {
    index[path_key(entry.path)] = &entry;
  }

  const std::size_t count = bundles.size();
  const std::uint32_t total = saturate_u32(count);
  const unsigned parallel =
      request.parallel_probes == 0 ? default_parallel_probes() : request.parallel_probes;
  std::vector<BundleOutcome> outcomes(count);
  bool probe_cancelled = false;
  {
    ProbePool pool(request.probe_options, cancel);
    // Runs on this thread for each finished probe. A cancelled probe leaves no entry and only
    // raises probe_cancelled.
    auto collect = [&](std::size_t i, const fs::path& bundle, ProbeResult result) {
      // Taken off before the result is looked at, so a failed or cancelled probe is not
      // auto-skipped next time.
      if (pending_file) remove_pending_entry(*pending_file, bundle);
      BundleOutcome& outcome = outcomes[i];
      PluginCacheBundleEntry entry{bundle.native(),
                                   outcome.fingerprint.mtime_ms,
                                   outcome.fingerprint.size_bytes,
                                   {},
                                   std::nullopt};
      if (result) {
        entry.plugins = std::move(*result);
        outcome.lists_plugins = true;
      } else if (result.error().kind() == ProbeError::Kind::Cancelled) {
        probe_cancelled = true;
        return;
      } else {
        outcome.failure = result.error().to_string();
        entry.error = outcome.failure;
      }
      outcome.entry = std::move(entry);
    };

    for (std::size_t i = 0; i < count; ++i) {
      // A free place first, so that one probe at a time reports exactly as a serial run.
      pool.wait_below(parallel, collect);
      if (probe_cancelled || cancel.load()) {
        // Running probes are drained before returning, so none outlives outcomes or collect.
        pool.wait_below(1, collect);
        return daw::Unexpected(PluginScanError::cancelled());
      }
      const fs::path& bundle = bundles[i];
      // completed is the number of bundles already started, so the third bundle of ten reports 2
      // of 10.
      reporter.report({daw::make_valid_utf8(bundle.native()), total, saturate_u32(i)});

      BundleOutcome& outcome = outcomes[i];
      const std::string key = path_key(bundle.native());
      const auto cached = index.find(key);
      const PluginCacheBundleEntry* previous_entry =
          cached == index.end() ? nullptr : cached->second;
      if (skip.contains(key)) {
        if (previous_entry != nullptr) {
          // The previous entry is kept in the cache but its plug-ins do not join the new list. The
          // failure text is the earlier error, if it had one, otherwise the skip reason.
          outcome.failure = previous_entry->error.value_or(std::string(kSkippedByUserReason));
          outcome.entry = *previous_entry;
        } else {
          outcome.failure = std::string(kSkippedByUserReason);
        }
        continue;
      }
      const std::optional<BundleFingerprint> fingerprint = bundle_fingerprint(bundle);
      if (pending.contains(key)) {
        outcome.failure = std::string(kAutoSkippedReason);
        if (fingerprint) {
          // This entry carries the current fingerprint and an error, so the next run treats it as
          // an unchanged, failed bundle and does not probe it until the bundle changes or a rescan
          // is forced.
          outcome.entry = PluginCacheBundleEntry{
              bundle.native(), fingerprint->mtime_ms, fingerprint->size_bytes, {}, outcome.failure};
        }
        continue;
      }
      if (!fingerprint) {
        // Without metadata there is no fingerprint to store, so this bundle gets no cache entry
        // and is only reported as failed.
        outcome.failure = std::string(kMetadataUnavailableReason);
        continue;
      }
      // Reuse needs the mtime and size both to match and no forced or full rescan. A reused entry
      // that recorded an error stays failed without being probed again.
      if (!request.rescan_all && !force.contains(key) && previous_entry != nullptr &&
          previous_entry->mtime_ms == fingerprint->mtime_ms &&
          previous_entry->size_bytes == fingerprint->size_bytes) {
        outcome.entry = *previous_entry;
        if (previous_entry->error) {
          outcome.failure = previous_entry->error;
        } else {
          outcome.lists_plugins = true;
        }
        continue;
      }
      outcome.fingerprint = *fingerprint;
      // Listed before launch, so a probe that never returns leaves the bundle listed for the next
      // run to auto-skip.
      if (pending_file) add_pending_entry(*pending_file, bundle);
      pool.launch(i, bundle);
    }
    // Waits for every probe still running before the pool goes out of scope.
    pool.wait_below(1, collect);
  }
  if (probe_cancelled) return daw::Unexpected(PluginScanError::cancelled());
  // A final report with an empty path marks every bundle as done.
  reporter.report({"", total, total});

  ScanRunOutput output;
  output.payload.version = kPluginCacheVersion;
  output.payload.scanned_at_iso = scan_timestamp_now();
  // A bundle can show up in both failed and entries, as a skipped or auto-skipped bundle does.
  // Only entries with lists_plugins add plug-ins.
  for (std::size_t i = 0; i < count; ++i) {
    BundleOutcome& outcome = outcomes[i];
    if (outcome.failure) output.failed.push_back({bundles[i], std::move(*outcome.failure)});
    if (!outcome.entry) continue;
    if (outcome.lists_plugins) {
      output.plugins.insert(output.plugins.end(), outcome.entry->plugins.begin(),
                            outcome.entry->plugins.end());
    }
    output.payload.entries.push_back(std::move(*outcome.entry));
  }
  return output;
}

daw::Expected<ScanRunOutput, PluginScanError> PluginScanRunner::run(
    const ScanRunRequest& request, const std::atomic<bool>& cancel,
    ScanProgressReporter& reporter) {
  // A stored environment takes precedence; otherwise the process environment is read again on
  // every run.
  if (environment_) return run_plugin_scan(request, cancel, reporter, *environment_);
  return run_plugin_scan(request, cancel, reporter, ScanRootsEnvironment::from_process());
}

}  // namespace korvanel::infra::plugin
