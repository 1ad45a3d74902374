#pragma once

// The four scan events the page receives and their payloads (compact JSON, keys in this
// order; "error" is always written):
//   "plugin:scan-started"      {"total":0}
//   "plugin:scan-progress"     {"completed":u32,"total":u32,"currentPath":text}
//   "plugin:scan-failed-item"  {"path":text,"reason":text}
//   "plugin:scan-completed"    {"indexedCount":u32,"failedCount":u32,"durationMs":u64,
//                               "error":text|null}
// Paths are their text with ill-formed sequences replaced by U+FFFD.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvanel/infra/plugin/scan_service.h"

namespace korvanel::infra::plugin {

inline constexpr std::string_view kScanStartedEvent = "plugin:scan-started";
inline constexpr std::string_view kScanProgressEvent = "plugin:scan-progress";
inline constexpr std::string_view kScanFailedItemEvent = "plugin:scan-failed-item";
inline constexpr std::string_view kScanCompletedEvent = "plugin:scan-completed";

std::string scan_started_payload();
std::string scan_progress_payload(const ScanProgress& progress);
std::string scan_failed_item_payload(const std::filesystem::path& path, std::string_view reason);
std::string scan_completed_payload(std::uint32_t indexed_count, std::uint32_t failed_count,
                                   std::chrono::nanoseconds elapsed,
                                   const std::optional<std::string>& error);

// Whole milliseconds, rounded down.
std::uint64_t duration_ms(std::chrono::nanoseconds elapsed);

// Hands each event, by name and payload, to `emit`; the run id is not passed on and a
// failure to emit is the emitter's to drop.
class EmittingScanEventSink : public ScanEventSink {
 public:
  using Emit = std::function<void(std::string_view name, const std::string& payload)>;
  explicit EmittingScanEventSink(Emit emit) : emit_(std::move(emit)) {}

  void scan_started(std::uint64_t run_id) override;
  void scan_progress(std::uint64_t run_id, const ScanProgress& progress) override;
  void scan_failed_item(std::uint64_t run_id, const std::filesystem::path& path,
                        const std::string& reason) override;
  void scan_completed(std::uint64_t run_id, std::uint32_t indexed_count, std::uint32_t failed_count,
                      std::chrono::nanoseconds elapsed,
                      const std::optional<std::string>& error) override;

 private:
  Emit emit_;
};

struct RecordedScanEvent {
  std::uint64_t run_id = 0;
  std::string name;
  std::string payload;
  bool operator==(const RecordedScanEvent&) const = default;
};

// Keeps every event with its run id; safe to read while a run goes on.
class RecordingScanEventSink final : public ScanEventSink {
 public:
  void scan_started(std::uint64_t run_id) override;
  void scan_progress(std::uint64_t run_id, const ScanProgress& progress) override;
  void scan_failed_item(std::uint64_t run_id, const std::filesystem::path& path,
                        const std::string& reason) override;
  void scan_completed(std::uint64_t run_id, std::uint32_t indexed_count, std::uint32_t failed_count,
                      std::chrono::nanoseconds elapsed,
                      const std::optional<std::string>& error) override;

  std::vector<RecordedScanEvent> events() const;
  // Blocks until a completion event was recorded or `limit` passed; whether one was.
  bool wait_completed(std::chrono::milliseconds limit) const;

 private:
  void add(std::uint64_t run_id, std::string_view name, std::string payload);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedScanEvent> events_;
};

}  // namespace korvanel::infra::plugin
