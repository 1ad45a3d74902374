#pragma once

// The engine thread's way out to the MIDI outputs. The engine's implementation records each
// message in its sounding-note tracker and queues it for the MIDI output worker; the engine
// thread never touches a device itself and is never told about delivery failures.

#include <optional>
#include <string_view>

#include "daw/midi/midi_short_message.h"

namespace daw::midi {

// One short message for the outputs. The port name is borrowed for the call only: a sink that
// keeps the message copies it. Without a port the message goes to every output.
struct MidiOutputMessage {
  PackedMidiMessage message;
  std::optional<std::string_view> port;

  bool operator==(const MidiOutputMessage&) const = default;
};

class MidiOutputSink {
 public:
  virtual ~MidiOutputSink() = default;

  // Accepts every message; called synchronously on the engine thread, in emission order.
  virtual void send(const MidiOutputMessage& message) = 0;

  // Silences every output.
  virtual void all_notes_off() = 0;

 protected:
  MidiOutputSink() = default;
  MidiOutputSink(const MidiOutputSink&) = default;
  MidiOutputSink& operator=(const MidiOutputSink&) = default;
};

}  // namespace daw::midi
