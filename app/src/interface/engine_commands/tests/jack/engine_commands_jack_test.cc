// From the page's commands to MIDI devices on the private JACK server, through the command
// harness only: small libjack clients stand for a synthesizer and a clock follower, the
// engine thread runs with the system's MIDI (JACK), and what reaches the clients is checked
// byte for byte. And a recording start whose input cannot open, on an engine playing to the
// server.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "command_harness.h"
#include "daw/audio_device/system_audio_backend.h"
#include "daw/core/json/io.h"
#include "daw/transport/transport_snapshot.h"
#include "jack_audio_clients.h"
#include "jack_midi_sender.h"
#include "jack_test_client.h"
#include "korvanel/protocol/midi_port_records.h"
#include "korvanel/interface/engine_commands/midi_output_commands.h"
#include "korvanel/interface/engine_commands/midi_recording_commands.h"
#include "korvanel/interface/engine_commands/transport_commands.h"
#include "korvanel/interface/engine_commands/transport_wait_commands.h"
#include "korvanel/project/default_project.h"
#include "korvanel/recording/recording_latency_registry.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/engine/engine.h"
#include "korvanel/runtime/input_hub.h"
#include "project_builders.h"
#include "scratch_dir.h"

namespace korvanel::interface::engine_commands {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using dispatch::declared;

constexpr auto kPatience = 30s;

const auto kRows = testing::test_table<10>({
    declared<kListMidiPorts>("midi_recording"),
    declared<kTransportSetMidiOutput>("midi_recording"),
    declared<kTransportSetMidiSync>("midi_recording"),
    declared<kTransportPlay>("transport"),
    declared<kTransportInitialSnapshot>("transport"),
    declared<kEnginePlayNote>("transport"),
    declared<kEngineStopNote>("transport"),
    declared<kAudioTransportStop>("transport"),
    declared<kTransportStop>("engine"),
    declared<kTransportLoadProjectAndSeek>("engine"),
});

template <typename Predicate>
bool within_patience(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool is_note(const Bytes& message) {
  return !message.empty() && (message[0] & 0xE0) == 0x80;  // note off or note on
}
bool is_system_realtime(const Bytes& message) {
  return message.size() == 1 && message[0] >= 0xF8;
}

class JackEngineCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!korvanel::testing::private_jack_server_configured() ||
        !daw::audio_device::jack_server_answers()) {
      GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
    }
    ASSERT_TRUE(synth.ok());
    ASSERT_TRUE(synth.add_midi_input("in"));
    ASSERT_TRUE(synth.activate());
    ASSERT_TRUE(follower.ok());
    ASSERT_TRUE(follower.add_midi_input("in"));
    ASSERT_TRUE(follower.activate());
    ASSERT_TRUE(keys.ok());
    // The system's MIDI ports: no MIDI back end of our own.
    engine->start({[](runtime::BackendEvent) {}, std::nullopt,
                   runtime::AudioEngineState(runtime::AudioBackendFactory{}), {}});
  }
  void TearDown() override { engine->take_and_stop(); }

  void resolves_null(std::string_view name, std::string_view arguments) {
    const korvanel::testing::CallAnswer answer = harness.call(name, arguments);
    ASSERT_TRUE(answer.resolved()) << name << ": " << answer.error();
    EXPECT_EQ(answer.json(), "null") << name;
  }
  daw::transport::TransportSnapshot snapshot() {
    const korvanel::testing::CallAnswer answer = harness.call("transport_initial_snapshot", "{}");
    EXPECT_TRUE(answer.resolved()) << answer.error();
    return daw::json::read_text<daw::transport::TransportSnapshot>(answer.json()).value();
  }
  // The default project: "track-1" is a MIDI track on channel 1 playing to the chosen output.
  void load_default_project() {
    resolves_null("transport_load_project_and_seek",
                  R"({"project":)" + daw::json::to_compact(project::new_default_project()) +
                      R"(,"positionBeats":0})");
  }

  korvanel::testing::JackTestClient synth{"kvl-test-cmd-synth"};
  korvanel::testing::JackTestClient follower{"kvl-test-cmd-clock"};
  korvanel::testing::JackMidiSender keys{"kvl-test-cmd-keys"};
  const std::string synth_port = "kvl-test-cmd-synth:in";
  const std::string follower_port = "kvl-test-cmd-clock:in";
  const std::string keys_port = "kvl-test-cmd-keys:out";
  korvanel::testing::CommandHarness harness{kRows};
  std::shared_ptr<runtime::Engine> engine = harness.manage(std::make_shared<runtime::Engine>());
};

