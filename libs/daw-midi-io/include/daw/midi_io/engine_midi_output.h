#pragma once

// The engine thread's MIDI output: every command is first recorded in the record of sounding
// output notes (what the page's activity display is raised from), then handed to the worker.
// The record follows what was handed over, not what reached a device.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daw/midi/midi_output_sink.h"
#include "daw/midi_io/midi_out_worker.h"

namespace daw::midi_io {

class ActiveNoteTracker {
 public:
  struct Channel {
    std::uint32_t sounding = 0;
    std::uint8_t velocity = 0;  // the highest seen, 7 bits
    bool changed = false;
    bool operator==(const Channel&) const = default;
  };
  // Port (none: the command named no port) and channel 0-15.
  using Key = std::pair<std::optional<std::string>, std::uint8_t>;

  static constexpr std::chrono::milliseconds kEmitInterval{33};

  void observe(const midi::MidiOutCommand& command);

  const std::map<Key, Channel>& channels() const { return channels_; }
  std::map<Key, Channel>& channels() { return channels_; }
  std::optional<std::chrono::steady_clock::time_point>& last_emit() { return last_emit_; }

 private:
  std::map<Key, Channel> channels_;
  std::optional<std::chrono::steady_clock::time_point> last_emit_;
};

class EngineMidiOutput final : public midi::MidiOutputSink {
 public:
  explicit EngineMidiOutput(MidiOutWorkerHandle handle);
  // What a batch still holds goes to the worker before it stops.
  ~EngineMidiOutput() override;

  void send(midi::MidiOutCommand command) override;
  void all_notes_off() override;

  // While the batch lives, commands are recorded at once but handed to the worker together
  // when it ends: one wake of the worker per engine turn instead of one per message, which
  // costs more than the rest of a busy turn. Batches do not nest.
  class [[nodiscard]] Batch {
   public:
    explicit Batch(EngineMidiOutput& output) : output_(output) { output_.batching_ = true; }
    ~Batch() { output_.flush(); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    EngineMidiOutput& output_;
  };
  Batch batch() { return Batch(*this); }

  ActiveNoteTracker& notes() { return notes_; }

 private:
  void flush();

  ActiveNoteTracker notes_;
  std::vector<midi::MidiOutCommand> held_;
  bool batching_ = false;
  MidiOutWorkerHandle handle_;  // dropped first: the worker ends before the record goes
};

}  // namespace daw::midi_io
