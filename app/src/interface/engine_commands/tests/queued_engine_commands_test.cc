// Every page command of the transport, engine, MIDI and recording families that hands the
// engine a command, checked against exactly what it queues: the engine command of a good
// call (values copied unchanged, only the quantize settings and the pre-roll rewritten), and
// for each argument in turn the first bad value, refused with its text and nothing queued.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "command_harness.h"
#include "daw/core/json/io.h"
#include "korvanel/interface/engine_commands/midi_output_commands.h"
#include "korvanel/interface/engine_commands/midi_recording_commands.h"
#include "korvanel/interface/engine_commands/transport_commands.h"
#include "korvanel/interface/engine_commands/transport_wait_commands.h"
#include "korvanel/interface/engine_commands/write_lock_commands.h"
#include "korvanel/project/default_project.h"
#include "queued_engine_commands.h"

namespace korvanel::interface::engine_commands {
namespace {

using namespace std::chrono_literals;
using dispatch::declared;
using runtime::EngineCommand;
using testing::QueuedEngineCommands;
using testing::same_engine_command;
namespace ec = runtime::engine_command;
namespace tc = runtime::transport_command;

// The table covers all commands of the transport, engine and MIDI/recording families that queue an
// engine command; the coverage check in the first test walks these rows by name.
const auto kRows = testing::test_table<28>({
    declared<kTransportPlay>("transport"),
    declared<kTransportPause>("transport"),
    declared<kTransportSeek>("transport"),
    declared<kTransportSetLoop>("transport"),
    declared<kTransportDispatch>("transport"),
    declared<kAudioTransportPlay>("transport"),
    declared<kAudioTransportSeek>("transport"),
    declared<kAudioTransportPause>("transport"),
    declared<kAudioTransportStop>("transport"),
    declared<kEnginePlayNote>("transport"),
    declared<kEngineStopNote>("transport"),
    declared<kSendProgramChange>("transport"),
    declared<kAutomationSetReadEnabled>("transport"),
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
    declared<kTransportSetMidiSync>("midi_recording"),
    declared<kTransportSetMidiOutput>("midi_recording"),
    declared<kTransportStop>("engine"),
    declared<kTransportLoadProjectAndSeek>("engine"),
    declared<kAutomationReplaceWriteLocks>("engine"),
});

// The two waiting transport commands, the write-lock replacement and the recording start
// answer once the engine answers; every other command answers as soon as its command is
// queued. The recording start's rows are among the good calls, answered there.
bool waits_for_the_engine(std::string_view name) {
  return name == "transport_stop" || name == "transport_load_project_and_seek" ||
         name == "automation_replace_write_locks";
}

// Texts written out here, not taken from the frame, so that the frame is checked too.
std::string invalid(std::string_view name, std::string_view key, std::string_view message) {
  // For example, invalid("transport_seek", "beats", "m") gives "invalid args `beats` for command
  // `transport_seek`: m".
  return "invalid args `" + std::string(key) + "` for command `" + std::string(name) +
         "`: " + std::string(message);
}
std::string missing(std::string_view name, std::string_view key) {
  // For example, missing("transport_seek", "beats") nests "command transport_seek missing required
  // key beats" as the message.
  return invalid(name, key,
                 "command " + std::string(name) + " missing required key " + std::string(key));
}
std::string not_managed(std::string_view name) {
  // Always names the field `engine`, because every command in this table takes the engine as its
  // state.
  return "state not managed for field `engine` on command `" + std::string(name) +
         "`. You must call `.manage()` before using this command";
}

// EngineCommand is a std::variant with no printer here, so failures show only its alternative
// index.
std::string describe(const EngineCommand& command) {
  return "engine command #" + std::to_string(command.index());
}
std::string describe(const std::optional<EngineCommand>& command) {
  // An empty optional stands for both ways the queue helpers come back with nothing.
  return command ? describe(*command) : "no engine command (or more than one)";
}

// A mapping entry in object form; kMappingArray below is a positional array form, and both must
// decode with the same reader for the mappings row.
constexpr const char* kMappingObject =
    R"({"definition":{"id":"m1","source":{"deviceKey":null,"channel":"all",)"
    R"("message":{"type":"cc","number":7}},"target":{"kind":"command","command":"x"}},)"
    R"("scope":"project"})";
constexpr const char* kMappingArray = R"([["m2"],"global"])";

// value() assumes the text decodes, so both mapping texts above must stay valid entries.
project::MidiMappingEntry mapping(std::string_view json) {
  return daw::json::read_text<project::MidiMappingEntry>(json).value();
}

// The parameters are ordered fraction, proportion, swing, humanize, note-offs, which is not the
// order of recording_quantize_settings (note-offs comes third there), so take care when writing
// expected rows.
daw::midi::RecordingQuantizeSettings quantize(double fraction, double proportion, double swing,
                                              double humanize, bool note_offs) {
  daw::midi::RecordingQuantizeSettings settings;
  settings.fraction_of_beat = fraction;
  settings.proportion = proportion;
  settings.swing = swing;
  settings.humanize_beats = humanize;
  settings.quantise_note_offs = note_offs;
  return settings;
}

struct Sent {
  const char* name;
  std::string arguments;
  EngineCommand expected;
};

// Rebuilt on each call because the rows are moved into the vector; the closed-channel test walks
// them again.
std::vector<Sent> good_calls() {
  std::vector<Sent> rows;
  const auto add = [&](const char* name, std::string arguments, EngineCommand expected) {
    rows.push_back({name, std::move(arguments), std::move(expected)});
  };
  // Wraps a plain transport command in the engine command that carries it.
  const auto transport = [](runtime::TransportCommand command) -> EngineCommand {
    return ec::Transport{std::move(command)};
  };
  add("transport_play", "{}", transport(tc::Play{}));
  add("transport_pause", "{}", transport(tc::Pause{}));
  add("transport_seek", R"({"beats":8})", transport(tc::Seek{8.0}));
  // Negative positions are carried unchanged.
  add("transport_seek", R"({"beats":-2.5})", transport(tc::Seek{-2.5}));
  add("transport_set_loop", R"({"enabled":true,"start":4,"end":12})",
      transport(tc::SetLoopRange{true, 4.0, 12.0}));
  // A start after the end is queued as given, with no swap.
  add("transport_set_loop", R"({"enabled":false,"start":12.5,"end":4})",
      transport(tc::SetLoopRange{false, 12.5, 4.0}));
  // The dispatch argument accepts both a tagged object and a positional array, and each form maps
  // to the same transport command as the direct call.
  add("transport_dispatch", R"({"cmd":{"type":"play"}})", transport(tc::Play{}));
  add("transport_dispatch", R"({"cmd":["playFromPosition",3]})",
      transport(tc::PlayFromPosition{3.0}));
  add("transport_dispatch", R"({"cmd":{"type":"pause"}})", transport(tc::Pause{}));
  add("transport_dispatch", R"({"cmd":["stop"]})", transport(tc::Stop{}));
  add("transport_dispatch", R"({"cmd":{"type":"seek","beats":8}})", transport(tc::Seek{8.0}));
  add("transport_dispatch", R"({"cmd":["setLoopRange",true,1,2.5]})",
      transport(tc::SetLoopRange{true, 1.0, 2.5}));
  // bpm must be there and is not carried.
  add("audio_transport_play", R"({"startBeat":2,"bpm":120})",
      transport(tc::PlayFromPosition{2.0}));
  // A bpm of 0 is accepted, since it is only required to be present.
  add("audio_transport_seek", R"({"beat":4,"bpm":0})", transport(tc::Seek{4.0}));
  add("audio_transport_pause", "{}", transport(tc::Pause{}));
  add("audio_transport_stop", "{}", transport(tc::Stop{}));
  add("engine_play_note", R"({"trackId":"t1","pitch":60,"velocity":100})",
      ec::PlayNote{"t1", 60, 100});
  // Bytes go as received; the MIDI output masks data bytes where they leave the program.
  add("engine_play_note", R"({"trackId":"","pitch":200,"velocity":255})",
      ec::PlayNote{"", 200, 255});
  add("engine_stop_note", R"({"trackId":"t1","pitch":60})", ec::StopNote{"t1", 60});
  add("engine_stop_note", R"({"trackId":"t1","pitch":255})", ec::StopNote{"t1", 255});
  // A null bankMsb and an absent bankLsb both give nullopt; the fields are trackId, bankMsb,
  // bankLsb, program.
  add("send_program_change", R"({"trackId":"t1","bankMsb":null,"program":5})",
      ec::SendProgramChange{"t1", std::nullopt, std::nullopt, 5});
  add("send_program_change", R"({"trackId":"t1","bankMsb":1,"bankLsb":2,"program":200})",
      ec::SendProgramChange{"t1", 1, 2, 200});
  // A bankLsb of 0 is kept as 0, not as nullopt, so presence is preserved separately from value.
  add("send_program_change", R"({"trackId":"t2","bankLsb":0,"program":0})",
      ec::SendProgramChange{"t2", std::nullopt, 0, 0});
  add("automation_set_read_enabled", R"({"enabled":false})", ec::SetAutomationReadEnabled{false});
  add("automation_set_read_enabled", R"({"enabled":true})", ec::SetAutomationReadEnabled{true});

  // The expected fields are track then enabled; a null or absent selectedTrackId gives nullopt in
  // the rows below.
  add("transport_set_auto_input", R"({"enabled":true,"selectedTrackId":"t2"})",
      ec::SetAutoInput{"t2", true});
  add("transport_set_auto_input", R"({"enabled":false,"selectedTrackId":null})",
      ec::SetAutoInput{std::nullopt, false});
  add("transport_set_auto_input", R"({"enabled":true})", ec::SetAutoInput{std::nullopt, true});
  add("transport_set_midi_port_roles", R"({"controlPorts":[],"trackPorts":[]})",
      ec::SetMidiPortRoles{});
  // Names are neither checked against the port list nor deduplicated.
  add("transport_set_midi_port_roles",
      R"({"controlPorts":["A","A"],"trackPorts":["B","","no such port"]})",
      ec::SetMidiPortRoles{{"A", "A"}, {"B", "", "no such port"}});
  add("transport_set_midi_mappings", R"({"entries":[]})", ec::SetMidiMappings{});
  // The expected entries are decoded by the same reader, so the comparison does not depend on
  // whether an entry came as an object or as an array.
  add("transport_set_midi_mappings",
      std::string(R"({"entries":[)") + kMappingObject + "," + kMappingArray + "]}",
      ec::SetMidiMappings{{mapping(kMappingObject), mapping(kMappingArray)}});
  add("midi_note_ingress_set_enabled", R"({"enabled":true})", ec::SetMidiNoteIngressEnabled{true});
  add("midi_monitor_set_enabled", R"({"enabled":false})", ec::SetMidiMonitorEnabled{false});
  add("midi_learn_set_active", R"({"active":true})", ec::SetMidiLearnActive{true});
  add("recording_set_mode", R"({"enabled":true})", ec::SetRecordingMode{true});
  add("recording_set_quantise",
      R"({"fractionOfBeat":0.25,"proportion":0.5,"quantiseNoteOffs":true,"swing":0.6,)"
      R"("humanizeBeats":0.01})",
      ec::SetGroove{quantize(0.25, 0.5, 0.6, 0.01, true)});
  // Sanitized on the way: proportion and swing clamped to 0..1, humanize capped at 0.125.
  add("recording_set_quantise",
      R"({"fractionOfBeat":0.5,"proportion":2,"quantiseNoteOffs":false,"swing":-1,)"
      R"("humanizeBeats":0.5})",
      ec::SetGroove{quantize(0.5, 1.0, 0.0, 0.125, false)});
  // Tracing the lower bounds: fraction -0.25 becomes 0.0, proportion -1 becomes 0.0, swing 2
  // becomes 1.0, humanize -3 becomes 0.0.
  add("recording_set_quantise",
      R"({"fractionOfBeat":-0.25,"proportion":-1,"quantiseNoteOffs":false,"swing":2,)"
      R"("humanizeBeats":-3})",
      ec::SetGroove{quantize(0.0, 0.0, 1.0, 0.0, false)});
  // RecordingStart fields are punch-in, punch-out, pre-roll, split; an absent key and a null value
  // are treated alike in the next row.
  add("recording_start", "{}", ec::RecordingStart{std::nullopt, std::nullopt, 0.0, false});
  add("recording_start",
      R"({"preRollBeats":null,"punchInBeats":null,"punchOutBeats":null,"splitLoopTakes":null})",
      ec::RecordingStart{std::nullopt, std::nullopt, 0.0, false});
  // Pre-roll: what is given when above 0, else 0. The punch range goes as it is, backwards too.
  add("recording_start", R"({"preRollBeats":-2})", ec::RecordingStart{{}, {}, 0.0, false});
  add("recording_start", R"({"preRollBeats":0})", ec::RecordingStart{{}, {}, 0.0, false});
  add("recording_start",
      R"({"preRollBeats":2,"punchInBeats":8,"punchOutBeats":4.5,"splitLoopTakes":true})",
      ec::RecordingStart{8.0, 4.5, 2.0, true});
  // A negative punch-out is kept while the missing punch-in stays nullopt.
  add("recording_start", R"({"preRollBeats":0.5,"punchOutBeats":-1})",
      ec::RecordingStart{std::nullopt, -1.0, 0.5, false});
  add("recording_stop", "{}", ec::RecordingStop{});
  // Duplicate clock ports are kept as sent.
  add("transport_set_midi_sync",
      R"({"clockOutPorts":["Clock","Clock"],"sendStartStop":true,"sendSppOnSeek":false})",
      ec::SetMidiSync{{"Clock", "Clock"}, true, false});
  add("transport_set_midi_sync",
      R"({"clockOutPorts":[],"sendStartStop":false,"sendSppOnSeek":true})",
      ec::SetMidiSync{{}, false, true});
  add("transport_set_midi_output", R"({"portName":"Synth"})", ec::SetMidiOutput{"Synth"});
  // An empty port name stays an empty string, while null and an absent key both give nullopt.
  add("transport_set_midi_output", R"({"portName":""})", ec::SetMidiOutput{""});
  add("transport_set_midi_output", R"({"portName":null})", ec::SetMidiOutput{std::nullopt});
  add("transport_set_midi_output", "{}", ec::SetMidiOutput{std::nullopt});
  return rows;
}

// Members initialize in declaration order: the harness, then the Engine it manages, then the queue
// reader over that engine, so the order must stay as written.
class QueuedCommands : public ::testing::Test {
 protected:
  testing::CommandHarness harness{kRows};
  std::shared_ptr<runtime::Engine> engine = harness.manage(std::make_shared<runtime::Engine>());
  QueuedEngineCommands queued{*engine};
};

TEST_F(QueuedCommands, EveryGoodCallQueuesItsExactCommandAndAnswersNull) {
  const std::vector<Sent> rows = good_calls();
  // One flag per table row, set when a good call exercises that command name.
  std::vector<bool> covered(kRows.size());
  for (const Sent& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + row.arguments);
    // start() returns without waiting, so the test can inspect the queued command before the call
    // answers.
    testing::CommandHarness::Pending pending = harness.start(row.name, row.arguments);
    std::optional<EngineCommand> sent = queued.wait_next(5s);
    EXPECT_TRUE(sent && same_engine_command(*sent, row.expected))
        << describe(sent) << ", expected " << describe(row.expected);
    // The recording start waits for the engine's answer.
    if (auto* start = sent ? std::get_if<ec::RecordingStart>(&*sent) : nullptr) {
      ASSERT_TRUE(start->reply);
      EXPECT_FALSE(pending.answered());
      EXPECT_TRUE(std::move(start->reply).send({}));
    }
    const testing::CallAnswer answer = pending.wait();
    ASSERT_TRUE(answer.resolved()) << answer.error();
    EXPECT_EQ(answer.json(), "null");
    // Each good call queues exactly one command.
    EXPECT_TRUE(queued.take_all().empty());
    for (std::size_t i = 0; i < kRows.size(); ++i) {
      if (kRows[i].name == row.name) covered[i] = true;
    }
  }
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    // Commands absent from good_calls must be among the waiting ones checked in the next test, so
    // a new table row without a good call fails here.
    EXPECT_TRUE(covered[i] || waits_for_the_engine(kRows[i].name)) << kRows[i].name;
  }
}