TEST_F(JackEngineCommands, ListMidiPortsShowsTheClientsPorts) {
  const korvanel::testing::CallAnswer answer = harness.call("list_midi_ports", "{}");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  const auto ports = daw::json::read_text<protocol::MidiPortList>(answer.json());
  ASSERT_TRUE(ports) << answer.json();
  const auto lists = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // A client's input is a port we play to; its output one we listen to.
  EXPECT_TRUE(lists(ports->outputs, synth_port)) << answer.json();
  EXPECT_TRUE(lists(ports->outputs, follower_port)) << answer.json();
  EXPECT_TRUE(lists(ports->inputs, keys_port)) << answer.json();
  EXPECT_FALSE(lists(ports->inputs, synth_port)) << answer.json();
}

TEST_F(JackEngineCommands, PlayedNotesReachTheChosenOutputInOrderAndMasked) {
  load_default_project();
  resolves_null("transport_set_midi_output", R"({"portName":")" + synth_port + R"("})");
  ASSERT_TRUE(within_patience([&] { return synth.midi_input_connections() > 0; }));
  // JACK applies a new connection in a later cycle.
  ASSERT_TRUE(synth.wait_for_cycles(1));

  resolves_null("engine_play_note", R"({"trackId":"track-1","pitch":60,"velocity":100})");
  resolves_null("engine_play_note", R"({"trackId":"track-1","pitch":200,"velocity":255})");
  resolves_null("engine_stop_note", R"({"trackId":"track-1","pitch":60})");
  resolves_null("engine_stop_note", R"({"trackId":"track-1","pitch":200})");
  // A note-off leaves as a note-on of velocity 0; 200 and 255 leave as their low seven bits.
  const std::vector<Bytes> expected = {
      {0x90, 60, 100}, {0x90, 72, 127}, {0x90, 60, 0}, {0x90, 72, 0}};
  std::vector<Bytes> notes;
  EXPECT_TRUE(within_patience([&] {
    notes.clear();
    for (Bytes& message : synth.midi_events()) {
      if (is_note(message)) notes.push_back(std::move(message));
    }
    return notes.size() >= expected.size();
  }));
  EXPECT_EQ(notes, expected);
  for (const Bytes& message : synth.midi_events()) {
    for (std::size_t i = 1; i < message.size(); ++i) EXPECT_LT(message[i], 0x80);
  }
}

// Listing the MIDI outputs (for the page, and for the all-notes-off of a project load, which
// reaches every output) leaves no client of ours on the server without a port.
TEST_F(JackEngineCommands, EveryClientOfOursThatStaysOpenHoldsAPort) {
  ASSERT_TRUE(harness.call("list_midi_ports", "{}").resolved());
  load_default_project();
  ASSERT_TRUE(within_patience([&] { return synth.midi_input_connections() > 0; }));
  std::vector<std::pair<std::string, bool>> clients;
  const auto settled = [&] {
    // The connection to the synth comes from a client with a port; the registrations reach
    // the test client in order, so any client opened for the listing before it is seen too.
    clients = synth.clients_opened_since("korvanel");
    return std::any_of(clients.begin(), clients.end(), [](const auto& c) { return c.second; }) &&
           std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c.second; });
  };
  const bool only_with_ports = within_patience(settled);
  std::string portless;
  for (const auto& [name, has_ports] : clients)
    if (!has_ports) portless += " " + name;
  EXPECT_TRUE(only_with_ports) << "open without a port:" << portless;
}

