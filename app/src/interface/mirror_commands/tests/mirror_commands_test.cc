/*
 * End-to-end tests of the four mirror commands. Tests start the audio engine and engine thread as
 * their case needs, or open the engine without a thread and act as the engine themselves. Acting
 * as the engine means reading MirrorPatch commands from its channel, answering them, holding them
 * or dropping them. Each test compares the command's answer with the outcome next_batch recorded
 * on the page's copy. It also compares the mirror's checksum with the page's, which shows whether
 * a batch was committed even when the engine step fails. Patch kinds are compared as variant
 * indices of the runtime patch.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>

#include "mirror_commands_fixture.h"
#include "run_tool.h"
#include "scratch_dir.h"

namespace korvanel::interface::mirror_commands {
namespace {

using namespace mirror::testing;
using namespace std::chrono_literals;
using Fixture = testing_support::MirrorCommandsFixture;
namespace patch = mirror::runtime_patch;

class MirrorCommandsTest : public Fixture {
 protected:
  // ASSERT_TRUE here returns only from install, not from the calling test.
  void install() {
    const auto answer = harness_.call("project_mirror_install_snapshot", snapshot_arguments());
    ASSERT_TRUE(answer.resolved()) << answer.error();
    EXPECT_EQ(
        answer.json(),
        R"({"status":"applied","projectSessionId":"session-1","revision":0,"playbackImpact":"graph"})");
  }

  // Builds a one-note change moving n1 to `start`. The "before" value is the page's current note,
  // so it follows earlier moves.
  std::string note_move(double start) {
    std::string moved(kN1);
    // Replaces the 16 characters of "startBeat": 0.0 in kN1. std::to_string(0.5) writes 0.500000.
    // If the text were absent, find would return npos and replace would throw out_of_range.
    moved.replace(moved.find("\"startBeat\": 0.0"), 16, "\"startBeat\": " + std::to_string(start));
    const std::string before = daw::json::to_compact(
        page_.project()->model.arrangements[0].clips_by_track[0]->midi_clips[0]->notes[0]);
    return list({notes_change("arr", "A", "m1", "[" + note_delta("n1", before, moved, "0") + "]")});
  }
};

// Even a well-formed batch is refused until a snapshot is installed.
TEST_F(MirrorCommandsTest, BeforeAnySnapshotEveryCommandButTheInstallSaysSo) {
  EXPECT_EQ(
      harness_.call("project_mirror_apply_delta", arguments_of(batch_of(note_move(0.5)))).error(),
      "project mirror is not initialized");
  EXPECT_EQ(harness_.call("project_mirror_debug_checksum", "{}").error(),
            "project mirror is not initialized");
  EXPECT_EQ(harness_.call("project_mirror_debug_compare", R"({"project":)" + fixture_text() + "}")
                .error(),
            "project mirror is not initialized");
}

// A missing or null version is reported as received 0, and version 1 as 1. None of these installs
// anything, so the checksum is still uninitialized afterwards.
TEST_F(MirrorCommandsTest, ASnapshotOfAnotherProtocolIsAnsweredAndChangesNothing) {
  const struct {
    const char* version;
    const char* received;
  } cases[] = {{"", "0"}, {R"("protocolVersion":null,)", "0"}, {R"("protocolVersion":1,)", "1"}};
  for (const auto& c : cases) {
    const std::string arguments = std::string("{") + c.version +
                                  R"("projectSessionId":"s","revision":3,"project":)" +
                                  fixture_text() + "}";
    const auto answer = harness_.call("project_mirror_install_snapshot", arguments);
    ASSERT_TRUE(answer.resolved()) << answer.error();
    EXPECT_EQ(
        answer.json(),
        std::string(R"({"status":"protocolMismatch","expected":2,"received":)") + c.received + "}");
  }
  EXPECT_EQ(harness_.call("project_mirror_debug_checksum", "{}").error(),
            "project mirror is not initialized");
}

// Each case is committed to the page, its expected patch kind is checked, and then it is sent. The
// reply and checksums are compared once the started engine answers. The cases share one mirror in
// table order, so arming C must come before C's removal.
TEST_F(MirrorCommandsTest, EachPatchKindIsAppliedWithItsImpactOnceTheEngineAnswered) {
  ASSERT_TRUE(audio_.start());
  start_engine();
  install();
  const auto track = [&](std::string_view id, std::string_view fields, auto edit) {
    return list({track_edit(page_, id, fields, edit)});
  };
  const project::AutomationClip& automation =
      page_.project()->model.arrangements[0].clips_by_track[0]->automation_clips[0];
  // The edit lists lengthBeats as its only changed field, matching the one field changed on the
  // copy.
  project::AutomationClip shorter = automation;
  shorter.length_beats = 2.0;
  const std::string automation_edit = list(
      {clip_change("arr", "automationClips", "auto-1", "A", "A", daw::json::to_compact(automation),
                   daw::json::to_compact(shorter), "0", R"(["lengthBeats"])")});
  struct Case {
    const char* name;
    std::size_t kind;
  } cases[] = {
      {"note move", 2}, {"mute", 2},    {"automation clip", 3},
      {"arming", 4},    {"renamed", 0}, {"track removal", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string changes;
    const std::string name = c.name;
    if (name == "note move") changes = note_move(0.25);
    if (name == "mute") changes = track("A", R"(["mute"])", [](auto& t) { t.mute = true; });
    if (name == "automation clip") changes = automation_edit;
    if (name == "arming") changes = track("C", R"(["armed"])", [](auto& t) { t.armed = true; });
    if (name == "renamed") changes = track("A", R"(["name"])", [](auto& t) { t.name = "Beat"; });
    // track_index is read before the batch commits, while C is still present.
    if (name == "track removal") {
      const std::size_t at = track_index(page_, "C");
      changes = list({track_change("C", daw::json::to_compact(page_.project()->model.tracks[at]),
                                   "", std::to_string(at), "", "[]")});
    }
    const std::string arguments = next_batch(changes);
    EXPECT_EQ(expected_patch_kind(), c.kind);
    const auto answer = harness_.call("project_mirror_apply_delta", arguments);
    ASSERT_TRUE(answer.resolved()) << answer.error();
    EXPECT_EQ(answer.json(), expected_reply());
    EXPECT_EQ(checksum(), page_checksum());
  }
}

// With no engine thread, patches queue but are never answered. Each command therefore waits out
// the timeout, at least 2 seconds, after the mirror has already committed.
TEST_F(MirrorCommandsTest, ASilentEngineTimesOutAfterTheCommitAndAResentBatchIsSentAgain) {
  ASSERT_TRUE(audio_.start());
  runtime::EngineCommandReceiver commands = engine_->open_without_thread();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(harness_.call("project_mirror_install_snapshot", snapshot_arguments()).error(),
            "project mirror runtime apply timed out");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(checksum(), page_checksum());  // installed all the same

  const std::string arguments = next_batch(note_move(0.75));
  // Sending the same batch a second time leaves the checksum equal to the page's, which has the
  // batch only once. It still reaches the engine again, as the drained kinds show.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(harness_.call("project_mirror_apply_delta", arguments).error(),
              "project mirror runtime apply timed out");
    EXPECT_EQ(checksum(), page_checksum());
  }
  // The snapshot's full compile, then the batch's MIDI patch twice.
  std::vector<std::size_t> kinds;
  // The queue is drained without blocking until try_receive stops yielding values.
  for (auto received = commands.try_receive(); received.status == runtime::ReceiveStatus::Value;
       received = commands.try_receive()) {
    const auto* sent = std::get_if<runtime::engine_command::MirrorPatch>(&*received.value);
    ASSERT_NE(sent, nullptr);
    kinds.push_back(sent->patch.index());
  }
  EXPECT_EQ(kinds, (std::vector<std::size_t>{1, 2, 2}));
}

// The thread takes the command and returns, dropping the reply sender unanswered. The install
// still commits, as the checksum check after join shows.
TEST_F(MirrorCommandsTest, AnEngineThatDropsTheReplyChannelIsADisconnect) {
  ASSERT_TRUE(audio_.start());
  runtime::EngineCommandReceiver commands = engine_->open_without_thread();
  // The command, its reply sender with it, is dropped unanswered.
  std::thread engine([&] { (void)commands.receive_for(20s); });
  EXPECT_EQ(harness_.call("project_mirror_install_snapshot", snapshot_arguments()).error(),
            "engine disconnected before mirror runtime apply");
  engine.join();
  EXPECT_EQ(checksum(), page_checksum());
}

TEST_F(MirrorCommandsTest, ASendBeforeTheEngineStartsFailsWithTheSendsText) {
  ASSERT_TRUE(audio_.start());
  // The install fails at the send but is committed all the same.
  EXPECT_EQ(harness_.call("project_mirror_install_snapshot", snapshot_arguments()).error(),
            "engine not started");
  EXPECT_EQ(checksum(), page_checksum());
  // A batch of impact none sends nothing to the engine and answers at once.
  const std::string arguments =
      next_batch(list({track_edit(page_, "A", R"(["name"])", [](auto& t) { t.name = "Beat"; })}));
  const auto answer = harness_.call("project_mirror_apply_delta", arguments);
  ASSERT_TRUE(answer.resolved()) << answer.error();
  EXPECT_EQ(answer.json(), expected_reply());
}

// The engine thread runs but audio_ is never started, so only the audio push fails.
TEST_F(MirrorCommandsTest, AStoppedAudioEngineFailsThePushAfterTheCommit) {
  start_engine();
  EXPECT_EQ(harness_.call("project_mirror_install_snapshot", snapshot_arguments()).error(),
            "audio engine not started");
  const std::string before = daw::json::to_compact(page_.project()->model.master_bus);
  std::string after = before;
  // Inserts the mute field just before the closing brace of the compact master bus object.
  after.insert(after.size() - 1, R"(,"mute":true)");
  const std::string arguments =
      next_batch(list({field_change("masterBus", given(before), given(after))}));
  EXPECT_EQ(harness_.call("project_mirror_apply_delta", arguments).error(),
            "audio engine not started");
  EXPECT_EQ(checksum(), page_checksum());
  // A refused batch contacts neither engine: its reply, nothing else.
  const auto refused =
      harness_.call("project_mirror_apply_delta", arguments_of(batch_of(note_move(1.0), 9)));
  ASSERT_TRUE(refused.resolved()) << refused.error();
  EXPECT_NE(refused.json().find("resyncRequired"), std::string::npos);
}

// Acts as the engine. It holds the first delta's reply while a second delta commits, then shows
// that the second's patch is only sent after the first is answered.
TEST_F(MirrorCommandsTest, OverlappingCommandsReachTheEngineInCommitOrder) {
  ASSERT_TRUE(audio_.start());
  runtime::EngineCommandReceiver commands = engine_->open_without_thread();
  // ASSERT failures in this lambda return only from the lambda.
  const auto answer_next = [&](std::size_t kind) {
    auto received = commands.receive_for(20s);
    ASSERT_EQ(received.status, runtime::ReceiveStatus::Value);
    auto* sent = std::get_if<runtime::engine_command::MirrorPatch>(&*received.value);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->patch.index(), kind);
    EXPECT_TRUE(std::move(sent->reply).send({}));
  };
  auto snapshot = harness_.start("project_mirror_install_snapshot", snapshot_arguments());
  answer_next(1);
  ASSERT_TRUE(snapshot.wait().resolved());

  // The first command's engine answer is held back while the second commits.
  auto first = harness_.start("project_mirror_apply_delta", next_batch(note_move(0.5)));
  const std::string first_reply = expected_reply();
  auto held = commands.receive_for(20s);
  ASSERT_EQ(held.status, runtime::ReceiveStatus::Value);
  const std::size_t at = track_index(page_, "C");
  auto second = harness_.start(
      "project_mirror_apply_delta",
      next_batch(list({track_change("C", daw::json::to_compact(page_.project()->model.tracks[at]),
                                    "", std::to_string(at), "", "[]")})));
  const std::string second_reply = expected_reply();
  // The second is committed (its checksum shows) but waits for its turn at the engine.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(checksum(), page_checksum());
  EXPECT_EQ(commands.try_receive().status, runtime::ReceiveStatus::Empty);
  EXPECT_FALSE(second.answered());

  auto* patch = std::get_if<runtime::engine_command::MirrorPatch>(&*held.value);
  ASSERT_NE(patch, nullptr);
  EXPECT_EQ(patch->patch.index(), 2u);
  EXPECT_TRUE(std::move(patch->reply).send({}));
  EXPECT_EQ(first.wait().json(), first_reply);
  // The track removal's patch is kind 1, matching the case table above.
  answer_next(1);
  EXPECT_EQ(second.wait().json(), second_reply);
}

TEST_F(MirrorCommandsTest, TheChecksumIsTheDigestOfTheCompactBytes) {
  ASSERT_TRUE(audio_.start());
  start_engine();
  install();
  korvanel::testing::ScratchDir dir("mirror-checksum");
  const auto file = dir.write("project.json", daw::json::to_compact(page_.project().get()));
  // The checksum must equal the SHA-256 of the compact project JSON. The first 64 characters of
  // sha256sum's output are the hex digest.
  const auto sum = korvanel::testing::run_tool({"sha256sum", file.string()});
  ASSERT_EQ(sum.exit_code, 0) << sum.output;
  EXPECT_EQ(checksum(), "\"" + sum.output.substr(0, 64) + "\"");

  // The page's own document, plug-in states and all, compares equal.
  const auto compare =
      harness_.call("project_mirror_debug_compare", R"({"project":)" + fixture_text() + "}");
  ASSERT_TRUE(compare.resolved()) << compare.error();
  const std::string digest = sum.output.substr(0, 64);
  EXPECT_EQ(compare.json(), R"({"revision":0,"mirrorChecksum":")" + digest +
                                R"(","frontendChecksum":")" + digest + R"(","equal":true})");
  // A default Project differs from the installed fixture, so the compare reports them as not
  // equal.
  const auto other =
      harness_.call("project_mirror_debug_compare",
                    R"({"project":)" + daw::json::to_compact(project::Project{}) + "}");
  ASSERT_TRUE(other.resolved()) << other.error();
  EXPECT_NE(other.json().find(R"("equal":false)"), std::string::npos);
}

}  // namespace
}  // namespace korvanel::interface::mirror_commands
