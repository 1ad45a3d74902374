/*
 * Throttles mixdown progress reports sent to the page through the emitter. Each call with rendered
 * and total frame counts becomes a progress event, unless one was already sent within
 * kMinimumInterval.
 */
#include "korvanel/runtime/mixdown_progress.h"

#include <utility>

#include "korvanel/protocol/mixdown_records.h"

namespace korvanel::runtime {

MixdownProgressReporter::MixdownProgressReporter(std::shared_ptr<daw::PageEventEmitter> emitter,
                                                 Clock clock)
    : emitter_(std::move(emitter)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

void MixdownProgressReporter::operator()(std::uint64_t rendered_frames,
                                         std::uint64_t total_frames) {
  if (!emitter_) return;
  const auto now = clock_();
  // A zero count, or one reaching the total, skips the throttle, so the start and the end are not
  // dropped for coming too soon.
  const bool edge = rendered_frames == 0 || rendered_frames >= total_frames;
  if (!edge && last_sent_ && now - *last_sent_ < kMinimumInterval) return;
  last_sent_ = now;
  protocol::MixdownProgressPayload payload;
  payload.rendered_frames = rendered_frames;
  payload.total_frames = total_frames;
  auto event = protocol::mixdown_progress_event(payload);
  if (!event) return;
  (void)emitter_->emit(event->name, event->payload);
}

}  // namespace korvanel::runtime
