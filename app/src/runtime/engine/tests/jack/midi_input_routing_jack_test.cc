// The engine's MIDI input routing against the private JACK server: small libjack clients play
// controllers and keyboards, and the routing opens one input connection per wanted port,
// whose messages come back as `MidiInput` commands on the engine's channel.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "daw/audio_device/system_audio_backend.h"
#include "daw/core/log.h"
#include "jack_midi_sender.h"
#include "jack_test_client.h"
#include "korvanel/runtime/engine/midi_input_routing.h"

namespace korvanel::runtime {
namespace {

using namespace std::chrono_literals;
using korvanel::testing::JackMidiSender;
using Ports = std::vector<std::string>;

class JackMidiRouting : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!korvanel::testing::private_jack_server_configured() ||
        !daw::audio_device::jack_server_answers()) {
      GTEST_SKIP() << "no private JACK server in this run";
    }
    ASSERT_TRUE(ctl.ok());
    ASSERT_TRUE(keys.ok());
  }

  bool roles(const Ports& control, const Ports& track) {
    return apply_midi_port_roles(routing, control, track, channel.sender);
  }
  bool routes(std::vector<TrackMidiInputRoute> next) {
    MidiInputKeys named;
    for (const auto& route : next) {
      if (route.midi_input && !route.midi_input->empty() && *route.midi_input != "__all__") {
        named.insert(*route.midi_input);
      }
    }
    return apply_midi_input_routes_if_changed(routing, std::move(next), std::move(named),
                                              recording_notes, channel.sender);
  }
  Ports open_ports() const {
    Ports ports;
    for (const auto& [name, connection] : routing.connections) ports.push_back(name);
    return ports;
  }

  // Sends `bytes` from `from` until a `MidiInput` comes back on the channel; that command.
  std::optional<engine_command::MidiInput> deliver(JackMidiSender& from,
                                                   const std::vector<std::uint8_t>& bytes) {
    while (channel.receiver.try_receive().status == ReceiveStatus::Value) {
    }
    std::optional<engine_command::MidiInput> got;
    (void)from.send_until(bytes, [&] {
      auto received = channel.receiver.try_receive();
      if (received.status != ReceiveStatus::Value) return false;
      if (auto* input = std::get_if<engine_command::MidiInput>(&*received.value)) {
        got = std::move(*input);
      }
      return got.has_value();
    });
    if (!got) ADD_FAILURE() << "no MidiInput command arrived";
    return got;
  }

  JackMidiSender ctl{"kvl-test-route-ctl"};
  JackMidiSender keys{"kvl-test-route-keys"};
  const std::string ctl_port = "kvl-test-route-ctl:out";
  const std::string keys_port = "kvl-test-route-keys:out";
  ChannelPair<EngineCommand> channel = make_channel<EngineCommand>();
  daw::midi::RecordingNoteTracker recording_notes;
  MidiInputRoutingState routing;
};

TEST_F(JackMidiRouting, EachPortOpensOnceAndSendsMidiInputCommands) {
  // A port in both role lists, named twice: one connection.
  ASSERT_TRUE(roles({ctl_port, ctl_port}, {keys_port, ctl_port}));
  EXPECT_EQ(open_ports(), (Ports{ctl_port, keys_port}));
  ASSERT_TRUE(ctl.wait_for_connections(1, 30s));
  ASSERT_TRUE(keys.wait_for_connections(1, 30s));

  const auto first = deliver(ctl, {0xB2, 21, 99});
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->port_name, ctl_port);
  EXPECT_EQ(first->message, daw::midi::ParsedMidiMessage(daw::midi::ParsedMidiMessage::Channel{
                               {daw::midi::MidiShortMessageKind::ControlChange, 21, 99}, 2}));
  EXPECT_FALSE(first->time.arrival);

  const auto second = deliver(keys, {0x90, 64, 100});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->port_name, keys_port);
  EXPECT_FALSE(second->time.arrival);
  // Each port has a clock of its own; both are the monotonic clock's instants.
  EXPECT_LE(second->time.instant, std::chrono::steady_clock::now());

  // The same roles again, in another order and with repeats: nothing is reopened.
  EXPECT_FALSE(roles({ctl_port}, {ctl_port, keys_port, keys_port}));
  EXPECT_FALSE(roles({ctl_port, ctl_port}, {keys_port, ctl_port}));
  EXPECT_EQ(open_ports(), (Ports{ctl_port, keys_port}));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ctl.connections(), 1);
  EXPECT_EQ(keys.connections(), 1);
}

