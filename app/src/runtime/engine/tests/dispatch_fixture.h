#pragma once

// The state the engine loop hands every command, built around an engine thread state on a
// hand-moved clock: a recording MIDI output, a recording event sink, and the audio engine
// state over the in-memory fake device (not started unless a test starts it).

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "daw/audio_device/fake_audio_backend.h"
#include "engine_test_support.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/engine/command_dispatch.h"
#include "korvanel/runtime/engine/engine_event_hub.h"
#include "offline_midi_inputs.h"
#include "test_plugins.h"

namespace korvanel::runtime::testing {

inline daw::audio_device::FakeDeviceOptions fake_speakers() {
  daw::audio_device::FakeDeviceOptions options;
  options.devices = {daw::audio_device::FakeDevice{
      "Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {48000}, true}};
  options.periods = {256};
  options.pace = std::chrono::microseconds(500);
  return options;
}

inline AudioBackendFactory fake_backend_factory(daw::audio_device::FakeDeviceOptions options) {
  return [options]() -> daw::Expected<std::unique_ptr<daw::audio_device::AudioBackend>,
                                      daw::AudioEngineError> {
    return std::unique_ptr<daw::audio_device::AudioBackend>(
        std::make_unique<daw::audio_device::FakeAudioBackend>(options));
  };
}

using korvanel::testing::offline_midi_inputs;

class DispatchFixture : public EngineFixture {
 public:
  explicit DispatchFixture(std::shared_ptr<AraStatusRecorder> recorder = nullptr,
                           daw::audio_device::FakeDeviceOptions device = fake_speakers());
  ~DispatchFixture();

  DispatchOutcome dispatch(EngineCommand command);

  std::vector<BackendEvent> take_events();

  // A note-recording instrument as track `track_id`'s instrument node on the started device;
  // answers the log of the notes it receives.
  std::shared_ptr<korvanel::testing::NoteRecordingInstrument::Log> insert_recording_instrument(
      const std::string& track_id);

  // Lets the device play eight more periods, stops it, and answers the MIDI the instrument
  // received.
  std::vector<daw::midi::MidiMessage> stop_and_take_delivered(
      const korvanel::testing::NoteRecordingInstrument::Log& log);
  bool playing() const;

  std::vector<BackendEvent> events;
  BackendEventSink event_sink = [this](BackendEvent event) { events.push_back(std::move(event)); };
  MidiInputRoutingState midi_input;
  bool snapshot_dirty = false;
  ChannelPair<EngineCommand> channel = make_channel<EngineCommand>();
  AutoInputState auto_input;
  AudioEngineState audio;
  MidiInputActivityRecord input_activity;
  NoteIngress note_ingress;
  MidiMappingRuntime mappings;
  AudioCaptureSession capture;
  EngineEventHub hub;
  AutomationWriteLockSlot write_locks;
  EngineDispatchContext context{event_sink,     engine,   midi_input, notes, snapshot_dirty,
                                channel.sender, sink,     auto_input, audio, input_activity,
                                note_ingress,   mappings, capture,    hub,   write_locks};
};

}  // namespace korvanel::runtime::testing
