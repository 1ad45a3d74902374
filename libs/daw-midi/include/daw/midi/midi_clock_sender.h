#pragma once

// MIDI clock for external gear: 24 Timing Clock messages per quarter note, plus Start, Stop,
// Continue and Song Position Pointer when they are switched on. Owned by the MIDI output
// worker thread, which turns the engine's clock commands into calls here; every message goes
// to each clock port in turn through the worker's port table.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "daw/midi/midi_output_backend.h"

namespace daw::midi {

inline constexpr std::uint8_t kMidiTimingClock = 0xF8;
inline constexpr std::uint8_t kMidiStart = 0xFA;
inline constexpr std::uint8_t kMidiContinue = 0xFB;
inline constexpr std::uint8_t kMidiStop = 0xFC;
inline constexpr std::uint8_t kMidiSongPositionPointer = 0xF2;

class MidiClockSender {
 public:
  // Quarters per Timing Clock message.
  static constexpr double kQuartersPerClock = 1.0 / 24.0;
  // Clock messages one advance may send; a long stall of the engine must not flood the ports.
  static constexpr int kMaxClocksPerAdvance = 16;
  // Song Position Pointer counts sixteenth notes in 14 bits.
  static constexpr std::uint32_t kMaxSongPosition = 16383;

  MidiClockSender() = default;

  // Opens every non-empty name in list order and makes them the clock ports (duplicates
  // collapse, the first appearance setting the order). Leaving an empty port set restarts the
  // clock phase.
  void set_ports(std::span<const std::string> port_names, bool send_transport,
                 bool send_song_position, MidiOutputBackend& backend);

  // Restarts the clock phase whatever the flags, then sends Start.
  void start(MidiOutputBackend& backend);
  void stop(MidiOutputBackend& backend);
  void continue_playback(MidiOutputBackend& backend);

  // Sends one Timing Clock for every 1/24 quarter that has elapsed, carrying the rest over to
  // the next call. Deltas that are not positive (or not numbers) change nothing.
  void advance(double quarters, MidiOutputBackend& backend);

  // Sends the position in sixteenth notes, negative positions as 0, clamped to 14 bits.
  void song_position(double position_quarters, MidiOutputBackend& backend);

  // The worker's clock-reset command.
  void reset() { accumulator_ = 0.0; }

  const std::vector<std::string>& ports() const { return ports_; }
  double accumulator() const { return accumulator_; }
  bool send_transport() const { return send_transport_; }
  bool send_song_position() const { return send_song_position_; }

 private:
  void send_to_all(std::span<const std::uint8_t> bytes, MidiOutputBackend& backend) const;

  std::vector<std::string> ports_;
  // Quarters advanced since the last Timing Clock; below 1/24 between calls.
  double accumulator_ = 0.0;
  bool send_transport_ = false;
  bool send_song_position_ = false;
};

}  // namespace daw::midi