TEST_F(JackMidiRouting, AMissingPortIsLoggedAndTheOthersStillOpen) {
  daw::LogCapture log;
  ASSERT_TRUE(roles({"kvl-test-route-nobody:out", ctl_port}, {keys_port}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[midi] open input failed: input port not found: "
                             "kvl-test-route-nobody:out"}));
  EXPECT_EQ(open_ports(), (Ports{ctl_port, keys_port}));
  ASSERT_TRUE(ctl.wait_for_connections(1, 30s));
  const auto input = deliver(keys, {0x91, 60, 1});
  ASSERT_TRUE(input.has_value());
  EXPECT_EQ(input->port_name, keys_port);

  // No retry until the next rebuild, and that one tries again.
  EXPECT_FALSE(roles({"kvl-test-route-nobody:out", ctl_port}, {keys_port}));
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(roles({"kvl-test-route-nobody:out"}, {keys_port}));
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(open_ports(), (Ports{keys_port}));
}

TEST_F(JackMidiRouting, APortLeavingBothRolesClosesUnlessATrackNamesIt) {
  ASSERT_TRUE(roles({ctl_port}, {keys_port}));
  ASSERT_TRUE(ctl.wait_for_connections(1, 30s));
  ASSERT_TRUE(keys.wait_for_connections(1, 30s));

  // A track names the keyboard: it stays open when its role goes; the controller closes.
  recording_notes.note_on(60, 100, 0.0, {"t1"});
  ASSERT_TRUE(routes({{"t1", keys_port, false, std::nullopt}, {"t2", "__all__", false, 3}}));
  EXPECT_EQ(recording_notes.held_count(), 0u);
  EXPECT_EQ(routing.explicit_ports, MidiInputKeys{keys_port});
  ASSERT_TRUE(roles({}, {}));
  EXPECT_EQ(open_ports(), (Ports{keys_port}));
  EXPECT_TRUE(ctl.wait_for_connections(0, 30s));
  EXPECT_EQ(keys.connections(), 1);

  // The same routes again keep the held notes; arming a track is a change, but no port
  // opens or closes.
  recording_notes.note_on(61, 100, 0.0, {"t1"});
  EXPECT_FALSE(routes({{"t1", keys_port, false, std::nullopt}, {"t2", "__all__", false, 3}}));
  EXPECT_EQ(recording_notes.held_count(), 1u);
  EXPECT_TRUE(routes({{"t1", keys_port, true, std::nullopt}, {"t2", "__all__", false, 3}}));
  EXPECT_EQ(recording_notes.held_count(), 0u);
  EXPECT_EQ(open_ports(), (Ports{keys_port}));

  // Without the track's input the port goes too.
  EXPECT_TRUE(routes({{"t1", std::nullopt, true, std::nullopt}}));
  EXPECT_TRUE(open_ports().empty());
  EXPECT_TRUE(keys.wait_for_connections(0, 30s));
}

TEST_F(JackMidiRouting, MessagesAfterTheEngineIsGoneAreDropped) {
  ASSERT_TRUE(roles({}, {keys_port}));
  ASSERT_TRUE(keys.wait_for_connections(1, 30s));
  channel.receiver = Receiver<EngineCommand>();
  for (std::uint8_t note = 60; note < 64; ++note) ASSERT_TRUE(keys.send({0x90, note, 10}));
  EXPECT_TRUE(keys.wait_drained(30s));
  std::this_thread::sleep_for(50ms);
  routing.connections.clear();
  EXPECT_TRUE(keys.wait_for_connections(0, 30s));
}

}  // namespace
}  // namespace korvanel::runtime
