#pragma once

// The page's side of an event emitter for tests: every event as it arrives, from any thread,
// in arrival order.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daw/core/page_event_emitter.h"

namespace korvanel::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;  // compact JSON
  bool operator==(const RecordedEvent&) const = default;
};

class RecordingEmitter final : public daw::PageEventEmitter {
 public:
  daw::Status emit(std::string_view name, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), std::string(payload_json)});
    return {};
  }
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // What arrived since the last call, so a test can check one step at a time.
  std::vector<RecordedEvent> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

}  // namespace korvanel::testing
