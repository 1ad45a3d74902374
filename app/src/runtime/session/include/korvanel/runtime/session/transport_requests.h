#pragma once

// Transport changes on their way to the audio thread. The session queues notices; once a turn
// the engine thread hands them, in order, to the audio runtime as audio commands. A command the
// ring refuses (full), or one that finds the runtime away, stays queued with everything after
// it and goes first next turn, so a Stop is never lost behind a burst and the order holds. The
// shared transport position is written only once the ring took the PlayFrom or Seek.
//
// The engine turn hands the queue over with send_transport_to_engine, under the engine
// state's lock, before the window's MIDI blocks and automation.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "daw/midi/midi_out_command.h"
#include "daw/transport/transport_state.h"
#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/session/transport_notice.h"

namespace korvanel::runtime {

class AudioRuntime;

// The audio runtime as the transport sees it.
class TransportCommandTarget {
 public:
  virtual ~TransportCommandTarget() = default;
  // False while no audio runtime runs.
  virtual bool running() const = 0;
  virtual std::uint32_t sample_rate() const = 0;
  enum class Outcome : std::uint8_t {
    Taken,
    Full,  // the ring refused it: the command is left as it was, for the next turn
    Lost,  // it can never go (a broken lock): dropped
  };
  virtual Outcome submit(AudioCommand& command) = 0;
  // The audio thread's transport position now.
  virtual std::uint64_t transport_position() const = 0;
  // Stores `samples` as the position unless it is no longer `seen`: the audio thread has
  // applied the command by then and may have played on from it.
  virtual void store_transport_position(std::uint64_t samples, std::uint64_t seen) = 0;

 protected:
  TransportCommandTarget() = default;
  TransportCommandTarget(const TransportCommandTarget&) = default;
  TransportCommandTarget& operator=(const TransportCommandTarget&) = default;
};

// seconds × rate rounded half away from zero; 0 for a negative, NaN or infinite product.
std::uint64_t transport_seconds_to_samples(double seconds, std::uint32_t sample_rate);

// The audio command for one notice at the given rate (a timeline notice gives its box over).
AudioCommand transport_notice_to_audio_command(TransportNotice notice, std::uint32_t sample_rate);

class TransportRequestQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // Queues behind whatever is still waiting.
  void push(TransportNotice notice);
  void push_command(AudioCommand command);

  // Submits in order until the ring refuses one; returns how many went through.
  std::size_t flush(TransportCommandTarget& target, Clock::time_point now = Clock::now());

  std::size_t waiting() const { return waiting_.size(); }
  // Each command still waiting that was queued as one (not a notice), oldest first: a write
  // lock takes its targets' changes out of the automation waiting here.
  template <typename Visit>
  void for_each_waiting_command(Visit&& visit) {
    for (Waiting& waiting : waiting_) {
      if (!waiting.notice) visit(waiting.command);
    }
  }
  // A new audio runtime starts from the transport's own state: forget what was waiting.
  void clear() { waiting_.clear(); }

 private:
  struct Waiting {
    std::optional<TransportNotice> notice;  // converted at the rate of the turn it goes out
    AudioCommand command;
    std::optional<std::uint64_t> position;  // stored once accepted
  };

  void report_held(Clock::time_point now, const char* reason);

  std::deque<Waiting> waiting_;
  std::optional<Clock::time_point> last_report_;
};

// One engine turn's hand-over of the queue to the running audio runtime. The engine state's
// lock is held for the rate read, the submissions and the position stores, so they are ordered
// with every other submitter of audio commands. Without a runtime the requests wait; with the
// lock broken for good they are dropped. Returns how many went through.
std::size_t send_transport_to_engine(
    TransportRequestQueue& queue, AudioEngineState& engine,
    TransportRequestQueue::Clock::time_point now = TransportRequestQueue::Clock::now());

// The road for the turn's other audio commands (MIDI blocks, automation) that must keep their
// place among the transport's: at once while the queue holds nothing and the ring takes the
// command, otherwise behind what the queue holds, for its next flush. One that can never go
// is dropped.
void submit_in_turn_order(TransportRequestQueue& queue, AudioRuntime& runtime,
                          AudioCommand command);

// What MIDI clock followers are told when playback starts: Start only from the top; anywhere
// else, or a resume that went back to the marker, the position then Continue; a resume where
// nothing moved, Continue alone; nothing while already playing.
std::vector<daw::midi::MidiOutCommand> transport_sync_items_start(
    daw::transport::TransportStatus previous, double position, bool moved);
std::vector<daw::midi::MidiOutCommand> transport_sync_items_stop(bool was_playing);

}  // namespace korvanel::runtime
