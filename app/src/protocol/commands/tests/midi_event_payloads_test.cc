// The exact bytes of the MIDI family's replies and event payloads: every key always written,
// in declared order, an absent value as null and an empty list as [].

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "daw/core/json/io.h"
#include "korvanel/protocol/engine_event_payloads.h"
#include "korvanel/protocol/midi_port_records.h"

namespace korvanel::protocol {
namespace {

using daw::json::to_compact;

// The two lists are written as "inputs" then "outputs", and an empty list still appears as []
// rather than being left out.
TEST(MidiPortList, Bytes) {
  EXPECT_EQ(to_compact(MidiPortList{}), R"({"inputs":[],"outputs":[]})");
  // The first brace group fills inputs and the second outputs; an empty port name is kept as "",
  // and the quotes inside a name come out escaped as \".
  EXPECT_EQ(to_compact(MidiPortList{{"Keys:out", ""}, {"Synth \"A\":in"}}),
            R"({"inputs":["Keys:out",""],"outputs":["Synth \"A\":in"]})");
}

// Each activity always carries port, channel, kind and pitch in that order; an absent pitch is
// null, and the kind enumerators are written in camel case, so note_off becomes "noteOff".
TEST(MidiEventPayloads, InputActivity) {
  EXPECT_EQ(to_compact(MidiInputActivityBatch{}), R"({"activities":[]})");
  // A controller is a pulse without a pitch; a note-on of velocity 0 is reported as a note-off.
  EXPECT_EQ(to_compact(MidiInputActivityBatch{{{"Pads", 9, MidiActivityKind::pulse, std::nullopt},
                                               {"Keys", 0, MidiActivityKind::note_off, 60},
                                               {"Keys", 15, MidiActivityKind::note_on, 127}}}),
            R"({"activities":[{"port":"Pads","channel":9,"kind":"pulse","pitch":null},)"
            R"({"port":"Keys","channel":0,"kind":"noteOff","pitch":60},)"
            R"({"port":"Keys","channel":15,"kind":"noteOn","pitch":127}]})");
}

TEST(MidiEventPayloads, OutputActivity) {
  EXPECT_EQ(to_compact(MidiOutputActivityBatch{}), R"({"activities":[]})");
  // An absent port is written as null, not dropped; heldCount at 4294967295, the largest 32-bit
  // unsigned value, comes out as a plain integer.
  EXPECT_EQ(to_compact(MidiOutputActivityBatch{
                {{std::nullopt, 2, 64, 1}, {"Synth", 15, 127, 4294967295u}}}),
            R"({"activities":[{"port":null,"channel":2,"peakVelocity":64,"heldCount":1},)"
            R"({"port":"Synth","channel":15,"peakVelocity":127,"heldCount":4294967295}]})");
}

TEST(MidiEventPayloads, InputNote) {
  // Key order follows the record, from streamEpoch through velocity; MidiCaptureClock::device is
  // written as "device".
  EXPECT_EQ(to_compact(MidiInputNoteEvent{"stream-7", 0, 0, MidiCaptureClock::device, "Keys", 0,
                                          MidiInputNoteKind::note_on, 60, 100}),
            R"({"streamEpoch":"stream-7","sequence":0,"occurredAtMicros":0,)"
            R"("captureClock":"device","port":"Keys","channel":0,"kind":"noteOn","pitch":60,)"
            R"("velocity":100})");
  // Both 64-bit counters at their maximum, 18446744073709551615, must be written digit for digit,
  // which a trip through double would not keep; empty strings stay "" and a zero velocity is still
  // written.
  EXPECT_EQ(to_compact(MidiInputNoteEvent{"", std::numeric_limits<std::uint64_t>::max(),
                                          std::numeric_limits<std::uint64_t>::max(),
                                          MidiCaptureClock::arrival, "", 15,
                                          MidiInputNoteKind::note_off, 127, 0}),
            R"({"streamEpoch":"","sequence":18446744073709551615,)"
            R"("occurredAtMicros":18446744073709551615,"captureClock":"arrival","port":"",)"
            R"("channel":15,"kind":"noteOff","pitch":127,"velocity":0})");
}

TEST(MidiEventPayloads, MappedCommandLearnAndMacros) {
  // A mapped command carries just the mapping id and the command name, both written as given.
  EXPECT_EQ(to_compact(MidiMappedCommandEvent{"m1", "transport.play"}),
            R"({"mappingId":"m1","command":"transport.play"})");
  // Learned: the device key, the channel counted from 1, the controller and its value.
  EXPECT_EQ(to_compact(MidiLearnCapture{"jack:Keys:out", 16, 74, 0}),
            R"({"deviceKey":"jack:Keys:out","channel":16,"ccNumber":74,"value":0})");
  // With no intents the batch still writes "intents" as [].
  EXPECT_EQ(to_compact(MidiMacroIntentBatch{}), R"({"intents":[]})");
  // Whole doubles keep their decimal point (0.0, 1.0), 0.1 stays 0.1, and a NaN, which has no JSON
  // form, is written as null while its entry is kept.
  EXPECT_EQ(to_compact(MidiMacroIntentBatch{{{"macro-a", 0.0},
                                             {"macro-b", 1.0},
                                             {"macro-c", 0.1},
                                             {"nan", std::numeric_limits<double>::quiet_NaN()}}}),
            R"({"intents":[{"macroId":"macro-a","normalized":0.0},)"
            R"({"macroId":"macro-b","normalized":1.0},{"macroId":"macro-c","normalized":0.1},)"
            R"({"macroId":"nan","normalized":null}]})");
}

TEST(MidiEventPayloads, Monitor) {
  EXPECT_EQ(to_compact(MidiMonitorEventBatch{}), R"({"events":[]})");
  // Here kind and routedTo are plain text passed through unchanged, and the channel is written as
  // stored, 1 and 16 in these cases, without any shift.
  EXPECT_EQ(to_compact(MidiMonitorEventBatch{{{"Keys", 1, "noteOn", 60, 100, "track"},
                                              {"Keys", 1, "noteOff", 60, 0, "track"},
                                              {"Knobs", 16, "cc", 7, 127, "control"}}}),
            R"({"events":[{"deviceKey":"Keys","channel":1,"kind":"noteOn","number":60,)"
            R"("value":100,"routedTo":"track"},{"deviceKey":"Keys","channel":1,)"
            R"("kind":"noteOff","number":60,"value":0,"routedTo":"track"},)"
            R"({"deviceKey":"Knobs","channel":16,"kind":"cc","number":7,"value":127,)"
            R"("routedTo":"control"}]})");
}

}  // namespace
}  // namespace korvanel::protocol
