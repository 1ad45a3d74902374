// The MIDI output worker over RtMidi against the private JACK server: a small libjack
// client's MIDI input receives our bytes in order.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "daw/audio_device/system_audio_backend.h"
#include "daw/midi_io/midi_out_worker.h"
#include "daw/midi_io/rtmidi_driver.h"
#include "jack_test_client.h"

namespace daw::midi_io {
namespace {

using namespace std::chrono_literals;
namespace out = midi::midi_out;
using Bytes = std::vector<std::uint8_t>;

TEST(JackMidiOut, WorkerBytesReachATestClientInOrder) {
  if (!korvanel::testing::private_jack_server_configured() ||
      !audio_device::jack_server_answers()) {
    GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
  }
  EXPECT_EQ(choose_system_midi_api(), SystemMidiApi::Jack);
  korvanel::testing::JackTestClient receiver("kvl-test-midi");
  ASSERT_TRUE(receiver.ok());
  ASSERT_TRUE(receiver.add_midi_input("in"));
  ASSERT_TRUE(receiver.activate());
  const std::string port = "kvl-test-midi:in";

  const MidiPortNames names = list_midi_port_names();
  EXPECT_NE(std::find(names.outputs.begin(), names.outputs.end(), port), names.outputs.end());

  std::vector<Bytes> expected;
  for (std::uint8_t key = 60; key < 72; ++key) {
    expected.push_back({0x91, key, 0x64});  // velocity masked to 7 bits
  }
  expected.push_back({0xB1, 0x20, 3});
  expected.push_back({0xC1, 0x05});
  std::size_t from = 0;  // where the round that counts begins among what arrived
  {
    auto worker = spawn_midi_out_worker();
    worker.send(out::ConnectPort{port});
    // JACK applies a new connection in a later cycle: what is written before may not arrive.
    const auto connected_by = std::chrono::steady_clock::now() + 30s;
    while (receiver.midi_input_connections() == 0 &&
           std::chrono::steady_clock::now() < connected_by) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(receiver.midi_input_connections(), 0);
    ASSERT_TRUE(receiver.wait_for_cycles(1));
    // A cycle the server misses on a loaded machine drops the MIDI written in it. A round that
    // did not arrive whole while the server reported such a cycle is sent again (ten tries); a
    // round lost without one, or the last round, is checked as it came.
    for (int attempt = 0; attempt < 10; ++attempt) {
      from = receiver.midi_events().size();
      const int xruns_before = receiver.xruns();
      for (std::uint8_t key = 60; key < 72; ++key) {
        worker.send(
            out::ShortMessage{midi::PackedMidiMessage::from_bytes(0x91, key, 0xE4, 3), port});
      }
      worker.send(out::ProgramChange{1, 0x85, std::nullopt, 3, port});
      // The worker takes its commands in order: once it has connected a marker client, the
      // whole round is written, and the server's next cycles deliver it or lose it.
      const std::string marker_name = "kvl-test-midi-mark" + std::to_string(attempt);
      korvanel::testing::JackTestClient marker(marker_name);
      ASSERT_TRUE(marker.ok() && marker.add_midi_input("in") && marker.activate());
      worker.send(out::ConnectPort{marker_name + ":in"});
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (marker.midi_input_connections() == 0 &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
      ASSERT_GT(marker.midi_input_connections(), 0);
      ASSERT_TRUE(receiver.wait_for_cycles(2));
      if (receiver.midi_events().size() >= from + expected.size() ||
          receiver.xruns() == xruns_before) {
        break;
      }
      std::cout << "the server missed a cycle and the round did not arrive whole: sent again\n";
    }
  }
  // What was sent while the port was open arrived, in order. The silencing written as the
  // port closes is checked byte for byte through the worker's tests with a recording driver:
  // over JACK it waits for the server's next cycle and does not always leave before the port
  // is gone.
  const std::vector<Bytes> received = receiver.midi_events();
  ASSERT_GE(received.size(), from + expected.size());
  EXPECT_EQ(std::vector<Bytes>(received.begin() + static_cast<std::ptrdiff_t>(from),
                               received.begin() + static_cast<std::ptrdiff_t>(from + expected.size())),
            expected);
}

}  // namespace
}  // namespace daw::midi_io
