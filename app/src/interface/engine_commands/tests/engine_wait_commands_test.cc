/*
 * Tests the commands that wait for the engine: transport_stop and transport_load_project_and_seek,
 * which wait with no limit until the engine answers after its turn, and
 * automation_replace_write_locks, whose wait is bounded by kWriteLockApplyTimeout. The not-started
 * and not-managed tests check that these errors come back before any wait. WaitingCommands runs a
 * real engine through the shared RunningEngine fixture, whose hold_engine stalls the engine thread
 * until release, normally or with a failure. Under it the tests pin the snapshot seen right after
 * each answer, the rejection reasons of a write-lock replacement, the timeout and both disconnect
 * texts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "command_harness.h"
#include "daw/core/json/command_arguments.h"
#include "daw/core/json/io.h"
#include "korvanel/interface/dispatch/frame_texts.h"
#include "korvanel/interface/engine_commands/transport_commands.h"
#include "korvanel/interface/engine_commands/transport_wait_commands.h"
#include "korvanel/interface/engine_commands/write_lock_commands.h"
#include "korvanel/project/default_project.h"
#include "running_engine_fixture.h"

namespace korvanel::interface::engine_commands {
namespace {

using daw::transport::TransportStatus;
using dispatch::declared;
using testing_support::eventually;
using testing_support::RunningEngine;

// transport_play and transport_seek appear here to start playback and are not themselves under
// test.
const auto kRows = testing::test_table<5>({
    declared<kTransportPlay>("transport"),
    declared<kTransportSeek>("transport"),
    declared<kTransportStop>("engine"),
    declared<kTransportLoadProjectAndSeek>("engine"),
    declared<kAutomationReplaceWriteLocks>("engine"),
});

std::string missing(std::string_view command, std::string_view key) {
  return daw::json::argument_error_text(command, key, daw::json::missing_key_error(command, key));
}

// Builds {"project":…,"positionBeats":…} with both values serialized by the project's own JSON
// writer.
std::string load_arguments(const project::Project& project, double position) {
  return R"({"project":)" + daw::json::to_compact(project) +
         R"(,"positionBeats":)" + daw::json::to_compact(position) + "}";
}

// targets is raw JSON text placed as is; the request object is wrapped under the single argument
// key "request".
std::string write_lock_request(std::uint64_t epoch, std::uint64_t project_revision,
                               std::uint64_t expected_revision, std::string targets = "[]") {
  return R"({"request":{"epoch":)" + std::to_string(epoch) + R"(,"projectRevision":)" +
         std::to_string(project_revision) + R"(,"expectedRevision":)" +
         std::to_string(expected_revision) + R"(,"targets":)" + targets + "}}";
}

TEST(EngineWaitCommands, BeforeTheEngineStartsNothingWaits) {
  testing::CommandHarness harness(kRows);
  harness.manage(std::make_shared<runtime::Engine>());
  const auto started = std::chrono::steady_clock::now();
  // The refused send returns the error directly; no job is scheduled.
  EXPECT_EQ(harness.call("transport_stop", "{}").error(), "engine not started");
  EXPECT_EQ(harness.call("transport_load_project_and_seek",
                         load_arguments(project::new_default_project(), 4))
                .error(),
            "engine not started");
  EXPECT_EQ(harness.call("automation_replace_write_locks", write_lock_request(0, 0, 0)).error(),
            "engine not started");
  // The refused send is the answer: nothing sat out the write locks' wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, kWriteLockApplyTimeout);
}

TEST(EngineWaitCommands, StateFirstThenTheArguments) {
  testing::CommandHarness harness(kRows);
  for (const char* name :
       {"transport_stop", "transport_load_project_and_seek", "automation_replace_write_locks"}) {
    // Arguments are missing as well, but with no engine managed the state error is reported first.
    EXPECT_EQ(harness.call(name, "{}").error(), dispatch::state_not_managed_text(name, "engine"));
  }
  harness.manage(std::make_shared<runtime::Engine>());
  // With an engine managed, keys are reported one at a time: project first here, positionBeats
  // once project is present.
  EXPECT_EQ(harness.call("transport_load_project_and_seek", R"({"positionBeats":1})").error(),
            missing("transport_load_project_and_seek", "project"));
  const std::string project = daw::json::to_compact(project::new_default_project());
  EXPECT_EQ(harness.call("transport_load_project_and_seek", R"({"project":)" + project + "}")
                .error(),
            missing("transport_load_project_and_seek", "positionBeats"));
  EXPECT_EQ(harness.call("automation_replace_write_locks", "{}").error(),
            missing("automation_replace_write_locks", "request"));
  // Refused at decoding: a null request, a request without targets, a negative epoch for an
  // unsigned field, and a target object with no fields.
  const struct {
    const char* arguments;
  } refused[] = {
      {R"({"request":null})"},
      {R"({"request":{"epoch":1,"projectRevision":1,"expectedRevision":0}})"},
      {R"({"request":{"epoch":-1,"projectRevision":1,"expectedRevision":0,"targets":[]}})"},
      {R"({"request":{"epoch":1,"projectRevision":1,"expectedRevision":0,"targets":[{}]}})"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.arguments);
    const std::string error = harness.call("automation_replace_write_locks", row.arguments).error();
    // Only the prefix naming the request key is pinned; the decoder's detail after it varies by
    // row.
    EXPECT_EQ(error.rfind(daw::json::argument_error_text("automation_replace_write_locks",
                                                         "request", ""),
                          0),
              0u)
        << error;
  }
}

class WaitingCommands : public ::testing::Test {
 protected:
  // Starts the engine with this file's rows; the fixture stops it when the test ends.
  RunningEngine running{kRows};

  void play_until_a_write_pass_runs() {
    running.resolves_null("transport_play", "{}");
    ASSERT_TRUE(eventually([&] {
      const auto s = running.snapshot();
      // A nonzero write epoch is taken as proof that a write pass has run while playing, which the
      // write-lock tests need.
      return s.status == TransportStatus::Playing && s.automation_write_epoch > 0;
    }));
  }
  // Sends a replacement and blocks until the command answers or times out.
  testing::CallAnswer replace(std::uint64_t epoch, std::uint64_t project_revision,
                              std::uint64_t expected_revision, std::string targets = "[]") {
    return running.harness.call(
        "automation_replace_write_locks",
        write_lock_request(epoch, project_revision, expected_revision, std::move(targets)));
  }
};

TEST_F(WaitingCommands, TransportStopAnswersOnceTheStopIsPublished) {
  play_until_a_write_pass_runs();
  running.resolves_null("transport_stop", "{}");
  // No waiting here: the answer came after the snapshot of the turn that stopped.
  EXPECT_EQ(running.snapshot().status, TransportStatus::Stopped);
}

TEST_F(WaitingCommands, LoadAndSeekAnswersOnceTheProjectIsInstalled) {
  const auto before = running.snapshot();
  running.resolves_null("transport_load_project_and_seek",
                        load_arguments(project::new_default_project(), 6));
  // Read at once after the answer; the new position and a higher project revision must already be
  // there.
  const auto loaded = running.snapshot();
  EXPECT_EQ(loaded.position_beats, 6.0);
  EXPECT_GT(loaded.project_revision, before.project_revision);
}

TEST_F(WaitingCommands, LoadAndSeekWhoseBuildFailsStillSeeksAndAnswersNull) {
  running.resolves_null("transport_load_project_and_seek",
                        load_arguments(project::new_default_project(), 2));
  const auto installed = running.snapshot();

  // Two tracks under one id: the engine cannot build a runtime from it.
  project::Project broken = project::new_default_project();
  // Copies the first track, so two tracks share one id.
  broken.model.tracks.push_back(broken.model.tracks.front());
  running.resolves_null("transport_load_project_and_seek", load_arguments(broken, 5));
  const auto after = running.snapshot();
  // The seek is applied and the answer is still null, even though the build failed.
  EXPECT_EQ(after.position_beats, 5.0);
  // An unchanged project revision shows the broken project was not installed.
  EXPECT_EQ(after.project_revision, installed.project_revision);

  // The same change without the clash is installed: it was the build that held it back.
  project::Project grown = project::new_default_project();
  // A new track with its own id, so nothing clashes.
  grown.model.tracks.push_back(project::new_default_track("track-9", "Track 9", "#000000", 2));
  running.resolves_null("transport_load_project_and_seek", load_arguments(grown, 3));
  EXPECT_GT(running.snapshot().project_revision, installed.project_revision);
}

TEST_F(WaitingCommands, AnEngineThreadThatEndsWhileATransportCommandWaitsDisconnects) {
  // The engine thread is stalled, so both commands below stay queued without an answer.
  auto held = running.hold_engine();
  testing::CommandHarness::Pending stop = running.harness.start("transport_stop", "{}");
  testing::CommandHarness::Pending load = running.harness.start(
      "transport_load_project_and_seek", load_arguments(project::new_default_project(), 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Still unanswered after 20 ms: the transport wait has no timeout of its own.
  EXPECT_FALSE(stop.answered());
  // The engine thread fails inside the command before theirs and ends; their replies go with it.
  held->release(/*fail=*/true);
  EXPECT_EQ(stop.wait().error(), "engine worker disconnected before command completion");
  EXPECT_EQ(load.wait().error(), "engine worker disconnected before command completion");
}

