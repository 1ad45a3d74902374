/*
 * Turns transport notices into audio commands and holds them in order until the audio runtime
 * accepts them. A flush converts each waiting notice once at the runtime's sample rate and submits
 * entries front to back. It stops at the first full ring so that later entries keep their turn,
 * and drops entries the runtime refuses for any other reason. For accepted Play and Seek commands,
 * the sample position is written into the runtime's shared transport position with a
 * compare-exchange against the value read just before submission. The file also builds the MIDI
 * clock messages sent on start and stop.
 */
#include "korvanel/runtime/session/transport_requests.h"

#include <cmath>
#include <utility>

#include "daw/core/log.h"
#include "daw/core/saturating.h"
#include "korvanel/runtime/audio_runtime.h"

namespace korvanel::runtime {

namespace {

// Limits "held" log lines to one per interval while commands keep waiting.
constexpr auto kReportInterval = std::chrono::seconds(1);
namespace midi_out = daw::midi::midi_out;

// The runtime found under the engine state's lock (none while no engine runs).
class RuntimeTarget final : public TransportCommandTarget {
 public:
  // A null runtime means no engine runs. Every other member dereferences `runtime_`, so callers
  // must check `running()` first.
  explicit RuntimeTarget(AudioRuntime* runtime) : runtime_(runtime) {}

  bool running() const override { return runtime_ != nullptr; }
  std::uint32_t sample_rate() const override {
    const std::uint32_t rate = runtime_->stream_format().sample_rate;
    // A runtime that reports rate 0 is counted at 48000.
    return rate == 0 ? 48000 : rate;
  }
  // Full leaves the command intact for a later retry; any other refusal discards it and reports it
  // as lost.
  Outcome submit(AudioCommand& command) override {
    const auto refused = runtime_->submitter().try_submit(command);
    if (!refused) return Outcome::Taken;
    if (refused->kind() == daw::AudioEngineError::Kind::CommandQueueFull) return Outcome::Full;
    command.discard();
    return Outcome::Lost;
  }
  std::uint64_t transport_position() const override {
    return runtime_->transport().position.load(std::memory_order_acquire);
  }
  // Stores only if the position still equals `seen`; if the audio thread advanced it since then,
  // its value stands.
  void store_transport_position(std::uint64_t samples, std::uint64_t seen) override {
    (void)runtime_->transport().position.compare_exchange_strong(seen, samples,
                                                                 std::memory_order_acq_rel);
  }

