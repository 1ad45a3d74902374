/*
 * Tests the note tracker directly, and the engine output end to end over a real worker thread. The
 * tracker tests feed short messages and controllers, then compare the per-port, per-channel map.
 * The output tests use a port table whose driver opens nothing, and a backend that records into a
 * shared log. Together they show that commands are recorded when they are sent, and that a batch
 * reaches the worker only when it ends.
 */
#include "daw/midi_io/engine_midi_output.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daw/midi_io/midi_port_table.h"
#include "recording_midi_output_backend.h"

namespace daw::midi_io {
namespace {

namespace out = midi::midi_out;
using Key = ActiveNoteTracker::Key;
using Channel = ActiveNoteTracker::Channel;

out::ShortMessage message(std::uint8_t status, std::uint8_t d1, std::uint8_t d2,
                          std::optional<std::string> port = std::nullopt, std::uint8_t length = 3) {
  // The length argument lets a test build a message shorter than three bytes.
  return {midi::PackedMidiMessage::from_bytes(status, d1, d2, length), std::move(port)};
}

TEST(ActiveNoteTracker, CountsNotesPerPortAndChannel) {
  ActiveNoteTracker notes;
  notes.observe(message(0x91, 60, 90, "a"));
  notes.observe(message(0x91, 62, 0xF0, "a"));  // velocity read as 7 bits: 0x70
  notes.observe(message(0x91, 64, 20, std::nullopt));
  notes.observe(message(0x92, 60, 50, "b"));
  notes.observe(message(0x91, 60, 0, "a"));      // note-on with velocity 0 ends one
  notes.observe(message(0x83, 60, 0, "c"));      // a note-off of a silent channel makes its entry
  notes.observe(message(0x91, 61, 90, "a", 2));  // not a whole message
  notes.observe(out::ProgramChange{1, 2, {}, {}, "a"});
  // On port a, channel 1 had two note-ons and a velocity-0 note-on, which leaves 1, and its
  // velocity rises to max(90, 0x70). The two-byte message and the program change leave no trace.
  EXPECT_EQ(notes.channels(), (std::map<Key, Channel>{{{std::nullopt, 1}, {1, 20, true}},
                                                      {{"a", 1}, {1, 0x70, true}},
                                                      {{"b", 2}, {1, 50, true}},
                                                      {{"c", 3}, {0, 0, true}}}));
}

TEST(ActiveNoteTracker, ControllersAndAllNotesOffSilence) {
  ActiveNoteTracker notes;
  notes.observe(message(0x91, 60, 90, "a"));
  notes.observe(message(0x91, 60, 90, "b"));
  notes.observe(message(0x92, 60, 90, "a"));
  // Clearing the flags makes the next checks show only what each controller changed.
  for (auto& [key, channel] : notes.channels())
    channel.changed = false;
  notes.observe(message(0xB1, 123, 0, "a"));  // that port's channel only
  EXPECT_EQ(notes.channels().at({"a", 1}), (Channel{0, 90, true}));
  EXPECT_EQ(notes.channels().at({"b", 1}), (Channel{1, 90, false}));
  notes.observe(message(0xB1, 120, 0));  // without a port: every port's channel 1
  EXPECT_EQ(notes.channels().at({"b", 1}), (Channel{0, 90, true}));
  // Channel-1 controllers leave channel 2 alone.
  EXPECT_EQ(notes.channels().at({"a", 2}).sounding, 1u);
  notes.observe(out::AllNotesOff{});
  EXPECT_EQ(notes.channels().at({"a", 2}), (Channel{0, 90, true}));
}

// Nothing can be opened: the record still follows what was handed to the worker.
class NoPorts final : public MidiOutputDriver {
 public:
  // With nothing listed or openable, every send is dropped in the table, but the tracker still
  // counts.
  std::vector<std::optional<std::string>> output_ports() override { return {}; }
  Expected<std::unique_ptr<MidiOutConnection>, std::string> open_output(std::size_t,
                                                                        std::string_view) override {
    return Unexpected(std::string("none"));
  }
};

TEST(EngineMidiOutput, RecordsBeforeHandingOver) {
  EngineMidiOutput output(spawn_midi_out_worker([]() -> std::unique_ptr<midi::MidiOutputBackend> {
    return std::make_unique<MidiOutputPortTable>(std::make_unique<NoPorts>());
  }));
  output.send(message(0x90, 60, 100, "missing"));
  EXPECT_EQ(output.notes().channels().at({"missing", 0}).sounding, 1u);
  output.all_notes_off();
  // all_notes_off goes through send, so the tracker zeroes the channel at once.
  EXPECT_EQ(output.notes().channels().at({"missing", 0}).sounding, 0u);
}

TEST(EngineMidiOutput, ABatchIsRecordedAtOnceAndHandedOverWhole) {
  auto performed = std::make_shared<midi::testing::SharedMidiLog>();
  std::optional<EngineMidiOutput> output;
  output.emplace(spawn_midi_out_worker([performed] {
    return std::make_unique<midi::testing::SharedLogMidiOutputBackend>(performed);
  }));
  {
    const auto batch = output->batch();
    output->send(message(0x90, 60, 100, "p"));
    output->send(message(0x91, 62, 90, "p"));
    output->all_notes_off();
    output->send(message(0x80, 60, 0, "p"));
    // The all-notes-off zeroed both notes, and the later note-off finds a count of 0 and leaves it
    // there.
    EXPECT_EQ(output->notes().channels().at({"p", 0}).sounding, 0u);
    // The sleep gives the worker time to perform anything handed to it too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(performed->size(), 0u) << "a batch reached the worker before it ended";
  }
  // After the batch, sends go out one by one again; dropping the output waits for the worker.
  output->send(message(0x92, 64, 80, "q"));
  // Resetting the output flushes it, then the handle's destructor posts the stop item and joins
  // once every queued command has run.
  output.reset();
  // The recording backend logs the all-notes-off as a marker entry with no bytes, in the order it
  // was sent.
  EXPECT_EQ(performed->sent(), (std::vector<midi::testing::SentMidiBytes>{{"p", {0x90, 60, 100}},
                                                                          {"p", {0x91, 62, 90}},
                                                                          {"*all-notes-off*", {}},
                                                                          {"p", {0x80, 60, 0}},
                                                                          {"q", {0x92, 64, 80}}}));
}

}  // namespace
}  // namespace daw::midi_io
