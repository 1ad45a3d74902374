/*
 * Runs MIDI output on a thread of its own. The engine-side handle pushes commands into a
 * mutex-guarded queue shared with the worker and wakes it. The worker builds its backend and clock
 * sender on its own thread, takes commands in queue order, and dispatches each one through
 * perform_midi_out_command. An empty item is the stop signal the handle's destructor posts before
 * joining. However run ends, the thread then marks the receiver gone and empties the queue, so
 * later sends are dropped.
 */
#include "daw/midi_io/midi_out_worker.h"

#include <pthread.h>

#include <array>
#include <system_error>
#include <type_traits>

#include "daw/core/fatal.h"
#include "daw/midi_io/midi_port_table.h"
#include "daw/midi_io/rtmidi_driver.h"

namespace daw::midi_io {
namespace {

using midi::MidiOutputBackend;
namespace out = midi::midi_out;

void send_short_message(const out::ShortMessage& command, MidiOutputBackend& backend) {
  const midi::PackedMidiMessage& m = command.message;
  const std::uint8_t length = m.length();
  // A length of 1 sends the status byte alone and 2 sends two bytes; any other length sends three.
  // With a port set the bytes go to that port, otherwise to every port.
  if (length == 1) {
    const std::array<std::uint8_t, 1> bytes{m.status()};
    command.port ? backend.send_to_port(*command.port, bytes) : backend.send_to_all(bytes);
  } else if (length == 2) {
    const std::array<std::uint8_t, 2> bytes{m.status(), m.data1()};
    command.port ? backend.send2_to_port(*command.port, bytes) : backend.send2_to_all(bytes);
  } else {
    const std::array<std::uint8_t, 3> bytes{m.status(), m.data1(), m.data2()};
    command.port ? backend.send3_to_port(*command.port, bytes) : backend.send3_to_all(bytes);
  }
}

void send_program_change(const out::ProgramChange& command, MidiOutputBackend& backend) {
  // The channel keeps only its low 4 bits, so 17 becomes 1 and the messages use 0xB1 and 0xC1.
  const auto c = static_cast<std::uint8_t>(command.channel & 0x0F);
  const auto send3 = [&](std::array<std::uint8_t, 3> bytes) {
    command.port ? backend.send3_to_port(*command.port, bytes) : backend.send3_to_all(bytes);
  };
  // The bank select MSB (controller 0) and LSB (controller 32) go out, when set, before the
  // program change.
  if (command.bank_msb) {
    send3({static_cast<std::uint8_t>(0xB0 | c), 0x00,
           static_cast<std::uint8_t>(*command.bank_msb & 0x7F)});
  }
  if (command.bank_lsb) {
    send3({static_cast<std::uint8_t>(0xB0 | c), 0x20,
           static_cast<std::uint8_t>(*command.bank_lsb & 0x7F)});
  }
  const std::array<std::uint8_t, 2> program{static_cast<std::uint8_t>(0xC0 | c),
                                            static_cast<std::uint8_t>(command.program & 0x7F)};
  command.port ? backend.send2_to_port(*command.port, program) : backend.send2_to_all(program);
}

}  // namespace

void perform_midi_out_command(const midi::MidiOutCommand& command, MidiOutputBackend& backend,
                              midi::MidiClockSender& clock) {
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, out::ShortMessage>) {
          send_short_message(c, backend);
        } else if constexpr (std::is_same_v<T, out::ConnectPort>) {
          backend.ensure_port(c.port);
        } else if constexpr (std::is_same_v<T, out::AllNotesOff>) {
          backend.all_notes_off();
        } else if constexpr (std::is_same_v<T, out::ProgramChange>) {
          send_program_change(c, backend);
        } else if constexpr (std::is_same_v<T, out::ClockAdvance>) {
          clock.advance(c.beats, backend);
        } else if constexpr (std::is_same_v<T, out::Transport>) {
          switch (c.action) {
            case midi::ClockTransport::Start:
              clock.start(backend);
              break;
            case midi::ClockTransport::Stop:
              clock.stop(backend);
              break;
            case midi::ClockTransport::Continue:
              clock.continue_playback(backend);
              break;
          }
        } else if constexpr (std::is_same_v<T, out::SongPosition>) {
          clock.song_position(c.beats, backend);
        } else if constexpr (std::is_same_v<T, out::SetClockPorts>) {
          clock.set_ports(c.ports, c.send_start_stop, c.send_spp_on_seek, backend);
        } else {
          // A command alternative without its own branch fails to compile here.
          static_assert(std::is_same_v<T, out::ResetClock>);
          clock.reset();
        }
      },
      command);
}