TEST_F(QueuedCommands, TheWaitingCommandsQueueTheirCommandAndAnswerWhenTheEngineDoes) {
  // transport_stop: a stop with a completion channel.
  testing::CommandHarness::Pending stop = harness.start("transport_stop", "{}");
  std::optional<EngineCommand> sent = queued.wait_next(5s);
  auto* with_reply = sent ? std::get_if<ec::TransportWithReply>(&*sent) : nullptr;
  ASSERT_NE(with_reply, nullptr) << describe(sent);
  // transport_stop queues the stop with a reply channel instead of a plain transport command.
  EXPECT_EQ(with_reply->command, runtime::TransportCommand(tc::Stop{}));
  EXPECT_FALSE(stop.answered());
  // The call answers null only after the reply is sent.
  EXPECT_TRUE(std::move(with_reply->reply).send({}));
  EXPECT_EQ(stop.wait().json(), "null");

  // transport_load_project_and_seek: the project as sent, and the position.
  const project::Project project = project::new_default_project();
  // The compact text is compared after queueing, which shows the project is carried through
  // unchanged.
  const std::string project_json = daw::json::to_compact(project);
  testing::CommandHarness::Pending load = harness.start(
      "transport_load_project_and_seek",
      R"({"project":)" + project_json + R"(,"positionBeats":-4})");
  sent = queued.wait_next(5s);
  with_reply = sent ? std::get_if<ec::TransportWithReply>(&*sent) : nullptr;
  ASSERT_NE(with_reply, nullptr) << describe(sent);
  const auto* loaded = std::get_if<tc::LoadProjectAndSeek>(&with_reply->command);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(daw::json::to_compact(loaded->project), project_json);
  // A negative position is passed through.
  EXPECT_EQ(loaded->position_beats, -4.0);
  // An engine that failed the load still answers only null: the command reports the queueing.
  EXPECT_TRUE(std::move(with_reply->reply).send({}));
  EXPECT_EQ(load.wait().json(), "null");

  // automation_replace_write_locks: the request as sent; the engine's reply as the answer.
  testing::CommandHarness::Pending locks = harness.start(
      "automation_replace_write_locks",
      R"({"request":{"epoch":3,"projectRevision":9,"expectedRevision":1,)"
      R"("targets":[{"kind":"gain","trackId":"t1"}]}})");
  sent = queued.wait_next(5s);
  auto* replace = sent ? std::get_if<ec::ReplaceAutomationWriteLocks>(&*sent) : nullptr;
  ASSERT_NE(replace, nullptr) << describe(sent);
  ASSERT_NE(replace->replacement, nullptr);
  EXPECT_EQ(replace->replacement->request,
            daw::json::read_text<protocol::AutomationWriteLockReplaceRequest>(
                R"({"epoch":3,"projectRevision":9,"expectedRevision":1,)"
                R"("targets":[{"kind":"gain","trackId":"t1"}]})")
                .value());
  // The engine's reply becomes the answer as JSON: Applied{3, 2} is serialized as status, epoch 3
  // and revision 2.
  EXPECT_TRUE(std::move(replace->replacement->reply)
                  .send(protocol::write_lock_reply::Applied{3, 2}));
  EXPECT_EQ(locks.wait().json(), R"({"status":"applied","epoch":3,"revision":2})");

  // recording_start: an engine that can record no armed track answers why, and so does the
  // command.
  testing::CommandHarness::Pending record = harness.start("recording_start", "{}");
  sent = queued.wait_next(5s);
  auto* start = sent ? std::get_if<ec::RecordingStart>(&*sent) : nullptr;
  ASSERT_NE(start, nullptr) << describe(sent);
  EXPECT_FALSE(record.answered());
  // A failure sent back by the engine becomes the call's rejection text verbatim.
  EXPECT_TRUE(std::move(start->reply).send(daw::fail("recording not started: no input")));
  const testing::CallAnswer refused = record.wait();
  EXPECT_TRUE(refused.rejected());
  EXPECT_EQ(refused.error(), "recording not started: no input");
  EXPECT_TRUE(queued.take_all().empty());
}

