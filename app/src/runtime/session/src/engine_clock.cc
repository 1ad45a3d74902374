/*
 * Reads an audio source's transport record as the session's external clock, and switches an
 * EngineSession between that clock and its internal one. Both reads are acquire loads, and the
 * sample rate is narrowed to 32 bits with saturation, not wrapping.
 */
#include "korvanel/runtime/session/engine_clock.h"

#include "daw/core/saturating.h"

namespace korvanel::runtime {

std::uint64_t AudioSourceClock::position_samples() const {
  return record_->position.load(std::memory_order_acquire);
}

std::uint32_t AudioSourceClock::sample_rate() const {
  return daw::saturating_integer_cast<std::uint32_t>(
      record_->sample_rate.load(std::memory_order_acquire));
}

void engine_clock_reset(EngineSession& session, std::uint32_t sample_rate) {
  session.use_internal_clock(sample_rate);
}

void engine_clock_use_audio_source(EngineSession& session,
                                   std::shared_ptr<const TransportRecord> record) {
  session.use_external_clock(std::make_shared<AudioSourceClock>(std::move(record)));
}

}  // namespace korvanel::runtime
