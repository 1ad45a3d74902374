#pragma once

// What the end-to-end engine tests play through beside the stepped fake device
// (stepped_fake_device.h): a MIDI output library that records what reaches each port, the
// fixture's WAV file, instruments inserted as the plug-in layer adds them, and the wait for
// the engine thread.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "daw/midi/midi_output_backend.h"
#include "korvanel/runtime/engine_fwd.h"
#include "korvanel/runtime/session/transport_command.h"
#include "recording_midi_output_backend.h"
#include "test_plugins.h"

namespace daw::plugin {
class PluginInstance;
}

namespace korvanel::runtime {
class Engine;
}

namespace korvanel::runtime::testing {

using SentMidi = daw::midi::testing::SentMidiBytes;

// The MIDI library as the worker thread uses it: every message kept with its port ("*" for
// every port), in order. The log outlives the back end, which the worker drops on its thread.
class RecordingMidiLibrary {
 public:
  RecordingMidiLibrary();
  std::unique_ptr<daw::midi::MidiOutputBackend> make_backend() const;
  std::vector<SentMidi> sent_to(std::string_view port) const;

 private:
  std::shared_ptr<daw::midi::testing::SharedMidiLog> log_;
};

// A stereo float WAV at 48 kHz of `frames` frames: a different ramp on each side, so a sample
// out of place or on the wrong side shows.
std::vector<float> write_test_wav(const std::filesystem::path& path, std::size_t frames);

inline constexpr std::chrono::seconds kEnginePatience{10};

// Inserts `plugin` as the plug-in layer adds an instrument: at the node of plug-in id
// `plugin_id`, keyed by the track `track_id`.
void insert_instrument(AudioEngineState& audio, const std::string& plugin_id,
                       const std::string& track_id,
                       std::unique_ptr<daw::plugin::PluginInstance> plugin);

// A note-recording instrument sounding `level`, as plug-in "synth" of track "i", with room to
// log `room` events: its log.
std::shared_ptr<korvanel::testing::NoteRecordingInstrument::Log> insert_note_recorder(
    AudioEngineState& audio, float level = 0.0f, std::size_t room = 4096);

// Waits until a whole engine turn ran after everything the device did so far: two more
// snapshots, since the first may come from a turn that began before.
void wait_for_a_whole_turn(Engine& engine);

// Sends a transport command and waits for the engine's answer, which must be success.
void transport_and_wait(Engine& engine, TransportCommand command);

}  // namespace korvanel::runtime::testing
