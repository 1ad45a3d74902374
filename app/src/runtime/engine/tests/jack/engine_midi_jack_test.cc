// The running engine's MIDI input end to end against the private JACK server: small libjack
// clients play a controller and a keyboard into ports the page gave roles, and the page sees
// mapped commands and learned controllers, and an instrument track's node plays the keys.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daw/audio_device/system_audio_backend.h"
#include "daw/core/runtime_id.h"
#include "daw/engine/plugin_instrument_node.h"
#include "daw/midi/midi_message.h"
#include "dispatch_fixture.h"
#include "engine_end_to_end_support.h"
#include "jack_midi_sender.h"
#include "jack_test_client.h"
#include "korvanel/runtime/engine/backend_event_sink.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/engine/engine.h"
#include "project_builders.h"
#include "recording_emitter.h"
#include "test_plugins.h"

namespace korvanel::runtime {
namespace {

using namespace std::chrono_literals;
using korvanel::testing::JackMidiSender;
using korvanel::testing::RecordedEvent;
namespace ec = engine_command;

constexpr auto kPatience = 30s;

project::MidiMappingEntry command_mapping(std::string id, std::optional<std::string> device,
                                          std::uint8_t controller, std::string command) {
  project::MidiMappingDefinition definition;
  definition.id = std::move(id);
  definition.source =
      project::MidiMappingSource{std::move(device), {}, project::MidiMappingCc{controller}};
  definition.target = project::MidiMappingCommandTarget{std::move(command)};
  return {std::move(definition), "project"};
}

class JackEngineMidi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!korvanel::testing::private_jack_server_configured() ||
        !daw::audio_device::jack_server_answers()) {
      GTEST_SKIP() << "no private JACK server in this run";
    }
    ASSERT_TRUE(ctl.ok());
    ASSERT_TRUE(keys.ok());
  }
  void TearDown() override { engine.take_and_stop(); }

  void start(AudioEngineState audio = AudioEngineState{AudioBackendFactory{}}) {
    engine.start({forward_backend_event_sink(page), std::nullopt, std::move(audio),
                  [this] { return midi_out.make_backend(); }});
  }
  void send(EngineCommand command) {
    const daw::Status sent = engine.send(std::move(command));
    ASSERT_TRUE(sent) << sent.error();
  }
  // Waits until the page has an event that `done` accepts; false on time-out.
  bool wait_for(const std::function<bool(const RecordedEvent&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const RecordedEvent& event : page->events()) {
        if (done(event)) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  std::vector<RecordedEvent> events_named(std::string_view name) const {
    std::vector<RecordedEvent> found;
    for (RecordedEvent& event : page->events()) {
      if (event.name == name) found.push_back(std::move(event));
    }
    return found;
  }
  void set_project(std::optional<std::string> midi_input) {
    playback::testing::ProjectBuilder builder;
    project::InstrumentTrack track = playback::testing::make_instrument_track("i");
    track.midi_input = std::move(midi_input);
    builder.add_track(std::move(track));
    auto reply = engine.send_transport_with_reply(
        transport_command::SetProject{project::Project{builder.model(), {}}});
    ASSERT_TRUE(reply) << reply.error();
    auto answered = reply->receive_for(kPatience);
    ASSERT_TRUE(answered.value.has_value());
    ASSERT_TRUE(*answered.value) << answered.value->error();
  }
  // The controller sends `values` on CC 7 of channel 1, then CC 8 as a marker whose mapped
  // command shows that everything before it went through the engine.
  void play_controller(const std::vector<std::uint8_t>& values) {
    for (std::uint8_t value : values) {
      ASSERT_TRUE(ctl.send({0xB0, 7, value}));
    }
    ASSERT_TRUE(ctl.send({0xB0, 8, 127}));
    ASSERT_TRUE(wait_for([](const RecordedEvent& event) {
      return event.name == "midi:mapped-command" &&
             event.payload == R"({"mappingId":"marker","command":"test.marker"})";
    }));
  }

  JackMidiSender ctl{"kvl-test-e2e-ctl"};
  JackMidiSender keys{"kvl-test-e2e-keys"};
  const std::string ctl_port = "kvl-test-e2e-ctl:out";
  const std::string keys_port = "kvl-test-e2e-keys:out";
  std::shared_ptr<korvanel::testing::RecordingEmitter> page =
      std::make_shared<korvanel::testing::RecordingEmitter>();
  testing::RecordingMidiLibrary midi_out;
  Engine engine;
};

TEST_F(JackEngineMidi, ControllerValuesFireMappedCommandsOnRisingEdgesOnly) {
  start();
  send(ec::SetMidiMappings{{command_mapping("play", ctl_port, 7, "transport.play"),
                            command_mapping("marker", std::nullopt, 8, "test.marker")}});
  send(ec::SetMidiPortRoles{{ctl_port}, {}});
  ASSERT_TRUE(ctl.wait_for_connections(1, kPatience));

  play_controller({0, 100, 120, 30, 90});
  const std::vector<RecordedEvent> fired = events_named("midi:mapped-command");
  const RecordedEvent play{"midi:mapped-command",
                           R"({"mappingId":"play","command":"transport.play"})"};
  const RecordedEvent marker{"midi:mapped-command",
                             R"({"mappingId":"marker","command":"test.marker"})"};
  // 0 stays low; 100 rises (fires); 120 stays high; 30 falls; 90 rises again (fires).
  EXPECT_EQ(fired, (std::vector<RecordedEvent>{play, play, marker}));
  EXPECT_TRUE(events_named("midi:learn-captured").empty());
}

TEST_F(JackEngineMidi, LearnCapturesOneControllerThenTurnsOff) {
  start();
  send(ec::SetMidiMappings{{command_mapping("marker", std::nullopt, 8, "test.marker")}});
  send(ec::SetMidiPortRoles{{ctl_port}, {keys_port}});
  ASSERT_TRUE(ctl.wait_for_connections(1, kPatience));
  ASSERT_TRUE(keys.wait_for_connections(1, kPatience));

  // A track port's controller is not a control port's: learn waits for the control port.
  send(ec::SetMidiLearnActive{true});
  ASSERT_TRUE(keys.send({0xB0, 21, 5}));
  ASSERT_TRUE(keys.wait_drained(kPatience));
  ASSERT_TRUE(ctl.send({0xB4, 21, 77}));  // CC 21 on channel 5
  ASSERT_TRUE(ctl.send({0xB4, 22, 78}));  // learn is off again: not captured
  play_controller({});

  const std::vector<RecordedEvent> captured = events_named("midi:learn-captured");
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0].payload,
            R"({"deviceKey":")" + ctl_port + R"(","channel":5,"ccNumber":21,"value":77})");
}