TEST_F(JackEngineCommands, MidiSyncSendsStartThenClocksAndThePositionMoves) {
  load_default_project();
  resolves_null("transport_set_midi_sync", R"({"clockOutPorts":[")" + follower_port +
                                               R"("],"sendStartStop":true,"sendSppOnSeek":false})");
  ASSERT_TRUE(within_patience([&] { return follower.midi_input_connections() > 0; }));
  ASSERT_TRUE(follower.wait_for_cycles(1));

  // One play and stop from the start: the system real-time messages the follower received in
  // it, from the Start on, once 24 clocks and the Stop came (or the patience ran out).
  const auto play_and_stop = [&] {
    const std::size_t from = follower.midi_events().size();
    const auto received = [&] {
      std::vector<Bytes> realtime;
      std::vector<Bytes> events = follower.midi_events();
      for (std::size_t i = from; i < events.size(); ++i) {
        if (is_system_realtime(events[i])) realtime.push_back(std::move(events[i]));
      }
      return realtime;
    };
    const daw::transport::TransportSnapshot before = snapshot();
    EXPECT_EQ(before.status, daw::transport::TransportStatus::Stopped);

    resolves_null("transport_play", "{}");
    EXPECT_TRUE(within_patience([&] {
      const std::vector<Bytes> realtime = received();
      return std::count(realtime.begin(), realtime.end(), Bytes{0xF8}) >= 24;
    }));
    // The page's snapshot read follows the playing transport.
    const daw::transport::TransportSnapshot first = snapshot();
    EXPECT_EQ(first.status, daw::transport::TransportStatus::Playing);
    EXPECT_TRUE(within_patience([&] { return snapshot().position_beats > first.position_beats; }));
    EXPECT_GT(snapshot().snapshot_revision, before.snapshot_revision);

    resolves_null("transport_stop", "{}");
    EXPECT_EQ(snapshot().status, daw::transport::TransportStatus::Stopped);
    (void)within_patience([&] {
      const std::vector<Bytes> realtime = received();
      return std::find(realtime.begin(), realtime.end(), Bytes{0xFC}) != realtime.end();
    });
    return received();
  };

  // A cycle the server misses on a loaded machine drops the MIDI written in it: a round whose
  // Start or Stop did not arrive while the server reported such a cycle is played again from
  // the start (ten tries); a round without one, or the last, is checked as it came.
  std::vector<Bytes> realtime;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (attempt > 0) load_default_project();  // back to the start: a Start, not a Continue
    const int xruns_before = follower.xruns();
    realtime = play_and_stop();
    const bool whole = !realtime.empty() && realtime.front() == Bytes{0xFA} &&
                       std::find(realtime.begin(), realtime.end(), Bytes{0xFC}) != realtime.end();
    if (whole || follower.xruns() == xruns_before) break;
    std::cout << "the server missed a cycle and the round's Start or Stop was lost: again\n";
  }
  ASSERT_FALSE(realtime.empty());
  EXPECT_EQ(realtime.front(), Bytes{0xFA});  // Start, then the clocks
  EXPECT_EQ(std::count(realtime.begin(), realtime.end(), Bytes{0xFA}), 1);
  EXPECT_GE(std::count(realtime.begin(), realtime.end(), Bytes{0xF8}), 24);
  EXPECT_NE(std::find(realtime.begin(), realtime.end(), Bytes{0xFC}), realtime.end());
}

