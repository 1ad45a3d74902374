/*
 * Wires the dispatch fixture's members into the engine command dispatcher and adds helpers for
 * tests that need a running fake device. A test inserts a note-recording instrument, dispatches
 * notes, and then stops the device to read back the MIDI the instrument received.
 */
#include "dispatch_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

#include "daw/core/runtime_id.h"
#include "daw/engine/plugin_instrument_node.h"
#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/audio_runtime.h"

namespace korvanel::runtime::testing {

DispatchFixture::DispatchFixture(std::shared_ptr<AraStatusRecorder> recorder,
                                 daw::audio_device::FakeDeviceOptions device)
    : audio(fake_backend_factory(std::move(device))), hub(event_sink, std::move(recorder)) {
  // Offline inputs stand in for opening real MIDI ports, so route changes can open connections
  // without hardware.
  midi_input.open_port = offline_midi_inputs();
}

DispatchFixture::~DispatchFixture() = default;

// Every command goes through the single context that binds all of the fixture's state.
DispatchOutcome DispatchFixture::dispatch(EngineCommand command) {
  return dispatch_engine_command(std::move(command), context);
}

// std::exchange hands back the recorded events and leaves the vector empty for the next check.
std::vector<BackendEvent> DispatchFixture::take_events() { return std::exchange(events, {}); }

std::shared_ptr<korvanel::testing::NoteRecordingInstrument::Log>
DispatchFixture::insert_recording_instrument(const std::string& track_id) {
  auto instrument = std::make_unique<korvanel::testing::NoteRecordingInstrument>(0.0f, 0, 256);
  auto log = instrument->log();
  // The runtime id comes from "synth", the plug-in that the test projects' instrument tracks use,
  // so the node is found for track_id.
  const auto inserted = audio.send_audio_command(cmd::InsertInstrumentNode{
      daw::runtime_id_from_str("synth"),
      std::make_unique<daw::engine::PluginInstrumentNode>(std::move(instrument), 4096, "synth"),
      daw::mixer::make_shared_text(track_id), daw::mixer::NodeParts::complete(), {}});
  EXPECT_TRUE(inserted) << inserted.error();
  return log;
}

std::vector<daw::midi::MidiMessage> DispatchFixture::stop_and_take_delivered(
    const korvanel::testing::NoteRecordingInstrument::Log& log) {
  const std::uint64_t calls = log.calls.load();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Waits for eight more process calls, giving up after five seconds, so the dispatched notes have
  // had time to be rendered.
  while (log.calls.load() < calls + 8 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  (**audio.runtime_slot().lock()).reset();
  std::vector<daw::midi::MidiMessage> delivered;
  for (const auto& entry : log.delivered)
    delivered.push_back(entry.event.message);
  return delivered;
}

bool DispatchFixture::playing() const {
  return engine.session.transport().status == daw::transport::TransportStatus::Playing;
}

}  // namespace korvanel::runtime::testing
