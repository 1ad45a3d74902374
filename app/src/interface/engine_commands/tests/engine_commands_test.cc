/*
 * Tests the transport, MIDI-output and sync commands through a command harness built from kRows.
 * The engine is first left unmanaged or managed but never started, and then runs in the
 * RunningEngine fixture, whose engine thread has no audio device and writes MIDI to an in-memory
 * log. kSendingCalls holds one well-formed call for each sending command and is shared by the
 * count check, the not-started check and the running check. The tests pin the error texts in the
 * order state and arguments are checked, and that accepted sends resolve to null and move the
 * engine's published transport snapshot.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command_harness.h"
#include "daw/core/json/command_arguments.h"
#include "daw/core/json/io.h"
#include "daw/midi/midi_output_backend.h"
#include "korvanel/interface/dispatch/frame_texts.h"
#include "korvanel/interface/engine_commands/midi_output_commands.h"
#include "korvanel/interface/engine_commands/transport_commands.h"
#include "korvanel/runtime/engine/backend_event.h"
#include "recording_midi_output_backend.h"
#include "running_engine_fixture.h"

namespace korvanel::interface::engine_commands {
namespace {

using dispatch::declared;

// Seventeen rows: the fifteen commands of kSendingCalls plus transport_initial_snapshot and
// list_midi_ports, as the first test checks.
const auto kRows = testing::test_table<17>({
    declared<kTransportPlay>("transport"),
    declared<kTransportPause>("transport"),
    declared<kTransportSeek>("transport"),
    declared<kTransportSetLoop>("transport"),
    declared<kTransportDispatch>("transport"),
    declared<kAudioTransportPlay>("transport"),
    declared<kAudioTransportSeek>("transport"),
    declared<kAudioTransportPause>("transport"),
    declared<kAudioTransportStop>("transport"),
    declared<kTransportInitialSnapshot>("transport"),
    declared<kEnginePlayNote>("transport"),
    declared<kEngineStopNote>("transport"),
    declared<kSendProgramChange>("transport"),
    declared<kAutomationSetReadEnabled>("transport"),
    declared<kTransportSetMidiSync>("midi_recording"),
    declared<kTransportSetMidiOutput>("midi_recording"),
    declared<kListMidiPorts>("midi_recording"),
});

// One well-formed call of every command that sends.
struct Call {
  const char* name;
  const char* arguments;
};
// Each entry must be accepted by a running engine, because EveryCommandIsTakenWhileTheEngineRuns
// expects null from all of them in this order.
constexpr Call kSendingCalls[] = {
    {"transport_play", "{}"},
    {"transport_pause", "{}"},
    {"transport_seek", R"({"beats":8})"},
    {"transport_set_loop", R"({"enabled":true,"start":4,"end":12})"},
    {"transport_dispatch", R"({"cmd":{"type":"stop"}})"},
    {"audio_transport_play", R"({"startBeat":2,"bpm":120})"},
    {"audio_transport_seek", R"({"beat":4,"bpm":0})"},
    {"audio_transport_pause", "{}"},
    {"audio_transport_stop", "{}"},
    {"engine_play_note", R"({"trackId":"t1","pitch":60,"velocity":100})"},
    {"engine_stop_note", R"({"trackId":"t1","pitch":60})"},
    {"send_program_change", R"({"trackId":"t1","bankMsb":null,"program":5})"},
    {"automation_set_read_enabled", R"({"enabled":false})"},
    {"transport_set_midi_sync",
     R"({"clockOutPorts":["Out A"],"sendStartStop":true,"sendSppOnSeek":false})"},
    {"transport_set_midi_output", R"({"portName":null})"},
};

// With an empty message the result is only the prefix of the argument error, which the tests below
// match with rfind(…, 0).
std::string invalid(std::string_view command, std::string_view key, std::string_view message) {
  return daw::json::argument_error_text(command, key, message);
}
// The full text the frame gives for an absent key, so it can be compared whole.
std::string missing(std::string_view command, std::string_view key) {
  return invalid(command, key, daw::json::missing_key_error(command, key));
}

// A default model with the project's second member left empty, small enough to embed in a dispatch
// payload.
project::Project small_project() {
  return {project::ProjectModel::new_default(), {}};
}

TEST(EngineCommands, EveryCommandOfTheFamiliesIsHere) {
  // And the snapshot read and the port list.
  EXPECT_EQ(std::size(kSendingCalls) + 2, kRows.size());
}

TEST(EngineCommands, BeforeTheEngineStartsEverySendAnswersItsText) {
  testing::CommandHarness harness(kRows);
  harness.manage(std::make_shared<Engine>());
  for (const Call& call : kSendingCalls) {
    SCOPED_TRACE(call.name);
    // A managed Engine whose start was never called answers every send with this exact text.
    EXPECT_EQ(harness.call(call.name, call.arguments).error(), "engine not started");
  }
  // The snapshot read has nothing to send: the default snapshot.
  const testing::CallAnswer snapshot = harness.call("transport_initial_snapshot", "{}");
  ASSERT_TRUE(snapshot.resolved()) << snapshot.error();
  // All counters zero, stopped, internal sync and 120 bpm: the values of a snapshot no engine turn
  // has published.
  EXPECT_EQ(snapshot.json(),
            R"({"status":"stopped","positionBeats":0.0,"insertionMarker":0.0,)"
            R"("positionSamples":0,"projectRevision":0,"transportRevision":0,)"
            R"("snapshotRevision":0,"syncMode":"internal","bpm":120.0,"loopEnabled":false,)"
            R"("loopStart":0.0,"loopEnd":0.0,"automationWriteEpoch":0,)"
            R"("automationWriteLockRevision":0})");
}

TEST(EngineCommands, ProjectPayloadsAreRefusedBeforeAnySend) {
  testing::CommandHarness harness(kRows);
  harness.manage(std::make_shared<Engine>());
  const std::string project = daw::json::to_compact(small_project());
  // Both encodings of a project payload are refused: the object form with type setProject and the
  // array form led by loadProjectAndSeek.
  for (const std::string& cmd : {R"({"type":"setProject","project":)" + project + "}",
                                 R"(["loadProjectAndSeek",)" + project + ",4]"}) {
    // The refusal comes first: an engine that is not running is never asked.
    EXPECT_EQ(harness.call("transport_dispatch", R"({"cmd":)" + cmd + "}").error(),
              kProjectPayloadRefused);
  }
  // A document that does not decode fails in the frame, naming the argument.
  const testing::CallAnswer broken =
      harness.call("transport_dispatch", R"({"cmd":{"type":"setProject","project":5}})");
  // rfind with position 0 is a starts-with test; the decoder's message after the prefix is not
  // pinned.
  EXPECT_EQ(broken.error().rfind("invalid args `cmd` for command `transport_dispatch`: ", 0), 0u)
      << broken.error();
}

TEST(EngineCommands, ArgumentsAndStateInTheirOrder) {
  testing::CommandHarness harness(kRows);
  // No engine managed: the state comes first, except for the two audio transport commands,
  // which read their arguments first.
  EXPECT_EQ(harness.call("transport_seek", "{}").error(),
            dispatch::state_not_managed_text("transport_seek", "engine"));
  EXPECT_EQ(harness.call("transport_set_midi_output", "{}").error(),
            dispatch::state_not_managed_text("transport_set_midi_output", "engine"));
  // audio_transport_play reports its missing startBeat with no engine managed, showing its
  // arguments are read before the state.
  EXPECT_EQ(harness.call("audio_transport_play", "{}").error(),
            missing("audio_transport_play", "startBeat"));
  EXPECT_EQ(harness.call("audio_transport_seek", R"({"beat":4})").error(),
            missing("audio_transport_seek", "bpm"));
  // Once both arguments decode, the audio seek reaches the state check and fails on it.
  EXPECT_EQ(harness.call("audio_transport_seek", R"({"beat":4,"bpm":0})").error(),
            dispatch::state_not_managed_text("audio_transport_seek", "engine"));

  // From here an engine is managed but not started, so every failure below comes from argument
  // decoding.
  harness.manage(std::make_shared<Engine>());
  // Each row names the key its error must start with: pitches above and below the accepted range
  // and a fractional one, a numeric trackId, a bankLsb of 256, a string beats, a numeric enabled
  // and a numeric port name.
  const struct {
    const char* name;
    const char* arguments;
    const char* key;
  } refused[] = {
      {"engine_play_note", R"({"trackId":"t","pitch":300,"velocity":1})", "pitch"},
      {"engine_play_note", R"({"trackId":"t","pitch":-1,"velocity":1})", "pitch"},
      {"engine_play_note", R"({"trackId":"t","pitch":60.5,"velocity":1})", "pitch"},
      {"engine_stop_note", R"({"trackId":7,"pitch":60})", "trackId"},
      {"send_program_change", R"({"trackId":"t","bankLsb":256,"program":1})", "bankLsb"},
      {"transport_seek", R"({"beats":"4"})", "beats"},
      {"transport_set_loop", R"({"enabled":1,"start":0,"end":4})", "enabled"},
      {"transport_set_midi_sync",
       R"({"clockOutPorts":[1],"sendStartStop":true,)"
       R"("sendSppOnSeek":true})",
       "clockOutPorts"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(std::string(row.name) + " " + row.arguments);
    const std::string error = harness.call(row.name, row.arguments).error();
    // The empty message turns the expected text into a prefix, so only the command and key are
    // pinned.
    EXPECT_EQ(error.rfind(invalid(row.name, row.key, ""), 0), 0u) << error;
  }
  // start alone is not enough: end is required too.
  EXPECT_EQ(harness.call("transport_set_loop", R"({"enabled":true,"start":0})").error(),
            missing("transport_set_loop", "end"));
  EXPECT_EQ(harness.call("transport_dispatch", "{}").error(), missing("transport_dispatch", "cmd"));
}

using daw::midi::testing::SharedLogMidiOutputBackend;
using daw::midi::testing::SharedMidiLog;

using testing_support::eventually;

// A running engine thread without an audio device, its MIDI outputs in memory.
class RunningEngine : public ::testing::Test {
 protected:
  // The harness manages the engine before start so calls reach it. The event sink and the MIDI
  // backend factory capture the shared_ptrs by value, so the engine thread can still reach the
  // event list and the port log.
  RunningEngine() {
    harness.manage(engine);
    engine->start(
        {[events = events](runtime::BackendEvent event) {
           std::lock_guard lock(events->mutex);
           events->list.push_back(std::move(event));
         },
         std::nullopt, runtime::AudioEngineState(runtime::AudioBackendFactory{}),
         [ports = ports] { return std::make_unique<SharedLogMidiOutputBackend>(ports); }});
  }
  // Runs before the members are destroyed, so the engine thread has ended while events and ports
  // still exist.
  ~RunningEngine() override { engine->take_and_stop(); }

  daw::transport::TransportSnapshot snapshot() { return engine->transport_snapshot(); }
  bool port_opened(std::string_view port) {
    // ensured lists the port names the in-memory backend was asked to open.
    const std::vector<std::string> opened = ports->ensured();
    return std::find(opened.begin(), opened.end(), port) != opened.end();
  }
  // A message to `port` whose first byte is `status` (all-notes-off: port "*all-notes-off*").
  bool midi_sent(std::string_view port, std::optional<std::uint8_t> status = std::nullopt) {
    for (const daw::midi::testing::SentMidiBytes& sent : ports->sent_to(port)) {
      // With no status any message to the port counts; otherwise the first byte must match, for
      // example 0xF8 for Clock or 0xFA for Start.
      if (!status || (!sent.bytes.empty() && sent.bytes[0] == *status)) return true;
    }
    return false;
  }
  // Every accepted command in these tests answers JSON null.
  void resolves_null(std::string_view name, std::string_view arguments) {
    const testing::CallAnswer answer = harness.call(name, arguments);
    ASSERT_TRUE(answer.resolved()) << name << ": " << answer.error();
    EXPECT_EQ(answer.json(), "null") << name;
  }

  struct Events {
    std::mutex mutex;
    std::vector<runtime::BackendEvent> list;
  };
  // Shared with the lambdas passed to start, hence shared_ptr rather than a plain member.
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::shared_ptr<SharedMidiLog> ports = std::make_shared<SharedMidiLog>();
  std::shared_ptr<Engine> engine = std::make_shared<Engine>();
  testing::CommandHarness harness{kRows};
};

using daw::transport::TransportStatus;

TEST_F(RunningEngine, TransportCommandsMoveTheEnginesTransport) {
  // The first turn publishes; the page's snapshot read answers what was published.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(events->mutex);
    return !events->list.empty();
  }));
  const testing::CallAnswer first = harness.call("transport_initial_snapshot", "{}");
  ASSERT_TRUE(first.resolved());
  // The command's answer must equal the engine's own snapshot serialized the same way.
  EXPECT_EQ(first.json(), daw::transport::transport_snapshot_json(snapshot()));

  resolves_null("transport_seek", R"({"beats":8})");
  // A null answer does not mean the turn has applied the seek yet, so the position is polled.
  EXPECT_TRUE(eventually([&] { return snapshot().position_beats == 8.0; }));
  resolves_null("transport_set_loop", R"({"enabled":true,"start":4,"end":12})");
  EXPECT_TRUE(eventually([&] {
    const auto s = snapshot();
    return s.loop_enabled && s.loop_start == 4.0 && s.loop_end == 12.0;
  }));
  // The array form of a dispatch command: ["seek", 2] moves the position to 2 beats.
  resolves_null("transport_dispatch", R"({"cmd":["seek",2]})");
  EXPECT_TRUE(eventually([&] { return snapshot().position_beats == 2.0; }));

  resolves_null("transport_play", "{}");
  EXPECT_TRUE(eventually([&] { return snapshot().status == TransportStatus::Playing; }));
  resolves_null("audio_transport_pause", "{}");
  EXPECT_TRUE(eventually([&] { return snapshot().status == TransportStatus::Paused; }));
  resolves_null("audio_transport_play", R"({"startBeat":6,"bpm":90})");
  EXPECT_TRUE(eventually([&] {
    const auto s = snapshot();
    // At least 6 rather than exactly 6, because the transport has already moved on from the start
    // beat while playing.
    return s.status == TransportStatus::Playing && s.position_beats >= 6.0;
  }));
  resolves_null("transport_pause", "{}");
  EXPECT_TRUE(eventually([&] { return snapshot().status == TransportStatus::Paused; }));
  resolves_null("audio_transport_seek", R"({"beat":3,"bpm":0})");
  EXPECT_TRUE(eventually([&] { return snapshot().position_beats == 3.0; }));
  resolves_null("audio_transport_stop", "{}");
  EXPECT_TRUE(eventually([&] { return snapshot().status == TransportStatus::Stopped; }));

  // A refused project payload left the transport as it was.
  const std::string project = daw::json::to_compact(small_project());
  const auto before = snapshot();
  EXPECT_EQ(
      harness
          .call("transport_dispatch", R"({"cmd":{"type":"setProject","project":)" + project + "}}")
          .error(),
      kProjectPayloadRefused);
  // 50 ms gives the engine time to apply anything that was sent; only then does an unchanged
  // project_revision show that nothing was.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(snapshot().project_revision, before.project_revision);
}

TEST_F(RunningEngine, MidiOutputAndSyncReachTheOutputWorker) {
  resolves_null("transport_set_midi_output", R"({"portName":"Synth"})");
  EXPECT_TRUE(eventually([&] { return port_opened("Synth"); }));
  // Checked right after the port opens, without polling: the all-notes-off is expected to be
  // logged by then.
  EXPECT_TRUE(midi_sent("*all-notes-off*"));

  resolves_null("transport_set_midi_sync",
                R"({"clockOutPorts":["Clock"],"sendStartStop":true,"sendSppOnSeek":false})");
  // The worker has the clock port before playback starts: MIDI Start (0xFA), then clocks.
  EXPECT_TRUE(eventually([&] { return port_opened("Clock"); }));
  resolves_null("transport_play", "{}");
  // 248 (0xF8) is MIDI Clock; it only flows once playback starts.
  EXPECT_TRUE(eventually([&] { return midi_sent("Clock", 248); }));
  // 250 (0xFA) is Start; it precedes the clocks, so once a clock is seen the Start is already in
  // the log.
  EXPECT_TRUE(midi_sent("Clock", 250));
}

TEST_F(RunningEngine, EveryCommandIsTakenWhileTheEngineRuns) {
  for (const Call& call : kSendingCalls) {
    SCOPED_TRACE(call.name);
    // Each call must resolve to null even though the earlier ones changed the transport.
    resolves_null(call.name, call.arguments);
  }
  // The engine is still there for the next one (audio_transport_stop stopped the transport).
  resolves_null("transport_seek", R"({"beats":1})");
  // The transport stays Stopped after audio_transport_stop, and a seek while stopped lands exactly
  // on beat 1.
  EXPECT_TRUE(eventually([&] {
    const auto s = snapshot();
    return s.status == TransportStatus::Stopped && s.position_beats == 1.0;
  }));
}

TEST(EngineCommands, MidiPortsAreListedWithoutTheEngine) {
  // An empty list still serializes both keys, so an answer always has inputs and outputs.
  EXPECT_EQ(daw::json::to_compact(protocol::MidiPortList{}), R"({"inputs":[],"outputs":[]})");
  testing::CommandHarness harness(kRows);
  // No engine is managed, yet the listing resolves: it does not need the engine.
  const testing::CallAnswer answer = harness.call("list_midi_ports", "{}");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  // Whatever this machine has: both lists, always.
  const auto list = daw::json::read_text<protocol::MidiPortList>(answer.json());
  // Only the shape is checked, because the ports depend on the machine running the test.
  EXPECT_TRUE(list) << answer.json();
}

TEST(EngineCommands, AfterTheEngineStopsTheSendsAreRefusedAgain) {
  testing::CommandHarness harness(kRows);
  auto engine = harness.manage(std::make_shared<Engine>());
  // A no-op event sink and a throwaway MIDI log, because the engine is stopped right away.
  engine->start({[](runtime::BackendEvent) {}, std::nullopt,
                 runtime::AudioEngineState(runtime::AudioBackendFactory{}),
                 [] {
                   return std::make_unique<SharedLogMidiOutputBackend>(
                       std::make_shared<SharedMidiLog>());
                 }});
  engine->take_and_stop();
  // After take_and_stop the engine answers exactly as one that never started.
  EXPECT_EQ(harness.call("transport_play", "{}").error(), "engine not started");
  EXPECT_EQ(harness
                .call("transport_set_midi_sync",
                      R"({"clockOutPorts":[],"sendStartStop":true,"sendSppOnSeek":false})")
                .error(),
            "engine not started");
}

}  // namespace
}  // namespace korvanel::interface::engine_commands