// The page's recording start on an engine playing to the private JACK server, whose armed
// audio track listens to an input that cannot open: a client that was on the server when its
// port was routed and is gone when the recording starts. The start answers why, and the
// transport stays where it stood, from a stop and while playing.
TEST(JackRecordingStart, AnInputThatCannotOpenRefusesTheStartAndLeavesTheTransport) {
  if (!korvanel::testing::private_jack_server_configured() ||
      !daw::audio_device::jack_server_answers()) {
    GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
  }
  const std::string gone_client = "kvl-test-rec-gone";
  {
    korvanel::testing::JackSignalPlayer gone(gone_client, {{0.5f, 440.0}, {0.5f, 440.0}});
    ASSERT_TRUE(gone.ok());
  }
  const auto rows = korvanel::testing::test_table<5>({
      declared<kRecordingStart>("midi_recording"),
      declared<kTransportPlay>("transport"),
      declared<kTransportInitialSnapshot>("transport"),
      declared<kTransportStop>("engine"),
      declared<kTransportLoadProjectAndSeek>("engine"),
  });
  korvanel::testing::CommandHarness harness{rows};
  auto engine = harness.manage(std::make_shared<runtime::Engine>());
  auto backend = std::make_shared<daw::audio_device::SystemAudioBackend>();
  runtime::AudioEngineState audio = runtime::create_engine_registries();
  ASSERT_TRUE(audio.start());
  (**audio.input_port_table()->lock())["in"] = routing::CompiledInputRoute{
      "in", "In", protocol::StereoPortLayout{},
      routing::ResolvedInputPort{
          daw::audio_device::audio_device_id(daw::audio_device::AudioDeviceDirection::Input,
                                             gone_client),
          routing::StereoPairInputEndpoint{0, 1}}};
  engine->set_input_factory(std::make_shared<runtime::RealMixerInputSourceFactory>(
      runtime::make_input_hub(backend, audio.current_sample_rate())));
  engine->set_recording_latency_registry(std::make_shared<recording::RecordingLatencyRegistry>());
  korvanel::testing::ScratchDir recordings{"jack-recording-start"};
  engine->start({[](runtime::BackendEvent) {}, recordings.path(), audio, {}});

  project::AudioTrack vox = playback::testing::make_audio_track("vox");
  vox.armed = true;
  vox.mixer_input = project::InputPortInput{"in"};
  playback::testing::ProjectBuilder builder;
  builder.model().length_bars = 16;  // long enough to play on through the test
  builder.add_track(std::move(vox));
  const korvanel::testing::CallAnswer loaded = harness.call(
      "transport_load_project_and_seek",
      R"({"project":)" + daw::json::to_compact(project::Project{builder.model(), {}}) +
          R"(,"positionBeats":2})");
  ASSERT_TRUE(loaded.resolved()) << loaded.error();

  const auto snapshot = [&] {
    const korvanel::testing::CallAnswer answer = harness.call("transport_initial_snapshot", "{}");
    EXPECT_TRUE(answer.resolved()) << answer.error();
    return daw::json::read_text<daw::transport::TransportSnapshot>(answer.json()).value();
  };
  for (bool while_playing : {false, true}) {
    SCOPED_TRACE(while_playing ? "while playing" : "from stop");
    if (while_playing) {
      ASSERT_TRUE(harness.call("transport_play", "{}").resolved());
      ASSERT_TRUE(within_patience([&] {
        return snapshot().status == daw::transport::TransportStatus::Playing;
      }));
    }
    const daw::transport::TransportSnapshot before = snapshot();
    const korvanel::testing::CallAnswer started = harness.call("recording_start", "{}");
    ASSERT_TRUE(started.rejected()) << "the start answered " << started.json();
    std::cout << "recording_start answered: " << started.error() << "\n";
    EXPECT_TRUE(started.error().starts_with("recording not started: ")) << started.error();
    EXPECT_NE(started.error().find("track=vox"), std::string::npos) << started.error();
    EXPECT_NE(started.error().find(gone_client), std::string::npos) << started.error();
    const daw::transport::TransportSnapshot after = snapshot();
    EXPECT_EQ(after.status, before.status);
    EXPECT_EQ(after.transport_revision, before.transport_revision);
    if (!while_playing) {
      EXPECT_EQ(after.position_beats, before.position_beats);
    }
  }
  engine->take_and_stop();
}

}  // namespace
}  // namespace korvanel::interface::engine_commands
