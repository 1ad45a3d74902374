#pragma once

// MIDI input ports over RtMidi. Each open port delivers every message (system exclusive,
// timing clock and active sensing too) on the library's own thread: stamped with a monotonic
// instant derived from the port's clock, parsed, and handed to the connection's handler.
// Nothing on that path takes a lock of ours.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "daw/midi/midi_short_message.h"

namespace daw::midi_io {

using MidiInputInstant = std::chrono::steady_clock::time_point;

// When an incoming MIDI message happened: from the port's own clock, or its arrival when that
// clock cannot be used. The page sees it as "captureClock" "device" or "arrival".
struct MidiInputTime {
  MidiInputInstant instant;
  bool arrival = false;
  bool operator==(const MidiInputTime&) const = default;
};

// How a port's clock maps onto the monotonic clock: the port time and instant of the anchor,
// and the latest port time accepted. No anchor until the first timed message.
struct MidiInputClockAnchor {
  std::uint64_t anchor_micros = 0;
  std::uint64_t last_micros = 0;
  std::optional<MidiInputInstant> anchor_instant;
};

// The longest a port time may lie after its anchor before the anchor is taken anew.
inline constexpr std::uint64_t kMidiInputAnchorSpanMicros = 86'400'000'000;  // one day

// The instant of a message with port time `port_micros` (0: the port has none) that arrived
// at `now`. Instants are measured from the anchor, never from the previous message; a port
// clock that runs backwards, or too far ahead, is anchored again at the arrival.
MidiInputTime midi_input_timestamp(MidiInputClockAnchor& anchor, std::uint64_t port_micros,
                                   MidiInputInstant now);

// A port's absolute clock in microseconds, summed from the library's per-message deltas. It
// starts above 0, so even the first message has a time; it never falls to 0 ("no time").
class MidiInputPortClock {
 public:
  // The port time of a message `delta_seconds` after the previous one (the first one's delta
  // is 0). A negative delta moves the clock back, which re-anchors its instants.
  std::uint64_t advance(double delta_seconds);

 private:
  std::uint64_t micros_ = 1;
};

// Called on the library's thread with each parsed message and its time.
using MidiInputHandler = std::function<void(midi::ParsedMidiMessage, MidiInputTime)>;

// What one connection's callback works on; owned by the connection, shared with nothing.
struct MidiInputContext {
  MidiInputClockAnchor clock;
  MidiInputPortClock port_clock;
  MidiInputHandler handler;
};

// One message: read the monotonic clock, stamp, parse (a message that does not parse is
// dropped without a word) and hand it over.
void midi_input_callback(MidiInputContext& context, std::uint64_t port_micros,
                         std::span<const std::uint8_t> bytes);

// An open input port. Dropping it closes the port; the handler is not called afterwards.
class MidiInputConnection {
 public:
  // What holds the port open: the library's port with its context, or a test's stand-in.
  class Port {
   public:
    virtual ~Port() = default;
  };

  MidiInputConnection(std::string port_name, std::unique_ptr<Port> port);
  MidiInputConnection(MidiInputConnection&&) noexcept;
  MidiInputConnection& operator=(MidiInputConnection&&) noexcept;
  ~MidiInputConnection();

  const std::string& port_name() const { return port_name_; }

 private:
  std::string port_name_;
  std::unique_ptr<Port> port_;
};

// Opens the input port named exactly `port_name` (JACK when a server answers, else the ALSA
// sequencer, under the program's client name). Fails with "input port not found: " and the
// name, or with the library's own text.
Expected<MidiInputConnection, std::string> start_midi_input_port(std::string_view port_name,
                                                                 MidiInputHandler handler);

// How a user of input ports opens one: `start_midi_input_port`, or a test's stand-in that
// touches no device. Empty means the system's ports.
using MidiInputOpener = std::function<Expected<MidiInputConnection, std::string>(
    std::string_view port_name, MidiInputHandler handler)>;

}  // namespace daw::midi_io
