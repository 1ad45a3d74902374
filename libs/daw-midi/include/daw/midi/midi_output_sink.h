#pragma once

// The engine thread's way out to the MIDI outputs. The engine's implementation records each
// command in its sounding-note tracker and queues it for the MIDI output worker; the engine
// thread never touches a device itself and is never told about delivery failures.

#include "daw/midi/midi_out_command.h"

namespace daw::midi {

class MidiOutputSink {
 public:
  virtual ~MidiOutputSink() = default;

  // Takes the command over; called on the engine thread, in emission order.
  virtual void send(MidiOutCommand command) = 0;

  // Silences every output.
  virtual void all_notes_off() = 0;

 protected:
  MidiOutputSink() = default;
  MidiOutputSink(const MidiOutputSink&) = default;
  MidiOutputSink& operator=(const MidiOutputSink&) = default;
};

}  // namespace daw::midi
