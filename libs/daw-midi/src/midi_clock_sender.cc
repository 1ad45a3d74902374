/*
 * Sends MIDI clock and transport bytes to a chosen set of named output ports through a backend.
 * set_ports picks the ports and whether transport and song position messages go out at all. start,
 * stop and continue_playback each send a single transport byte. advance turns elapsed quarter
 * notes into timing clock bytes through a fractional accumulator that start resets. Each message
 * goes to every chosen port, in the order the ports were given.
 */
#include "daw/midi/midi_clock_sender.h"

#include <algorithm>
#include <array>
#include <utility>

#include "daw/core/saturating.h"

namespace daw::midi {

void MidiClockSender::set_ports(std::span<const std::string> port_names, bool send_transport,
                                bool send_song_position, MidiOutputBackend& backend) {
  // If the sender had no ports, it starts counting afresh once ports are set. While there are no
  // ports, advance never adds to the accumulator, so an old fraction would otherwise bring the
  // first clock early.
  const bool was_empty = ports_.empty();
  std::vector<std::string> ports;
  ports.reserve(port_names.size());
  for (const std::string& name : port_names) {
    if (name.empty()) continue;
    backend.ensure_port(name);
    // ensure_port is still called for a repeated name, but each port is kept once so it receives
    // each message once.
    if (std::find(ports.begin(), ports.end(), name) == ports.end()) ports.push_back(name);
  }
  ports_ = std::move(ports);
  send_transport_ = send_transport;
  send_song_position_ = send_song_position;
  if (was_empty && !ports_.empty()) accumulator_ = 0.0;
}

void MidiClockSender::start(MidiOutputBackend& backend) {
  accumulator_ = 0.0;
  if (!send_transport_) return;
  const std::array<std::uint8_t, 1> message{kMidiStart};
  send_to_all(message, backend);
}

void MidiClockSender::stop(MidiOutputBackend& backend) {
  if (!send_transport_) return;
  const std::array<std::uint8_t, 1> message{kMidiStop};
  send_to_all(message, backend);
}

void MidiClockSender::continue_playback(MidiOutputBackend& backend) {
  if (!send_transport_) return;
  const std::array<std::uint8_t, 1> message{kMidiContinue};
  send_to_all(message, backend);
}

void MidiClockSender::advance(double quarters, MidiOutputBackend& backend) {
  // Written so that NaN is refused too: once in the accumulator it would stop the clock for
  // good.
  if (ports_.empty() || !(quarters > 0.0)) return;
  accumulator_ += quarters;
  const std::array<std::uint8_t, 1> message{kMidiTimingClock};
  int sent = 0;
  while (accumulator_ >= kQuartersPerClock) {
    send_to_all(message, backend);
    accumulator_ -= kQuartersPerClock;
    // This caps the burst from one large step. The rest of the time is dropped rather than
    // carried, so a jump forward does not flood the ports over later calls.
    if (++sent == kMaxClocksPerAdvance) {
      accumulator_ = 0.0;
      break;
    }
  }
}

void MidiClockSender::song_position(double position_quarters, MidiOutputBackend& backend) {
  if (!send_song_position_ || ports_.empty()) return;
  const double sixteenths = position_quarters * 4.0;
  // Negative and NaN positions both become 0, because NaN fails the comparison. For example, 2.5
  // quarters gives 10 sixteenths. Larger values stop at kMaxSongPosition.
  const std::uint32_t position = std::min(
      saturating_cast<std::uint32_t>(sixteenths > 0.0 ? sixteenths : 0.0), kMaxSongPosition);
  // The position is split into two 7-bit data bytes, low bits first. For example, 200 becomes 0x48
  // and then 0x01.
  const std::array<std::uint8_t, 3> message{kMidiSongPositionPointer,
                                            static_cast<std::uint8_t>(position & 0x7F),
                                            static_cast<std::uint8_t>((position >> 7) & 0x7F)};
  send_to_all(message, backend);
}

void MidiClockSender::send_to_all(std::span<const std::uint8_t> bytes,
                                  MidiOutputBackend& backend) const {
  for (const std::string& port : ports_)
    backend.send_to_port(port, bytes);
}

}  // namespace daw::midi
