// MIDI input over RtMidi against the private JACK server: a small libjack client plays a
// controller, and our input connection hands its messages over with rising device times.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "daw/audio_device/system_audio_backend.h"
#include "daw/midi_io/midi_input.h"
#include "daw/midi_io/rtmidi_driver.h"
#include "jack_midi_sender.h"
#include "jack_test_client.h"

namespace daw::midi_io {
namespace {

using namespace std::chrono_literals;
using midi::ParsedMidiMessage;
using Bytes = std::vector<std::uint8_t>;

bool jack_available() {
  return korvanel::testing::private_jack_server_configured() &&
         audio_device::jack_server_answers();
}

// What the handler got, read by the test thread.
class Inbox {
 public:
  MidiInputHandler handler() {
    return [this](ParsedMidiMessage message, MidiInputTime time) {
      std::lock_guard lock(mutex_);
      items_.push_back({std::move(message), time});
    };
  }
  struct Item {
    ParsedMidiMessage message;
    MidiInputTime time;
  };
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  // What arrived, a message sent again after a loss counted once.
  std::vector<Item> distinct() {
    std::lock_guard lock(mutex_);
    std::vector<Item> out;
    for (const Item& item : items_) {
      if (out.empty() || !(out.back().message == item.message)) out.push_back(item);
    }
    return out;
  }


 private:
  std::mutex mutex_;
  std::vector<Item> items_;
};

TEST(JackMidiIn, ControllerMessagesArriveInOrderWithRisingDeviceTimes) {
  if (!jack_available()) GTEST_SKIP() << "no private JACK server in this run";
  ASSERT_EQ(choose_system_midi_api(), SystemMidiApi::Jack);
  korvanel::testing::JackMidiSender sender("kvl-test-ctl");
  ASSERT_TRUE(sender.ok());
  const std::string port = sender.port_name();
  EXPECT_EQ(port, "kvl-test-ctl:out");

  Inbox inbox;
  const auto before = std::chrono::steady_clock::now();
  auto connection = start_midi_input_port(port, inbox.handler());
  ASSERT_TRUE(connection.has_value()) << connection.error();
  EXPECT_EQ(connection->port_name(), port);
  ASSERT_TRUE(sender.wait_for_connections(1, 30s));

  // Controllers, then the kinds a filter would drop: clock, active sensing, system exclusive.
  const std::vector<Bytes> sent = {{0xB0, 7, 0},   {0xB0, 7, 100}, {0xB3, 7, 120},
                                   {0xF8},         {0xFE},         {0xF0, 0x7D, 0x01, 0xF7},
                                   {0x92, 60, 90}, {0x82, 60, 0}};
  for (const Bytes& bytes : sent) {
    const std::size_t before_send = inbox.size();
    ASSERT_TRUE(sender.send_until(bytes, [&] { return inbox.size() > before_send; }));
    // Apart in time, so each message's port time differs from the last.
    std::this_thread::sleep_for(15ms);
  }
  const auto items = inbox.distinct();
  const auto after = std::chrono::steady_clock::now();
  ASSERT_EQ(items.size(), sent.size());

  const auto* first = std::get_if<ParsedMidiMessage::Channel>(&items[0].message.value);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->message.kind, midi::MidiShortMessageKind::ControlChange);
  EXPECT_EQ(first->message.data1, 7);
  const auto* third = std::get_if<ParsedMidiMessage::Channel>(&items[2].message.value);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->channel, 3);
  EXPECT_EQ(third->message.data2, 120);
  EXPECT_EQ(items[3].message, ParsedMidiMessage(ParsedMidiMessage::Raw{sent[3]}));
  EXPECT_EQ(items[4].message, ParsedMidiMessage(ParsedMidiMessage::Raw{sent[4]}));
  EXPECT_EQ(items[5].message, ParsedMidiMessage(ParsedMidiMessage::Raw{sent[5]}));
  const auto* note = std::get_if<ParsedMidiMessage::Channel>(&items[6].message.value);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->message.kind, midi::MidiShortMessageKind::NoteOn);

  // Device times: the first message anchors, every later one is derived from the port clock.
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(items[i].time.arrival);
    EXPECT_GE(items[i].time.instant, before);
    EXPECT_LE(items[i].time.instant, after);
    if (i > 0) {
      EXPECT_GT(items[i].time.instant, items[i - 1].time.instant);
    }
  }
  // The sends were 15 ms apart: so, roughly, are the derived times.
  EXPECT_GE(items.back().time.instant - items.front().time.instant, 50ms);
}

TEST(JackMidiIn, AnUnknownPortIsNotFoundAndDroppingAConnectionClosesIt) {
  if (!jack_available()) GTEST_SKIP() << "no private JACK server in this run";
  Inbox inbox;
  auto missing = start_midi_input_port("kvl-test-nobody:out", inbox.handler());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "input port not found: kvl-test-nobody:out");

  korvanel::testing::JackMidiSender sender("kvl-test-keys");
  ASSERT_TRUE(sender.ok());
  {
    auto connection = start_midi_input_port(sender.port_name(), inbox.handler());
    ASSERT_TRUE(connection.has_value()) << connection.error();
    ASSERT_TRUE(sender.wait_for_connections(1, 30s));
  }
  EXPECT_TRUE(sender.wait_for_connections(0, 30s));
}

}  // namespace
}  // namespace daw::midi_io
