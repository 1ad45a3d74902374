#pragma once

// The clock the engine's transport follows: its own (the time between turns at a fixed rate)
// while no output runs, the running output's transport record while one does.

#include <cstdint>
#include <memory>

#include "korvanel/runtime/audio_thread.h"
#include "korvanel/runtime/session/engine_session.h"

namespace korvanel::runtime {

// The output's position and rate as the audio callback advances them. The transport moves to
// the device's position, so a restart has nothing to reset.
class AudioSourceClock final : public ExternalSessionClock {
 public:
  explicit AudioSourceClock(std::shared_ptr<const TransportRecord> record)
      : record_(std::move(record)) {}

  std::uint64_t position_samples() const override;
  TransportReading reading() const override { return record_->read(); }
  // 0 while the output has not reported one (the session then counts 48000).
  std::uint32_t sample_rate() const override;
  daw::transport::TransportSyncMode sync_mode() const override {
    return daw::transport::TransportSyncMode::Internal;
  }
  void restart(SessionInstant) override {}

 private:
  std::shared_ptr<const TransportRecord> record_;
};

// The audio stream stopped: the engine's own clock at `sample_rate` (48000 for 0), from now.
void engine_clock_reset(EngineSession& session, std::uint32_t sample_rate);
// An audio stream started or changed: the clock follows its transport record.
void engine_clock_use_audio_source(EngineSession& session,
                                   std::shared_ptr<const TransportRecord> record);

}  // namespace korvanel::runtime