TEST_F(JackEngineMidi, ANoteFromATrackPortReachesTheInstrumentTracksNode) {
  AudioEngineState audio(testing::fake_backend_factory(testing::fake_speakers()));
  ASSERT_TRUE(audio.start());
  auto instrument = std::make_unique<korvanel::testing::NoteRecordingInstrument>(0.0f, 0, 4096);
  const auto notes = instrument->log();
  ASSERT_TRUE(audio.send_audio_command(cmd::InsertInstrumentNode{
      daw::runtime_id_from_str("synth"),
      std::make_unique<daw::engine::PluginInstrumentNode>(std::move(instrument), 4096, "synth"),
      daw::mixer::make_shared_text("i"), daw::mixer::NodeParts::complete(), {}}));
  start(audio);  // the engine shares the runtime

  // The instrument track takes every track port; the keyboard is one.
  set_project("__all__");
  send(ec::SetMidiPortRoles{{}, {keys_port}});
  ASSERT_TRUE(keys.wait_for_connections(1, kPatience));
  ASSERT_TRUE(keys.send({0x90, 64, 90}));
  ASSERT_TRUE(keys.send({0x80, 64, 0}));
  // The engine reports each note as it takes it, and hands it to the audio thread then.
  ASSERT_TRUE(wait_for([](const RecordedEvent& event) {
    return event.name == "midi:input-activity" && event.payload.find("noteOff") != std::string::npos;
  }));
  // A few more periods play it; the device stops before the log is read.
  const std::uint64_t calls = notes->calls.load();
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (notes->calls.load() < calls + 8 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  engine.take_and_stop();
  (**audio.runtime_slot().lock()).reset();
  std::vector<daw::midi::MidiMessage> delivered;
  for (const auto& entry : notes->delivered)
    delivered.push_back(entry.event.message);
  EXPECT_EQ(delivered,
            (std::vector<daw::midi::MidiMessage>{daw::midi::MidiMessage::note_on(0, 64, 90),
                                                 daw::midi::MidiMessage::note_off(0, 64, 0)}));
}

TEST_F(JackEngineMidi, APortATrackNamesOpensWithTheProjectAndClosesWithoutIt) {
  start();
  set_project(keys_port);
  ASSERT_TRUE(keys.wait_for_connections(1, kPatience));
  EXPECT_EQ(ctl.connections(), 0);
  // Roles that add nothing for it leave it open; the project without the input closes it.
  send(ec::SetMidiPortRoles{{ctl_port}, {}});
  ASSERT_TRUE(ctl.wait_for_connections(1, kPatience));
  set_project(std::nullopt);
  EXPECT_TRUE(keys.wait_for_connections(0, kPatience));
  EXPECT_EQ(ctl.connections(), 1);
  engine.take_and_stop();
  // The engine's end closes what is left.
  EXPECT_TRUE(ctl.wait_for_connections(0, kPatience));
}

}  // namespace
}  // namespace korvanel::runtime