TEST_F(QueuedCommands, TheFirstBadArgumentIsRefusedAndNothingIsQueued) {
  // Each bad row is chosen so that later keys are bad too. For example, the loop rows fix enabled,
  // then start, then end in turn, so each row shows the keys are read in order and only the first
  // bad one is reported.
  const struct {
    const char* name;
    const char* arguments;
    const char* key;
    const char* message;  // null: the key is missing
  } rows[] = {
      {"transport_seek", "{}", "beats", nullptr},
      {"transport_seek", R"({"beats":"4"})", "beats", R"(invalid type: string "4", expected f64)"},
      {"transport_set_loop", R"({"enabled":1,"start":"0","end":null})", "enabled",
       "invalid type: integer `1`, expected a boolean"},
      {"transport_set_loop", R"({"enabled":true,"start":"0","end":null})", "start",
       R"(invalid type: string "0", expected f64)"},
      {"transport_set_loop", R"({"enabled":true,"start":0,"end":null})", "end",
       "invalid type: null, expected f64"},
      {"transport_set_loop", R"({"enabled":true,"start":0})", "end", nullptr},
      {"transport_dispatch", "{}", "cmd", nullptr},
      {"transport_dispatch", R"({"cmd":"play"})", "cmd",
       R"(invalid type: string "play", expected internally tagged enum TransportCommand)"},
      {"transport_dispatch", R"({"cmd":{"type":"seek"}})", "cmd", "missing field `beats`"},
      // A project that does not decode fails in the frame, before the payload refusal.
      {"transport_dispatch", R"({"cmd":{"type":"setProject","project":5}})", "cmd",
       "invalid type: integer `5`, expected struct Project"},
      {"audio_transport_play", R"({"startBeat":null,"bpm":"fast"})", "startBeat",
       "invalid type: null, expected f64"},
      {"audio_transport_play", R"({"startBeat":2,"bpm":"fast"})", "bpm",
       R"(invalid type: string "fast", expected f32)"},
      {"audio_transport_play", R"({"startBeat":2})", "bpm", nullptr},
      {"audio_transport_seek", R"({"bpm":120})", "beat", nullptr},
      {"audio_transport_seek", R"({"beat":4})", "bpm", nullptr},
      {"engine_play_note", R"({"trackId":7,"pitch":300,"velocity":-1})", "trackId",
       "invalid type: integer `7`, expected a string"},
      {"engine_play_note", R"({"trackId":"t","pitch":300,"velocity":-1})", "pitch",
       "invalid value: integer `300`, expected u8"},
      {"engine_play_note", R"({"trackId":"t","pitch":-1,"velocity":1})", "pitch",
       "invalid value: integer `-1`, expected u8"},
      {"engine_play_note", R"({"trackId":"t","pitch":60.5,"velocity":1})", "pitch",
       "invalid type: floating point `60.5`, expected u8"},
      {"engine_play_note", R"({"trackId":"t","pitch":60,"velocity":256})", "velocity",
       "invalid value: integer `256`, expected u8"},
      {"engine_play_note", R"({"trackId":"t","pitch":60})", "velocity", nullptr},
      {"engine_stop_note", R"({"trackId":null,"pitch":"60"})", "trackId",
       "invalid type: null, expected a string"},
      {"engine_stop_note", R"({"trackId":"t","pitch":"60"})", "pitch",
       R"(invalid type: string "60", expected u8)"},
      {"send_program_change", R"({"bankMsb":256,"program":1})", "trackId", nullptr},
      {"send_program_change", R"({"trackId":"t","bankMsb":256,"bankLsb":-1,"program":1})",
       "bankMsb", "invalid value: integer `256`, expected u8"},
      {"send_program_change", R"({"trackId":"t","bankMsb":1,"bankLsb":-1,"program":1})",
       "bankLsb", "invalid value: integer `-1`, expected u8"},
      {"send_program_change", R"({"trackId":"t","bankLsb":1,"program":1.0})", "program",
       "invalid type: floating point `1.0`, expected u8"},
      {"send_program_change", R"({"trackId":"t","bankLsb":1})", "program", nullptr},
      {"automation_set_read_enabled", R"({"enabled":"true"})", "enabled",
       R"(invalid type: string "true", expected a boolean)"},
      {"transport_set_auto_input", R"({"enabled":null,"selectedTrackId":5})", "enabled",
       "invalid type: null, expected a boolean"},
      {"transport_set_auto_input", R"({"enabled":true,"selectedTrackId":5})", "selectedTrackId",
       "invalid type: integer `5`, expected a string"},
      {"transport_set_midi_port_roles", R"({"controlPorts":null,"trackPorts":7})",
       "controlPorts", "invalid type: null, expected a sequence"},
      {"transport_set_midi_port_roles", R"({"controlPorts":[],"trackPorts":["B",7]})",
       "trackPorts", "invalid type: integer `7`, expected a string"},
      {"transport_set_midi_port_roles", R"({"controlPorts":[]})", "trackPorts", nullptr},
      {"transport_set_midi_mappings", R"({"entries":{}})", "entries",
       "invalid type: map, expected a sequence"},
      {"transport_set_midi_mappings", R"({"entries":[5]})", "entries",
       "invalid type: integer `5`, expected struct MidiMappingEntry"},
      {"transport_set_midi_mappings", R"({"entries":[{"definition":{"id":"m"}}]})", "entries",
       "missing field `scope`"},
      {"midi_note_ingress_set_enabled", R"({"enabled":1})", "enabled",
       "invalid type: integer `1`, expected a boolean"},
      {"midi_monitor_set_enabled", R"({"enabled":"on"})", "enabled",
       R"(invalid type: string "on", expected a boolean)"},
      {"midi_learn_set_active", R"({"enabled":true})", "active", nullptr},
      {"recording_set_mode", "{}", "enabled", nullptr},
      {"recording_set_quantise",
       R"({"fractionOfBeat":"1/4","proportion":null,"quantiseNoteOffs":0,"swing":true})",
       "fractionOfBeat", R"(invalid type: string "1/4", expected f64)"},
      {"recording_set_quantise",
       R"({"fractionOfBeat":0.25,"proportion":null,"quantiseNoteOffs":0,"swing":true})",
       "proportion", "invalid type: null, expected f64"},
      {"recording_set_quantise",
       R"({"fractionOfBeat":0.25,"proportion":1,"quantiseNoteOffs":0,"swing":true})",
       "quantiseNoteOffs", "invalid type: integer `0`, expected a boolean"},
      {"recording_set_quantise",
       R"({"fractionOfBeat":0.25,"proportion":1,"quantiseNoteOffs":false,"swing":true})",
       "swing", "invalid type: boolean `true`, expected f64"},
      {"recording_set_quantise",
       R"({"fractionOfBeat":0.25,"proportion":1,"quantiseNoteOffs":false,"swing":0.5})",
       "humanizeBeats", nullptr},
      {"recording_start", R"({"preRollBeats":"2","punchInBeats":true})", "preRollBeats",
       R"(invalid type: string "2", expected f64)"},
      {"recording_start", R"({"punchInBeats":true,"punchOutBeats":[]})", "punchInBeats",
       "invalid type: boolean `true`, expected f64"},
      {"recording_start", R"({"punchOutBeats":[],"splitLoopTakes":"yes"})", "punchOutBeats",
       "invalid type: sequence, expected f64"},
      {"recording_start", R"({"splitLoopTakes":"yes"})", "splitLoopTakes",
       R"(invalid type: string "yes", expected a boolean)"},
      {"transport_set_midi_sync", R"({"clockOutPorts":"Clock","sendStartStop":null})",
       "clockOutPorts", R"(invalid type: string "Clock", expected a sequence)"},
      {"transport_set_midi_sync", R"({"clockOutPorts":[],"sendStartStop":null})",
       "sendStartStop", "invalid type: null, expected a boolean"},
      {"transport_set_midi_sync", R"({"clockOutPorts":[],"sendStartStop":true,"sendSppOnSeek":0})",
       "sendSppOnSeek", "invalid type: integer `0`, expected a boolean"},
      {"transport_set_midi_output", R"({"portName":5})", "portName",
       "invalid type: integer `5`, expected a string"},
      {"transport_load_project_and_seek", R"({"project":5,"positionBeats":"1"})", "project",
       "invalid type: integer `5`, expected struct Project"},
      {"transport_load_project_and_seek", R"({"positionBeats":1})", "project", nullptr},
      {"automation_replace_write_locks", R"({"request":[1,2,3]})", "request",
       "invalid length 3, expected struct AutomationWriteLockReplaceRequest with 4 elements"},
      {"automation_replace_write_locks", "{}", "request", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + row.arguments);
    const std::string expected = row.message == nullptr ? missing(row.name, row.key)
                                                        : invalid(row.name, row.key, row.message);
    EXPECT_EQ(harness.call(row.name, row.arguments).error(), expected);
    // A refused call must leave the queue empty.
    EXPECT_TRUE(queued.take_all().empty());
  }
  // The positionBeats of a good project comes next.
  const std::string project = daw::json::to_compact(project::new_default_project());
  // The project has to be a good one: an invalid project is reported first, so only then is
  // positionBeats reached.
  EXPECT_EQ(harness
                .call("transport_load_project_and_seek",
                      R"({"project":)" + project + R"(,"positionBeats":"1"})")
                .error(),
            invalid("transport_load_project_and_seek", "positionBeats",
                    R"(invalid type: string "1", expected f64)"));
  EXPECT_TRUE(queued.take_all().empty());
}

