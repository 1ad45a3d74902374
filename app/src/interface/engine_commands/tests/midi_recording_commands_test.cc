/*
 * Checks the MIDI and recording page commands through a CommandHarness built from the eleven
 * declared rows below. Each call answers either an error text or a resolved JSON value. A test
 * must manage the state a command needs (an Engine, a RecordingLatencyRegistry, or both) before
 * its call can get past the state lookup. Leaving both unmanaged shows that state is checked
 * before any argument. The first tests cover the engine-not-started refusal, the order of checks
 * and the manual offset stored in the registry, and two tests call the pure sanitizing helpers
 * directly. The last two use RunningEngine, whose engine thread takes the sends, and then stop it
 * again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "command_harness.h"
#include "daw/core/json/command_arguments.h"
#include "korvanel/interface/dispatch/frame_texts.h"
#include "korvanel/interface/engine_commands/midi_recording_commands.h"
#include "running_engine_fixture.h"

namespace korvanel::interface::engine_commands {
namespace {

using dispatch::declared;
using testing_support::RunningEngine;

// Every test's harness, and the running engine fixture, is built from this table, all in the
// "midi_recording" family; the template count 11 matches the eleven entries listed.
const auto kRows = testing::test_table<11>({
    declared<kTransportSetAutoInput>("midi_recording"),
    declared<kTransportSetMidiPortRoles>("midi_recording"),
    declared<kTransportSetMidiMappings>("midi_recording"),
    declared<kMidiNoteIngressSetEnabled>("midi_recording"),
    declared<kMidiMonitorSetEnabled>("midi_recording"),
    declared<kMidiLearnSetActive>("midi_recording"),
    declared<kRecordingSetMode>("midi_recording"),
    declared<kRecordingSetQuantise>("midi_recording"),
    declared<kRecordingStart>("midi_recording"),
    declared<kRecordingStop>("midi_recording"),
    declared<kRecordingSetManualOffset>("midi_recording"),
});

// A complete mapping entry with definition, source, target and scope, spliced into the mappings
// call; the refusal test shows that an entry with only a definition id is refused, so every part
// here has to stay.
constexpr const char* kMapping =
    R"({"definition":{"id":"m1","source":{"deviceKey":null,"channel":"all",)"
    R"("message":{"type":"cc","number":7}},"target":{"kind":"command","command":"x"}},)"
    R"("scope":"project"})";

// One command call: arguments is a std::string rather than a literal so that the mappings row can
// be built by concatenating kMapping into it.
struct Call {
  const char* name;
  std::string arguments;
};
// One well-formed call of every command that sends.
const Call kSendingCalls[] = {
    {"transport_set_auto_input", R"({"enabled":true,"selectedTrackId":"t2"})"},
    {"transport_set_auto_input", R"({"enabled":false})"},
    {"transport_set_midi_port_roles", R"({"controlPorts":[],"trackPorts":[]})"},
    {"transport_set_midi_port_roles", R"({"controlPorts":["A","A"],"trackPorts":["B"]})"},
    {"transport_set_midi_mappings", R"({"entries":[]})"},
    {"transport_set_midi_mappings", std::string(R"({"entries":[)") + kMapping + "]}"},
    {"midi_note_ingress_set_enabled", R"({"enabled":true})"},
    {"midi_monitor_set_enabled", R"({"enabled":true})"},
    {"midi_learn_set_active", R"({"active":true})"},
    {"recording_set_mode", R"({"enabled":true})"},
    {"recording_set_quantise",
     R"({"fractionOfBeat":0.25,"proportion":1,"quantiseNoteOffs":false,"swing":0.5,)"
     R"("humanizeBeats":0})"},
    {"recording_start", "{}"},
    {"recording_start",
     R"({"preRollBeats":2,"punchInBeats":4,"punchOutBeats":null,"splitLoopTakes":true})"},
    {"recording_stop", "{}"},
};

// Builds the expected text with the same library function the frame uses, so these tests follow
// its format; with an empty message it yields just the prefix that the refusal loop matches with
// rfind.
std::string invalid(std::string_view command, std::string_view key, std::string_view message) {
  return daw::json::argument_error_text(command, key, message);
}
// A missing key is reported as an argument error whose message is itself the missing-key text for
// the same command and key.
std::string missing(std::string_view command, std::string_view key) {
  return invalid(command, key, daw::json::missing_key_error(command, key));
}

// An Engine is managed but never started, so state lookup and argument parsing succeed on these
// well-formed calls and the refusal can only come from the send itself.
TEST(MidiRecordingCommands, BeforeTheEngineStartsEverySendAnswersItsText) {
  testing::CommandHarness harness(kRows);
  harness.manage(std::make_shared<runtime::Engine>());
  for (const Call& call : kSendingCalls) {
    SCOPED_TRACE(std::string(call.name) + " " + call.arguments);
    EXPECT_EQ(harness.call(call.name, call.arguments).error(), "engine not started");
  }
}

// With nothing managed, even "{}" (every required key absent) answers the state text, so the state
// is found to be missing before any key is read.
TEST(MidiRecordingCommands, StateFirstThenTheArgumentsInTheirOrder) {
  testing::CommandHarness harness(kRows);
  // Nothing managed: the state is looked up before any argument.
  EXPECT_EQ(harness.call("recording_set_mode", "{}").error(),
            dispatch::state_not_managed_text("recording_set_mode", "engine"));
  // The manual offset command's state is the registry, not the engine, and the not-managed text
  // names that field.
  EXPECT_EQ(harness.call("recording_set_manual_offset", "{}").error(),
            dispatch::state_not_managed_text("recording_set_manual_offset", "registry"));

  // Both states are managed so that every call below reaches its arguments; the engine is never
  // started, so a refused argument is the only possible answer before a send.
  harness.manage(std::make_shared<runtime::Engine>());
  harness.manage(std::make_shared<recording::RecordingLatencyRegistry>());
  const struct {
    const char* name;
    const char* arguments;
    const char* key;
  } refused[] = {
      {"transport_set_midi_port_roles", R"({"controlPorts":null,"trackPorts":[]})",
       "controlPorts"},
      {"transport_set_midi_port_roles", R"({"controlPorts":[],"trackPorts":[7]})", "trackPorts"},
      {"transport_set_auto_input", R"({"enabled":true,"selectedTrackId":5})", "selectedTrackId"},
      {"transport_set_auto_input", R"({"enabled":"yes"})", "enabled"},
      {"transport_set_midi_mappings", R"({"entries":{}})", "entries"},
      {"transport_set_midi_mappings", R"({"entries":[{"definition":{"id":"m"}}]})", "entries"},
      {"midi_note_ingress_set_enabled", R"({"enabled":null})", "enabled"},
      {"midi_monitor_set_enabled", R"({"enabled":1})", "enabled"},
      {"midi_learn_set_active", R"({"active":"on"})", "active"},
      {"recording_set_quantise",
       R"({"fractionOfBeat":"1/4","proportion":1,"quantiseNoteOffs":false,"swing":0.5,)"
       R"("humanizeBeats":0})",
       "fractionOfBeat"},
      {"recording_start", R"({"splitLoopTakes":"yes"})", "splitLoopTakes"},
      {"recording_start", R"({"punchInBeats":"4"})", "punchInBeats"},
      {"recording_set_manual_offset", R"({"offsetSamples":3000000000})", "offsetSamples"},
      {"recording_set_manual_offset", R"({"offsetSamples":-2147483649})", "offsetSamples"},
      {"recording_set_manual_offset", R"({"offsetSamples":1.5})", "offsetSamples"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(std::string(row.name) + " " + row.arguments);
    const std::string error = harness.call(row.name, row.arguments).error();
    // rfind(prefix, 0) == 0 checks only that the error starts with "invalid args `key` for command
    // `name`: ", so each row pins which key is reported and leaves the message text free; each row
    // has exactly one bad key, and its other keys are good or optional.
    EXPECT_EQ(error.rfind(invalid(row.name, row.key, ""), 0), 0u) << error;
  }
  // Rows whose required key is absent, compared against the full missing-key text; an unknown key,
  // such as "enabled" sent to midi_learn_set_active, is not reported itself, so the absent
  // "active" is.
  const struct {
    const char* name;
    const char* arguments;
    const char* key;
  } absent[] = {
      {"transport_set_midi_port_roles", R"({"controlPorts":[]})", "trackPorts"},
      {"transport_set_auto_input", R"({"selectedTrackId":"t"})", "enabled"},
      {"transport_set_midi_mappings", "{}", "entries"},
      {"midi_learn_set_active", R"({"enabled":true})", "active"},
      {"recording_set_quantise",
       R"({"fractionOfBeat":0.25,"proportion":1,"quantiseNoteOffs":false,"swing":0.5})",
       "humanizeBeats"},
      {"recording_set_manual_offset", "{}", "offsetSamples"},
  };
  for (const auto& row : absent) {
    SCOPED_TRACE(std::string(row.name) + " " + row.arguments);
    EXPECT_EQ(harness.call(row.name, row.arguments).error(), missing(row.name, row.key));
  }
}

// Only the registry is managed: the manual offset needs no engine, and the stored value can be
// read back directly.
TEST(MidiRecordingCommands, TheManualOffsetIsStoredWithoutTheEngine) {
  testing::CommandHarness harness(kRows);
  auto registry = harness.manage(std::make_shared<recording::RecordingLatencyRegistry>());
  // The minimum is written -2147483647 - 1 because the literal 2147483648 does not fit an int, so
  // -2147483648 would have a wider type, and std::pair deduction would give that row a different
  // type from the others in the braced list.
  for (const auto& [arguments, stored] :
       {std::pair{R"({"offsetSamples":-480})", -480}, std::pair{R"({"offsetSamples":0})", 0},
        std::pair{R"({"offsetSamples":2147483647})", 2147483647},
        std::pair{R"({"offsetSamples":-2147483648})", -2147483647 - 1}}) {
    SCOPED_TRACE(arguments);
    const testing::CallAnswer answer = harness.call("recording_set_manual_offset", arguments);
    // ASSERT ends the loop on a refusal, so the registry checks never run against a value left
    // over from the previous row.
    ASSERT_TRUE(answer.resolved()) << answer.error();
    EXPECT_EQ(answer.json(), "null");
    EXPECT_EQ(registry->manual_offset(), stored);
    // A track id that was never registered still gets the global manual offset in its lookup.
    EXPECT_EQ(registry->lookup("any-track").manual_offset, stored);
  }
  // A refused value leaves the stored one.
  EXPECT_FALSE(harness.call("recording_set_manual_offset", R"({"offsetSamples":1.5})").resolved());
  EXPECT_EQ(registry->manual_offset(), -2147483647 - 1);
}

TEST(MidiRecordingCommands, TheManualOffsetRefusalsInFull) {
  testing::CommandHarness harness(kRows);
  auto registry = harness.manage(std::make_shared<recording::RecordingLatencyRegistry>());
  const struct {
    const char* arguments;
    const char* message;
  } refused[] = {
      {R"({"offsetSamples":3000000000})", "invalid value: integer `3000000000`, expected i32"},
      {R"({"offsetSamples":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"offsetSamples":1.5})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"offsetSamples":-480.0})", "invalid type: floating point `-480.0`, expected i32"},
      {R"({"offsetSamples":null})", "invalid type: null, expected i32"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.arguments);
    EXPECT_EQ(harness.call("recording_set_manual_offset", row.arguments).error(),
              invalid("recording_set_manual_offset", "offsetSamples", row.message));
    EXPECT_EQ(registry->manual_offset(), 0);
  }
}

TEST(MidiRecordingCommands, QuantizeSettingsAreSanitizedOnTheWay) {
  // The argument order is fraction, proportion, note-offs, swing, humanize. Tracing the values:
  // proportion 2.0 clamps to 1.0, swing -1.0 to 0.0, humanize 0.5 is capped at 0.125, and fraction
  // 0.25 and the note-offs flag pass through.
  const auto settings = recording_quantize_settings(0.25, 2.0, true, -1.0, 0.5);
  EXPECT_EQ(settings.fraction_of_beat, 0.25);
  EXPECT_EQ(settings.proportion, 1.0);
  EXPECT_EQ(settings.swing, 0.0);
  EXPECT_EQ(settings.humanize_beats, 0.125);
  EXPECT_TRUE(settings.quantise_note_offs);

  // A negative fraction becomes 0.0; the other values are already in range.
  EXPECT_EQ(recording_quantize_settings(-0.25, 0.5, false, 0.6, 0.0).fraction_of_beat, 0.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN does not go to a clamp bound: proportion becomes 1.0 and swing becomes 0.5, while fraction
  // and humanize become 0.0.
  const auto not_numbers = recording_quantize_settings(nan, nan, false, nan, nan);
  EXPECT_EQ(not_numbers.fraction_of_beat, 0.0);
  EXPECT_EQ(not_numbers.proportion, 1.0);
  EXPECT_EQ(not_numbers.swing, 0.5);
  EXPECT_EQ(not_numbers.humanize_beats, 0.0);
}

TEST(MidiRecordingCommands, RecordingStartKeepsThePunchAndClampsThePreRoll) {
  // The argument order is pre-roll, punch-in, punch-out, split. With nothing given, both punches
  // stay nullopt, the pre-roll is 0.0 and splitting is off.
  const auto bare = recording_start_command(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(bare.punch_in_beats, std::nullopt);
  EXPECT_EQ(bare.punch_out_beats, std::nullopt);
  EXPECT_EQ(bare.pre_roll_beats, 0.0);
  EXPECT_FALSE(bare.split_loop_takes);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Negative, zero, NaN and infinite pre-rolls all become 0.0, so only a finite positive value is
  // kept.
  for (const double pre_roll : {-2.0, 0.0, nan, inf}) {
    SCOPED_TRACE(pre_roll);
    EXPECT_EQ(recording_start_command(pre_roll, {}, {}, {}).pre_roll_beats, 0.0);
  }
  // The punch range goes as it is, even backwards: the engine decides what it means.
  const auto given = recording_start_command(1.5, 8.0, 4.0, true);
  EXPECT_EQ(given.pre_roll_beats, 1.5);
  EXPECT_EQ(given.punch_in_beats, 8.0);
  EXPECT_EQ(given.punch_out_beats, 4.0);
  EXPECT_TRUE(given.split_loop_takes);
}

// Each sending call must resolve to JSON null once the engine thread is running, including the
// recording start, which answers only after the engine applies it.
TEST(MidiRecordingCommands, EveryCommandIsTakenWhileTheEngineRuns) {
  RunningEngine running(kRows);
  for (const Call& call : kSendingCalls) {
    SCOPED_TRACE(std::string(call.name) + " " + call.arguments);
    running.resolves_null(call.name, call.arguments);
  }
  // The engine thread took them all and still answers; the recording start, answered once
  // applied, played the stopped transport.
  running.resolves_null("recording_set_mode", R"({"enabled":false})");
  EXPECT_EQ(running.snapshot().status, daw::transport::TransportStatus::Playing);
}

TEST(MidiRecordingCommands, AfterTheEngineStopsTheSendsAreRefusedAgain) {
  RunningEngine running(kRows);
  // Once the engine is taken and stopped, the same refusal text as before starting comes back, so
  // the started check is made again on every send.
  running.engine->take_and_stop();
  EXPECT_EQ(running.harness.call("recording_stop", "{}").error(), "engine not started");
  EXPECT_EQ(running.harness.call("midi_learn_set_active", R"({"active":true})").error(),
            "engine not started");
}

}  // namespace
}  // namespace korvanel::interface::engine_commands