TEST_F(WaitingCommands, WriteLocksAreReplacedWhilePlaying) {
  running.resolves_null("transport_load_project_and_seek",
                        load_arguments(project::new_default_project(), 0));
  play_until_a_write_pass_runs();
  const auto playing = running.snapshot();
  const std::uint64_t epoch = playing.automation_write_epoch;
  const std::uint64_t project = playing.project_revision;

  const testing::CallAnswer applied =
      replace(epoch, project, 0, R"([{"trackId":"track-1","kind":"gain"}])");
  ASSERT_TRUE(applied.resolved()) << applied.error();
  EXPECT_EQ(applied.json(),
            R"({"status":"applied","epoch":)" + std::to_string(epoch) + R"(,"revision":1})");
  // The snapshot's lock revision follows the applied reply.
  EXPECT_TRUE(eventually([&] { return running.snapshot().automation_write_lock_revision == 1; }));

  // Every rejection below carries the state after the first replacement: the same epoch, revision
  // 1 and the current project revision.
  const std::string state = R"("epoch":)" + std::to_string(epoch) + R"(,"revision":1,)" +
                            R"("projectRevision":)" + std::to_string(project);
  const auto rejected = [&](std::string reason) {
    return R"({"status":"rejected",)" + state + R"(,"reason":)" + reason + "}";
  };
  std::string too_many = "[";
  // 257 targets, one more than the limit of 256 that the rejection reports.
  for (int i = 0; i < 257; ++i) {
    too_many += std::string(i == 0 ? "" : ",") + R"({"trackId":"t)" + std::to_string(i) +
                R"(","kind":"gain"})";
  }
  too_many += "]";
  // Each row breaks one condition and keeps the others valid: an epoch one ahead, a project
  // revision one ahead, or an expected revision 0 where the current is 1. The index points at the
  // first target that fails to resolve, so the gain target at index 0 passes and the volume kind
  // at index 1 is reported.
  const struct {
    const char* what;
    std::uint64_t epoch, project, expected;
    std::string targets;
    std::string json;
  } rows[] = {
      {"stale epoch", epoch + 1, project, 1, "[]", rejected(R"({"kind":"staleEpoch"})")},
      {"stale project", epoch, project + 1, 1, "[]", rejected(R"({"kind":"staleProject"})")},
      {"revision conflict", epoch, project, 0, "[]", rejected(R"({"kind":"revisionConflict"})")},
      {"unknown kind", epoch, project, 1, R"([{"trackId":"track-1","kind":"gain"},)"
       R"({"trackId":"track-1","kind":"volume"}])",
       rejected(R"({"kind":"unresolvedTarget","index":1,"code":"unknownKind"})")},
      {"no parameter id", epoch, project, 1, R"([{"trackId":"track-1","kind":"pluginParam"}])",
       rejected(R"({"kind":"unresolvedTarget","index":0,"code":"missingParamId"})")},
      {"no such plug-in", epoch, project, 1,
       R"([{"trackId":"track-1","kind":"pluginBypass","pluginInstanceId":"nowhere"}])",
       rejected(R"({"kind":"unresolvedTarget","index":0,"code":"unresolvedPlugin"})")},
      {"no such return", epoch, project, 1,
       R"([{"trackId":"track-1","kind":"send","sendTargetBusId":"nowhere"}])",
       rejected(R"({"kind":"unresolvedTarget","index":0,"code":"unresolvedReturn"})")},
      {"too many", epoch, project, 1, too_many, rejected(R"({"kind":"tooManyTargets","limit":256})")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const testing::CallAnswer answer = replace(row.epoch, row.project, row.expected, row.targets);
    ASSERT_TRUE(answer.resolved()) << answer.error();
    EXPECT_EQ(answer.json(), row.json);
  }

  // Stopped: the write pass ended, and so did its epoch.
  running.resolves_null("transport_stop", "{}");
  // The epoch is read after the stop, and the rejection reports revision 0 and reason notPlaying.
  const std::uint64_t ended = running.snapshot().automation_write_epoch;
  const testing::CallAnswer stopped = replace(ended, project, 0);
  ASSERT_TRUE(stopped.resolved()) << stopped.error();
  EXPECT_EQ(stopped.json(), R"({"status":"rejected","epoch":)" + std::to_string(ended) +
                                R"(,"revision":0,"projectRevision":)" + std::to_string(project) +
                                R"(,"reason":{"kind":"notPlaying"}})");
}

