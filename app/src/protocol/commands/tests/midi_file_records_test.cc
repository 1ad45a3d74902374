/*
 * Checks the MIDI file records: how a MidiExportNote is written and read back, and how a
 * ReadMidiFileReply becomes a command reply. The helper answer passes a reading outcome through
 * write_command_reply, so a value resolves with its compact JSON and a failure is rejected with
 * its message. The reply test fills a tempo map, then swaps it for a time-signature map, to show
 * that empty maps and default entry fields are left out.
 */
#include "korvanel/protocol/midi_file_records.h"

#include <gtest/gtest.h>

#include <limits>
#include <string_view>

#include "daw/core/json/io.h"
#include "daw/core/json/reply.h"

namespace korvanel::protocol {
namespace {

using daw::json::CommandReply;

// How read_midi_file answers a reading outcome.
CommandReply answer(const daw::Result<ReadMidiFileReply>& outcome) {
  // write_command_reply turns a value into a resolved reply holding its compact JSON and a failure
  // into a rejected one, as the last test shows.
  return daw::json::write_command_reply(outcome);
}

// Builds the reply expected for a resolved outcome from its exact JSON text.
CommandReply resolved(std::string_view json) {
  return {CommandReply::Outcome::resolved, std::string(json)};
}

TEST(MidiExportNote, WrittenBytes) {
  using daw::json::to_compact;
  EXPECT_EQ(to_compact(MidiExportNote{60, 100, 0.5, 1.0}),
            R"({"pitch":60,"velocity":100,"startBeat":0.5,"lengthBeats":1.0})");
  // No range rule on writing.
  EXPECT_EQ(to_compact(MidiExportNote{0, 0, 0.0, 0.0}),
            R"({"pitch":0,"velocity":0,"startBeat":0.0,"lengthBeats":0.0})");
  // Writing applies no range check, so a velocity of 255 passes; the infinite length has no JSON
  // form and becomes null.
  EXPECT_EQ(to_compact(MidiExportNote{127, 255, -1.25, std::numeric_limits<double>::infinity()}),
            R"({"pitch":127,"velocity":255,"startBeat":-1.25,"lengthBeats":null})");
}

TEST(MidiExportNote, ReadsTheWrittenForm) {
  // write_midi_file takes notes of the same form, from a command argument.
  const std::vector<MidiExportNote> notes = {{60, 100, 0.0, 1.0}, {61, 1, 2.5, 0.125}};
  // The text is parsed with sorted_unique object order and then read; the notes must compare equal
  // to those written.
  auto document = daw::json::Document::parse(daw::json::to_compact(notes),
                                             daw::json::ObjectOrder::sorted_unique);
  ASSERT_TRUE(document);
  EXPECT_EQ(daw::json::read_parsed<std::vector<MidiExportNote>>(document->root()).value(), notes);
  // The array form is positional, so the second element is the velocity; 256 does not fit its u8,
  // and the error names the line and column where that value sits.
  EXPECT_EQ(daw::json::read_text<MidiExportNote>(R"([60, 256, 0, 1])").error(),
            "invalid value: integer `256`, expected u8 at line 1 column 6");
}

TEST(ReadMidiFileReply, CompactReplies) {
  // A file without notes still answers "notes" as an empty array; empty maps are left out.
  EXPECT_EQ(answer(ReadMidiFileReply{}), resolved(R"({"notes":[],"lengthBeats":0.0})"));

  ReadMidiFileReply reply;
  reply.notes = {{64, 90, 0.0, 0.5}};
  reply.length_beats = 4.0;
  // The first entry's empty id and step curve are left out of its bytes, while the second writes
  // its id and "linear".
  reply.tempo_map = {{"", 0.0, 120.0, daw::TempoCurve::step},
                     {"t2", 2.0, 90.5, daw::TempoCurve::linear}};
  EXPECT_EQ(answer(reply),
            resolved(R"({"notes":[{"pitch":64,"velocity":90,"startBeat":0.0,"lengthBeats":0.5}],)"
                     R"("lengthBeats":4.0,"tempoMap":[{"beat":0.0,"bpm":120.0},)"
                     R"({"id":"t2","beat":2.0,"bpm":90.5,"curve":"linear"}]})"));

  // With the tempo map empty again its key disappears, and the time-signature map takes its place
  // after lengthBeats.
  reply.tempo_map.clear();
  reply.time_signature_map = {{"", 0, 3, 4}};
  EXPECT_EQ(answer(reply),
            resolved(R"({"notes":[{"pitch":64,"velocity":90,"startBeat":0.0,"lengthBeats":0.5}],)"
                     R"("lengthBeats":4.0,)"
                     R"("timeSignatureMap":[{"bar":0,"numerator":3,"denominator":4}]})"));

  // The written reply reads back as the same record.
  EXPECT_EQ(daw::json::read_text<ReadMidiFileReply>(daw::json::to_compact(reply)).value(), reply);
}

TEST(ReadMidiFileReply, FailureIsAnswerRejection) {
  // The failure text is written as a JSON string, so its quotes come back escaped inside the
  // rejection.
  EXPECT_EQ(answer(daw::fail("not a \"MIDI\" file")),
            (CommandReply{CommandReply::Outcome::rejected, R"("not a \"MIDI\" file")"}));
}

}  // namespace
}  // namespace korvanel::protocol