// Project payloads are refused on the dispatch route even when the project decodes, in both the
// tagged setProject form and the positional loadProjectAndSeek form; a project that fails to
// decode is caught earlier by the frame.
TEST_F(QueuedCommands, AProjectPayloadIsRefusedOnTheTransportPathAndNothingIsQueued) {
  const std::string project = daw::json::to_compact(project::new_default_project());
  for (const std::string& cmd : {R"({"type":"setProject","project":)" + project + "}",
                                 R"(["loadProjectAndSeek",)" + project + ",4]"}) {
    EXPECT_EQ(harness.call("transport_dispatch", R"({"cmd":)" + cmd + "}").error(),
              "transport_dispatch does not accept project payloads; use the project mirror "
              "(project_mirror_install_snapshot / project_mirror_apply_delta) or "
              "transport_load_project_and_seek");
    EXPECT_TRUE(queued.take_all().empty());
  }
}

// Each pair runs the direct call, then the dispatch call, and compares the two queued commands.
// For example, audio_transport_play's bpm 90 is dropped, so it matches playFromPosition 6.
TEST_F(QueuedCommands, TheDispatchRouteQueuesWhatTheDirectCommandsQueue) {
  const struct {
    const char* direct;
    const char* direct_arguments;
    const char* cmd;
  } pairs[] = {
      {"transport_play", "{}", R"({"type":"play"})"},
      {"transport_pause", "{}", R"(["pause"])"},
      {"transport_seek", R"({"beats":8})", R"({"type":"seek","beats":8})"},
      {"transport_set_loop", R"({"enabled":true,"start":4,"end":12})",
       R"(["setLoopRange",true,4,12])"},
      {"audio_transport_stop", "{}", R"({"type":"stop"})"},
      {"audio_transport_play", R"({"startBeat":6,"bpm":90})", R"(["playFromPosition",6])"},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.direct);
    ASSERT_TRUE(harness.call(pair.direct, pair.direct_arguments).resolved());
    const std::optional<EngineCommand> direct = queued.take_one();
    ASSERT_TRUE(harness.call("transport_dispatch", std::string(R"({"cmd":)") + pair.cmd + "}")
                    .resolved());
    const std::optional<EngineCommand> dispatched = queued.take_one();
    ASSERT_TRUE(direct && dispatched);
    EXPECT_TRUE(same_engine_command(*direct, *dispatched));
  }
}

