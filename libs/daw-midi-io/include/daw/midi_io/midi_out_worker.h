#pragma once

// The one thread through which MIDI leaves the program ("daw-midi-out-worker", OS name
// "kvl-midi-out"). The engine thread hands it commands through an unbounded channel and never
// waits on a device; the worker owns the port table and the MIDI clock sender and performs
// the commands one at a time, in the order they were sent.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "daw/midi/midi_clock_sender.h"
#include "daw/midi/midi_out_command.h"
#include "daw/midi/midi_output_backend.h"

namespace daw::midi_io {

// Performs one command against the port table and the clock sender.
void perform_midi_out_command(const midi::MidiOutCommand& command, midi::MidiOutputBackend& backend,
                              midi::MidiClockSender& clock);

class MidiOutWorkerHandle {
 public:
  // Made on the worker thread, before the first command; dropped there after the last.
  using BackendFactory = std::function<std::unique_ptr<midi::MidiOutputBackend>()>;

  MidiOutWorkerHandle(MidiOutWorkerHandle&&) noexcept = default;
  MidiOutWorkerHandle& operator=(MidiOutWorkerHandle&&) = delete;
  // Queues the stop request behind every pending command and waits for the worker.
  ~MidiOutWorkerHandle();

  // Returns at once; dropped without a report when the worker has ended.
  void send(midi::MidiOutCommand command);
  // Every command, in order, in one hand-over (one wake of the worker); `commands` is left
  // empty with its room.
  void send_all(std::vector<midi::MidiOutCommand>& commands);
  void all_notes_off();

 private:
  struct Channel {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::optional<midi::MidiOutCommand>> items;  // empty item: stop
    bool receiver_gone = false;
  };
  friend MidiOutWorkerHandle spawn_midi_out_worker(BackendFactory make_backend);
  MidiOutWorkerHandle(std::shared_ptr<Channel> channel, std::thread thread);
  static void run(const std::shared_ptr<Channel>& channel, const BackendFactory& make_backend);

  // The worker's join handle, taken out once under its lock.
  struct Join {
    std::mutex mutex;
    std::optional<std::thread> thread;
  };

  std::shared_ptr<Channel> channel_;
  std::unique_ptr<Join> join_;
};

// The worker over the given port table; fatal "spawn midi out worker" when no thread starts.
MidiOutWorkerHandle spawn_midi_out_worker(MidiOutWorkerHandle::BackendFactory make_backend);
// The worker over the system's MIDI outputs.
MidiOutWorkerHandle spawn_midi_out_worker();

}  // namespace daw::midi_io
