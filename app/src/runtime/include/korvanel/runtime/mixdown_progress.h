#pragma once

// Progress of a mixdown, forwarded to the page as "mixdown:progress" with the two counts. A
// fast render reports far more often than the page can draw: the reporter lets at most one
// event through every 33 ms, always sending the first (0 frames) and the last (all frames).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "daw/core/page_event_emitter.h"

namespace korvanel::runtime {

class MixdownProgressReporter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kMinimumInterval{33};

  // `clock` defaults to the steady clock; tests step their own.
  explicit MixdownProgressReporter(std::shared_ptr<daw::PageEventEmitter> emitter,
                                   Clock clock = {});

  // A failed emit is ignored.
  void operator()(std::uint64_t rendered_frames, std::uint64_t total_frames);

 private:
  std::shared_ptr<daw::PageEventEmitter> emitter_;
  Clock clock_;
  std::optional<std::chrono::steady_clock::time_point> last_sent_;
};

}  // namespace korvanel::runtime