TEST_F(QueuedCommands, AClosedChannelIsTheSendsTextForEveryCommand) {
  // The engine thread has ended: its receiving end is gone, the handle still holds the sender.
  { QueuedEngineCommands ended = std::move(queued); }
  // Every good call now answers the channel text, including recording_start, which therefore never
  // waits for a reply.
  for (const Sent& row : good_calls()) {
    SCOPED_TRACE(std::string(row.name) + " " + row.arguments);
    EXPECT_EQ(harness.call(row.name, row.arguments).error(), "sending on a closed channel");
  }
  // The waiting commands are not in good_calls, so they are checked on their own.
  EXPECT_EQ(harness.call("transport_stop", "{}").error(), "sending on a closed channel");
  EXPECT_EQ(harness
                .call("automation_replace_write_locks",
                      R"({"request":{"epoch":0,"projectRevision":0,"expectedRevision":0,)"
                      R"("targets":[]}})")
                .error(),
            "sending on a closed channel");
}

// Nothing is managed. Every command except two answers the not-managed text even with all keys
// missing.
TEST(QueuedCommandsWithoutAnEngine, TheStateComesFirstExceptForTwoAudioTransportCommands) {
  testing::CommandHarness harness(kRows);
  for (const auto& row : kRows) {
    const std::string name(row.name);
    SCOPED_TRACE(name);
    if (name == "audio_transport_play" || name == "audio_transport_seek") continue;
    // Every argument is missing too; the state is examined before them.
    EXPECT_EQ(harness.call(name, "{}").error(), not_managed(name));
  }
  // These two read their arguments first, and ask for the engine last.
  EXPECT_EQ(harness.call("audio_transport_play", "{}").error(),
            missing("audio_transport_play", "startBeat"));
  // Tracing the audio play: startBeat is reported missing first, then bpm, and only with both
  // present does the engine lookup fail.
  EXPECT_EQ(harness.call("audio_transport_play", R"({"startBeat":2})").error(),
            missing("audio_transport_play", "bpm"));
  EXPECT_EQ(harness.call("audio_transport_play", R"({"startBeat":2,"bpm":120})").error(),
            not_managed("audio_transport_play"));
  // Audio seek likewise refuses a bad beat before the engine is looked up.
  EXPECT_EQ(harness.call("audio_transport_seek", R"({"beat":"4","bpm":0})").error(),
            invalid("audio_transport_seek", "beat", R"(invalid type: string "4", expected f64)"));
  EXPECT_EQ(harness.call("audio_transport_seek", R"({"beat":4,"bpm":0})").error(),
            not_managed("audio_transport_seek"));
}

}  // namespace
}  // namespace korvanel::interface::engine_commands
