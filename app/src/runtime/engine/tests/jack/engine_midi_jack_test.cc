// The running engine's MIDI input end to end against the private JACK server: small libjack
// clients play a controller and a keyboard into ports the page gave roles, and the page sees
// mapped commands and learned controllers, and an instrument track's node plays the keys.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daw/audio_device/system_audio_backend.h"
#include "daw/core/json/io.h"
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

// A macro row that jumps to every value: the page sees each value the engine took.
project::MidiMappingEntry macro_mapping(std::string macro, std::uint8_t controller) {
  project::MidiMappingDefinition definition;
  definition.id = macro;
  definition.source = project::MidiMappingSource{std::nullopt, {}, project::MidiMappingCc{controller}};
  definition.target = project::MidiMappingMacroTarget{std::move(macro)};
  definition.takeover = "jump";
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
  // The normalized values of macro `macro` the page was sent, in order.
  std::vector<double> macro_values(std::string_view macro) const {
    std::vector<double> values;
    for (const RecordedEvent& event : events_named("midi:macro-intent")) {
      auto batch = daw::json::read_text<protocol::MidiMacroIntentBatch>(event.payload);
      if (!batch) continue;
      for (const auto& intent : batch->intents) {
        if (intent.macro_id == macro) values.push_back(intent.normalized);
      }
    }
    return values;
  }
  // Sends controller `controller` = `value` on channel 1 of the control port until macro
  // `macro` (mapped to it) shows the engine took it.
  void turn_knob(std::string_view macro, std::uint8_t controller, std::uint8_t value) {
    const std::size_t before = macro_values(macro).size();
    const double expected = value / 127.0;
    EXPECT_TRUE(ctl.send_until({0xB0, controller, value}, [&] {
      const std::vector<double> seen = macro_values(macro);
      return seen.size() > before && std::abs(seen.back() - expected) < 1e-9;
    })) << "value " << int{value} << " never reached the engine";
  }
  bool seen(std::string_view name, std::string_view fragment) const {
    for (const RecordedEvent& event : events_named(name)) {
      if (event.payload.find(fragment) != std::string::npos) return true;
    }
    return false;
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
                            macro_mapping("knob", 7)}});
  send(ec::SetMidiPortRoles{{ctl_port}, {}});
  ASSERT_TRUE(ctl.wait_for_connections(1, kPatience));

  for (std::uint8_t value : {0, 100, 120, 30, 90}) turn_knob("knob", 7, value);
  const RecordedEvent play{"midi:mapped-command",
                           R"({"mappingId":"play","command":"transport.play"})"};
  // 0 stays low; 100 rises (fires); 120 stays high; 30 falls; 90 rises again (fires).
  EXPECT_EQ(events_named("midi:mapped-command"), (std::vector<RecordedEvent>{play, play}));
  EXPECT_TRUE(events_named("midi:learn-captured").empty());
}

TEST_F(JackEngineMidi, LearnCapturesOneControllerThenTurnsOff) {
  start();
  send(ec::SetMidiMappings{{macro_mapping("knob", 22)}});
  send(ec::SetMidiPortRoles{{ctl_port}, {keys_port}});
  ASSERT_TRUE(ctl.wait_for_connections(1, kPatience));
  ASSERT_TRUE(keys.wait_for_connections(1, kPatience));

  // A track port's controller is not a control port's: learn waits for the control port.
  send(ec::SetMidiLearnActive{true});
  ASSERT_TRUE(keys.send({0xB0, 21, 5}));
  ASSERT_TRUE(keys.wait_drained(kPatience));
  // CC 21 on channel 5.
  ASSERT_TRUE(ctl.send_until({0xB4, 21, 77}, [&] { return seen("midi:learn-captured", ""); }));
  turn_knob("knob", 22, 78);  // learn is off again: not captured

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
  // The engine reports each note as it takes it, and hands it to the audio thread then.
  ASSERT_TRUE(keys.send_until({0x90, 64, 90}, [&] { return seen("midi:input-activity", "noteOn"); }));
  ASSERT_TRUE(
      keys.send_until({0x80, 64, 0}, [&] { return seen("midi:input-activity", "noteOff"); }));
  // A few more periods play it; the device stops before the log is read.
  const std::uint64_t calls = notes->calls.load();
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (notes->calls.load() < calls + 8 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  engine.take_and_stop();
  (**audio.runtime_slot().lock()).reset();
  std::vector<daw::midi::MidiMessage> delivered;
  for (const auto& entry : notes->delivered) {
    // A note sent again after a lost JACK cycle counts once.
    if (delivered.empty() || !(delivered.back() == entry.event.message)) {
      delivered.push_back(entry.event.message);
    }
  }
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
