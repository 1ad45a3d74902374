/*
 * Builds the JSON payloads for the four scan events (started, progress, failed item, completed)
 * and sends them through two sinks. One sink forwards each event name and payload to an emit
 * callback and ignores the run id. The other records every event with its run id under a mutex and
 * wakes waiters, so a caller can block until a completed event arrives or a time limit passes.
 * Every sink method builds its payload with the same shared functions, so both sinks produce the
 * same text for the same event.
 */
#include "korvanel/infra/plugin/scan_events.h"

#include "daw/core/json/writer.h"
#include "daw/core/utf8.h"

namespace korvanel::infra::plugin {

namespace {

std::string path_text(const std::filesystem::path& path) {
  // Paths are made valid UTF-8 before being written, so a path with undecodable bytes still yields
  // a well-formed JSON string.
  return daw::make_valid_utf8(path.native());
}

}  // namespace

std::uint64_t duration_ms(std::chrono::nanoseconds elapsed) {
  const auto count = elapsed.count();
  // Non-positive durations become 0 and the division truncates, so 1'999'999 ns gives 1 ms.
  return count <= 0 ? 0 : static_cast<std::uint64_t>(count) / 1'000'000U;
}

std::string scan_started_payload() {
  // The total is fixed at 0 because the started event is sent before discovery has found any
  // bundles.
  return R"({"total":0})";
}

// Produces {"completed":N,"total":M,"currentPath":"..."}. current_path is written as given,
// without UTF-8 repair.
std::string scan_progress_payload(const ScanProgress& progress) {
  std::string out;
  daw::json::Writer writer(out);
  writer.begin_object();
  writer.key("completed");
  writer.unsigned_value(progress.completed);
  writer.key("total");
  writer.unsigned_value(progress.total);
  writer.key("currentPath");
  writer.string_value(progress.current_path);
  writer.end_object();
  return out;
}

std::string scan_failed_item_payload(const std::filesystem::path& path, std::string_view reason) {
  std::string out;
  daw::json::Writer writer(out);
  writer.begin_object();
  writer.key("path");
  writer.string_value(path_text(path));
  writer.key("reason");
  writer.string_value(reason);
  writer.end_object();
  return out;
}

std::string scan_completed_payload(std::uint32_t indexed_count, std::uint32_t failed_count,
                                   std::chrono::nanoseconds elapsed,
                                   const std::optional<std::string>& error) {
  std::string out;
  daw::json::Writer writer(out);
  writer.begin_object();
  writer.key("indexedCount");
  writer.unsigned_value(indexed_count);
  writer.key("failedCount");
  writer.unsigned_value(failed_count);
  writer.key("durationMs");
  writer.unsigned_value(duration_ms(elapsed));
  // The "error" key is always present: a string on failure, JSON null on success.
  writer.key("error");
  if (error) {
    writer.string_value(*error);
  } else {
    writer.null_value();
  }
  writer.end_object();
  return out;
}

void EmittingScanEventSink::scan_started(std::uint64_t) {
  emit_(kScanStartedEvent, scan_started_payload());
}
void EmittingScanEventSink::scan_progress(std::uint64_t, const ScanProgress& progress) {
  emit_(kScanProgressEvent, scan_progress_payload(progress));
}
void EmittingScanEventSink::scan_failed_item(std::uint64_t, const std::filesystem::path& path,
                                             const std::string& reason) {
  emit_(kScanFailedItemEvent, scan_failed_item_payload(path, reason));
}
void EmittingScanEventSink::scan_completed(std::uint64_t, std::uint32_t indexed_count,
                                           std::uint32_t failed_count,
                                           std::chrono::nanoseconds elapsed,
                                           const std::optional<std::string>& error) {
  emit_(kScanCompletedEvent, scan_completed_payload(indexed_count, failed_count, elapsed, error));
}

void RecordingScanEventSink::add(std::uint64_t run_id, std::string_view name, std::string payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({run_id, std::string(name), std::move(payload)});
  // Waiters are notified on every event, and wait_completed re-checks its predicate each time it
  // wakes.
  changed_.notify_all();
}

void RecordingScanEventSink::scan_started(std::uint64_t run_id) {
  add(run_id, kScanStartedEvent, scan_started_payload());
}
void RecordingScanEventSink::scan_progress(std::uint64_t run_id, const ScanProgress& progress) {
  add(run_id, kScanProgressEvent, scan_progress_payload(progress));
}
void RecordingScanEventSink::scan_failed_item(std::uint64_t run_id,
                                              const std::filesystem::path& path,
                                              const std::string& reason) {
  add(run_id, kScanFailedItemEvent, scan_failed_item_payload(path, reason));
}
void RecordingScanEventSink::scan_completed(std::uint64_t run_id, std::uint32_t indexed_count,
                                            std::uint32_t failed_count,
                                            std::chrono::nanoseconds elapsed,
                                            const std::optional<std::string>& error) {
  add(run_id, kScanCompletedEvent,
      scan_completed_payload(indexed_count, failed_count, elapsed, error));
}

// Returns a copy taken under the lock, so the caller can read it while recording goes on.
std::vector<RecordedScanEvent> RecordingScanEventSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// True once any completed event is recorded, from any run id, including one recorded before the
// call. False if none arrives within the limit.
bool RecordingScanEventSink::wait_completed(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    for (const auto& event : events_) {
      if (event.name == kScanCompletedEvent) return true;
    }
    return false;
  });
}

}  // namespace korvanel::infra::plugin