MidiOutWorkerHandle::MidiOutWorkerHandle(std::shared_ptr<Channel> channel, std::thread thread)
    : channel_(std::move(channel)), join_(std::make_unique<Join>()) {
  // The thread sits in an optional under Join's mutex, so joining and resetting it are serialised.
  join_->thread.emplace(std::move(thread));
}

MidiOutWorkerHandle::~MidiOutWorkerHandle() {
  if (!channel_) return;  // moved from
  {
    std::lock_guard lock(channel_->mutex);
    // The stop item goes after every command already queued, so the worker performs those first.
    channel_->items.emplace_back(std::nullopt);
  }
  channel_->wake.notify_one();
  std::lock_guard lock(join_->mutex);
  if (join_->thread && join_->thread->joinable()) join_->thread->join();
  join_->thread.reset();
}

void MidiOutWorkerHandle::send(midi::MidiOutCommand command) {
  {
    std::lock_guard lock(channel_->mutex);
    // Once the worker has ended, the command is silently dropped.
    if (channel_->receiver_gone) return;
    channel_->items.emplace_back(std::move(command));
  }
  channel_->wake.notify_one();
}

void MidiOutWorkerHandle::send_all(std::vector<midi::MidiOutCommand>& commands) {
  if (commands.empty()) return;
  {
    std::lock_guard lock(channel_->mutex);
    if (!channel_->receiver_gone) {
      for (midi::MidiOutCommand& command : commands) channel_->items.emplace_back(std::move(command));
    }
  }
  // The vector is emptied even when its commands were dropped, and it keeps its capacity for the
  // caller.
  commands.clear();
  channel_->wake.notify_one();
}

void MidiOutWorkerHandle::all_notes_off() {
  send(midi::midi_out::AllNotesOff{});
}

void MidiOutWorkerHandle::run(const std::shared_ptr<Channel>& channel,
                              const BackendFactory& make_backend) {
  // The backend and clock are built on the worker thread, so ports are opened and closed only
  // there.
  std::unique_ptr<MidiOutputBackend> backend = make_backend();
  auto clock = std::make_unique<midi::MidiClockSender>();
  for (;;) {
    std::optional<midi::MidiOutCommand> item;
    {
      std::unique_lock lock(channel->mutex);
      // The predicate makes a wake-up with an empty queue go back to waiting.
      channel->wake.wait(lock, [&] { return !channel->items.empty(); });
      item = std::move(channel->items.front());
      channel->items.pop_front();
    }
    if (!item) break;
    perform_midi_out_command(*item, *backend, *clock);
  }
  // The clock is destroyed before the backend, then the backend is destroyed.
  clock.reset();
  backend.reset();  // every open connection is silenced and closed
}

MidiOutWorkerHandle spawn_midi_out_worker(MidiOutWorkerHandle::BackendFactory make_backend) {
  auto channel = std::make_shared<MidiOutWorkerHandle::Channel>();
  std::thread thread;
  try {
    // The lambda holds its own copy of the shared channel, so the queue lives as long as either
    // side does.
    thread = std::thread([channel, make_backend = std::move(make_backend)] {
      pthread_setname_np(pthread_self(), "kvl-midi-out");
      try {
        MidiOutWorkerHandle::run(channel, make_backend);
      } catch (...) {
        // A failure ends the worker only; the engine thread is not told.
      }
      // This runs on every exit from run, whether a normal stop or an exception.
      std::lock_guard lock(channel->mutex);
      channel->receiver_gone = true;
      channel->items.clear();
    });
  } catch (const std::system_error&) {
    // A thread that cannot be created is fatal.
    fatal("spawn midi out worker");
  }
  return MidiOutWorkerHandle(std::move(channel), std::move(thread));
}

MidiOutWorkerHandle spawn_midi_out_worker() {
  return spawn_midi_out_worker([]() -> std::unique_ptr<midi::MidiOutputBackend> {
    // The port table, and through it the system driver, are built on the worker thread.
    return std::make_unique<MidiOutputPortTable>(make_system_midi_output_driver());
  });
}

}  // namespace daw::midi_io
