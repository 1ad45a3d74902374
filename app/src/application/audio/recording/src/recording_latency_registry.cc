/*
 * Looks up a track's latency profile in a shared table reached through table_.lock(), and always
 * pairs the result with a manual sample offset kept in an atomic. When lock() yields nothing, a
 * lookup returns only the manual offset and a replacement is dropped.
 */
#include "korvanel/recording/recording_latency_registry.h"

#include <utility>

namespace korvanel::recording {

RecordingLatencyLookup RecordingLatencyRegistry::lookup(std::string_view track_id) const {
  RecordingLatencyLookup found;
  if (auto table = table_.lock()) {
    const auto entry = (*table)->find(track_id);
    if (entry != (*table)->end()) found.profile = entry->second;
  }
  found.manual_offset = manual_offset();
  return found;
}

void RecordingLatencyRegistry::replace_table(RecordingLatencyTable table) {
  if (auto held = table_.lock()) **held = std::move(table);
}

void RecordingLatencyRegistry::set_manual_offset(std::int32_t samples) {
  // Relaxed order is enough because the offset is a single value that no other data is published
  // alongside.
  manual_offset_.store(samples, std::memory_order_relaxed);
}

std::int32_t RecordingLatencyRegistry::manual_offset() const {
  return manual_offset_.load(std::memory_order_relaxed);
}

}  // namespace korvanel::recording