 private:
  AudioRuntime* runtime_;
};

}  // namespace

std::uint64_t transport_seconds_to_samples(double seconds, std::uint32_t sample_rate) {
  const double product = seconds * static_cast<double>(sample_rate);
  // For example, 1.5 s at 48000 gives 72000. NaN, infinite or negative products give 0, and the
  // saturating cast caps values too large for 64 bits.
  if (!std::isfinite(product) || product < 0.0) return 0;
  return daw::saturating_cast<std::uint64_t>(std::round(product));
}

AudioCommand transport_notice_to_audio_command(TransportNotice notice, std::uint32_t sample_rate) {
  switch (notice.kind) {
    case TransportNoticeKind::Play:
      return cmd::PlayFrom{transport_seconds_to_samples(notice.seconds, sample_rate), notice.jump};
    case TransportNoticeKind::Pause:
      return cmd::Pause{};
    case TransportNoticeKind::Stop:
      return cmd::Stop{};
    case TransportNoticeKind::Seek:
      return cmd::Seek{transport_seconds_to_samples(notice.seconds, sample_rate), notice.jump};
    case TransportNoticeKind::ProjectRevision:
      return cmd::SetMidiBlockEpoch{notice.revision};
    case TransportNoticeKind::Timeline:
      return cmd::SetProcessTimeline{std::move(notice.timeline)};
  }
  // Reached only for a kind value outside the listed cases.
  return cmd::Empty{};
}

void TransportRequestQueue::push(TransportNotice notice) {
  // A waiting entry holds either a notice or a ready command; its position is filled in only when
  // a Play or Seek notice is converted.
  waiting_.push_back({std::move(notice), AudioCommand{}, std::nullopt});
}

void TransportRequestQueue::push_command(AudioCommand command) {
  waiting_.push_back({std::nullopt, std::move(command), std::nullopt});
}

std::size_t TransportRequestQueue::flush(TransportCommandTarget& target, Clock::time_point now) {
  // Nothing is sent without entries or a running runtime; in both cases entries stay queued for
  // the next turn.
  if (waiting_.empty()) return 0;
  if (!target.running()) {
    report_held(now, "the audio runtime is not running");
    return 0;
  }
  const std::uint32_t rate = target.sample_rate();
  std::size_t sent = 0;
  while (!waiting_.empty()) {
    Waiting& next = waiting_.front();
    if (next.notice) {
      const TransportNoticeKind kind = next.notice->kind;
      // The notice is cleared after conversion, so an entry retried after a full ring is
      // resubmitted as the same command without converting it again.
      next.command = transport_notice_to_audio_command(std::move(*next.notice), rate);
      next.notice.reset();
      if (kind == TransportNoticeKind::Play) {
        next.position = std::get<cmd::PlayFrom>(next.command.payload).position;
      } else if (kind == TransportNoticeKind::Seek) {
        next.position = std::get<cmd::Seek>(next.command.payload).position;
      }
    }
    // Read before the command goes: once the callback has taken it, storing its position
    // again would send the transport back over the blocks it has played since.
    const std::uint64_t seen = target.transport_position();
    const auto outcome = target.submit(next.command);
    if (outcome == TransportCommandTarget::Outcome::Full) {
      report_held(now, "the audio command ring is full");
      // The entry stays at the front, so the next flush resumes in the same order.
      break;
    }
    if (outcome == TransportCommandTarget::Outcome::Taken) {
      if (next.position) target.store_transport_position(*next.position, seen);
      ++sent;
    }
    // Lost entries are removed like taken ones but are not counted in `sent`.
    waiting_.pop_front();
  }
  return sent;
}

std::size_t send_transport_to_engine(TransportRequestQueue& queue, AudioEngineState& engine,
                                     TransportRequestQueue::Clock::time_point now) {
  auto slot = engine.runtime_slot().lock();
  // With no runtime slot the queue is emptied and its commands are dropped rather than held.
  if (!slot) {
    queue.clear();
    return 0;
  }
  RuntimeTarget target((**slot).get());
  return queue.flush(target, now);
}

void submit_in_turn_order(TransportRequestQueue& queue, AudioRuntime& runtime,
                          AudioCommand command) {
  // Anything already waiting goes out first, so a new command queues behind it instead of
  // overtaking it.
  if (queue.waiting() != 0) {
    queue.push_command(std::move(command));
    return;
  }
  RuntimeTarget target(&runtime);
  // A refused command other than a full ring is dropped here, not queued.
  if (target.submit(command) == TransportCommandTarget::Outcome::Full) {
    queue.push_command(std::move(command));
  }
}

void TransportRequestQueue::report_held(Clock::time_point now, const char* reason) {
  // The first report always logs; later ones log only after a full interval since the last.
  if (last_report_ && now - *last_report_ < kReportInterval) return;
  last_report_ = now;
  daw::log_line("[engine] ", std::to_string(waiting_.size()) +
                                 " transport commands held for the next turn: " + reason);
}

// From stopped, the transport sends Song Position followed by Start at position 0 or Continue
// elsewhere. From paused, it sends Song Position only when the transport moved, then Continue.
// From playing, it sends nothing.
std::vector<daw::midi::MidiOutCommand> transport_sync_items_start(
    daw::transport::TransportStatus previous, double position, bool moved) {
  using daw::midi::ClockTransport;
  using daw::transport::TransportStatus;
  std::vector<daw::midi::MidiOutCommand> items;
  if (previous == TransportStatus::Stopped) {
    items.emplace_back(midi_out::SongPosition{position});
    items.emplace_back(
        midi_out::Transport{position == 0.0 ? ClockTransport::Start : ClockTransport::Continue});
  } else if (previous == TransportStatus::Paused) {
    if (moved) items.emplace_back(midi_out::SongPosition{position});
    items.emplace_back(midi_out::Transport{ClockTransport::Continue});
  }
  return items;
}

std::vector<daw::midi::MidiOutCommand> transport_sync_items_stop(bool was_playing) {
  std::vector<daw::midi::MidiOutCommand> items;
  // Transport Stop is sent only when coming from play, but the clock is reset every time.
  if (was_playing) items.emplace_back(midi_out::Transport{daw::midi::ClockTransport::Stop});
  items.emplace_back(midi_out::ResetClock{});
  return items;
}

}  // namespace korvanel::runtime
