/*
 * Pins the order of the nine MidiOutCommand alternatives. It also checks that
 * RecordingMidiOutputSink, driven through the MidiOutputSink interface, records each command in
 * the order it is sent.
 */
#include <gtest/gtest.h>

#include <variant>

#include "daw/midi/recording_midi_output_sink.h"

namespace daw::midi {
namespace {

namespace out = midi_out;
using Entry = RecordingMidiOutputSink::Entry;

TEST(MidiOutCommand, TheNineKindsInDeclaredOrder) {
  // Adding, removing or reordering an alternative makes these checks fail.
  EXPECT_EQ(std::variant_size_v<MidiOutCommand>, 9u);
  EXPECT_EQ(MidiOutCommand(out::ShortMessage{}).index(), 0u);
  EXPECT_EQ(MidiOutCommand(out::ConnectPort{}).index(), 1u);
  EXPECT_EQ(MidiOutCommand(out::AllNotesOff{}).index(), 2u);
  EXPECT_EQ(MidiOutCommand(out::ProgramChange{}).index(), 3u);
  EXPECT_EQ(MidiOutCommand(out::ClockAdvance{}).index(), 4u);
  EXPECT_EQ(MidiOutCommand(out::Transport{}).index(), 5u);
  EXPECT_EQ(MidiOutCommand(out::SongPosition{}).index(), 6u);
  EXPECT_EQ(MidiOutCommand(out::SetClockPorts{}).index(), 7u);
  EXPECT_EQ(MidiOutCommand(out::ResetClock{}).index(), 8u);
}

TEST(MidiOutCommand, EveryKindPassesThroughTheSink) {
  RecordingMidiOutputSink sink;
  // Calls go through the base-class reference, so the sink's overrides are what is tested.
  MidiOutputSink& as_sink = sink;
  const std::vector<MidiOutCommand> others{
      out::ConnectPort{"synth"}, out::ProgramChange{1, 2, 3, std::nullopt, "synth"},
      out::ClockAdvance{0.5},    out::Transport{ClockTransport::Continue},
      out::SongPosition{4.0},    out::SetClockPorts{{"clock", "synth"}, true, false},
      out::ResetClock{}};
  // A short message is recorded as its bytes plus the port name, not as a generic command.
  as_sink.send(out::ShortMessage{PackedMidiMessage::from_bytes(0x90, 60, 100, 3), "synth"});
  for (const MidiOutCommand& command : others)
    as_sink.send(command);
  as_sink.send(out::AllNotesOff{});
  // The AllNotesOff command and the all_notes_off call both record the same notes-off entry, which
  // is why the expected list ends with two.
  as_sink.all_notes_off();

  std::vector<Entry> expected{Entry::short_message(0x90, 60, 100, 3, "synth")};
  for (const MidiOutCommand& command : others) {
    Entry entry;
    // Every other kind is kept whole in the entry's other field.
    entry.other = command;
    expected.push_back(entry);
  }
  expected.push_back(Entry::notes_off());
  expected.push_back(Entry::notes_off());
  EXPECT_EQ(sink.entries(), expected);
}

}  // namespace
}  // namespace daw::midi
