#pragma once

// How late each recorded track's audio arrives, so a take can be moved back to where it was
// played: per track the input and output buffer latency and the plug-in delay (frames at the
// engine's output rate), plus one manual offset for every track that the user sets. A
// recording start replaces the per-track table; the commit of a take reads it.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "daw/core/poison_mutex.h"

namespace korvanel::recording {

struct RecordingLatencyProfile {
  std::uint32_t input = 0;
  std::uint32_t output = 0;
  std::uint32_t pdc = 0;
  bool operator==(const RecordingLatencyProfile&) const = default;
};

using RecordingLatencyTable = std::map<std::string, RecordingLatencyProfile, std::less<>>;

// A track's profile (zeros without one, or behind a poisoned lock) and the manual offset.
struct RecordingLatencyLookup {
  RecordingLatencyProfile profile;
  std::int32_t manual_offset = 0;
  bool operator==(const RecordingLatencyLookup&) const = default;
};

class RecordingLatencyRegistry {
 public:
  RecordingLatencyLookup lookup(std::string_view track_id) const;
  // The whole per-track table; a poisoned lock keeps the old one (the new one is dropped).
  void replace_table(RecordingLatencyTable table);
  void set_manual_offset(std::int32_t samples);
  std::int32_t manual_offset() const;

 private:
  mutable daw::PoisonMutex<RecordingLatencyTable> table_{"recording latency table"};
  std::atomic<std::int32_t> manual_offset_{0};
};

}  // namespace korvanel::recording