TEST_F(WaitingCommands, ALateEngineTimesOutAndTheSnapshotCarriesTheChange) {
  play_until_a_write_pass_runs();
  const auto playing = running.snapshot();
  // Held before the request, so the reply cannot come within the timeout.
  auto held = running.hold_engine();

  const auto asked = std::chrono::steady_clock::now();
  const testing::CallAnswer late =
      replace(playing.automation_write_epoch, playing.project_revision, 0);
  EXPECT_EQ(late.error(), "automation write-lock apply timed out");
  // At least the full timeout elapsed: the receive waited out its limit before failing.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, kWriteLockApplyTimeout);

  // Not "failed": the engine applies the request once it gets to it, and the page learns it
  // from the next snapshot.
  held->release();
  // Same epoch and revision 1 show that the engine applied the late request after release.
  EXPECT_TRUE(eventually([&] {
    const auto s = running.snapshot();
    return s.automation_write_epoch == playing.automation_write_epoch &&
           s.automation_write_lock_revision == 1;
  }));
}

TEST_F(WaitingCommands, AnEngineThreadThatEndsBeforeTheWriteLockReplyDisconnects) {
  auto held = running.hold_engine();
  testing::CommandHarness::Pending replaced =
      running.harness.start("automation_replace_write_locks", write_lock_request(1, 0, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  held->release(/*fail=*/true);
  // This text differs from the transport commands' disconnect text, so the two waits can be told
  // apart.
  EXPECT_EQ(replaced.wait().error(),
            "engine worker disconnected before automation write-lock apply");
}

}  // namespace
}  // namespace korvanel::interface::engine_commands
