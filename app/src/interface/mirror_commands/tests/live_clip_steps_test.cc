/*
 * Tests that carry_outcome_to_engine runs an outcome's live steps one after another: the runtime
 * patch send, then each placement update, then each shape update, then the master strip push. Each
 * step starts only once the one before has succeeded, and the first failure becomes the command's
 * error. RecordingClipUpdates stands in for the clip jobs: it logs each job and fails the one
 * whose clip id matches `failing`. The fixture's carry spawns the steps on a two-thread runtime
 * and blocks on a promise for the resulting status. Neither engine is ever started, so a NoChange
 * patch passes, a RuntimeCompile send fails, and the final push fails.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "korvanel/interface/dispatch/async_runtime.h"
#include "korvanel/interface/mirror_commands/mirror_commands.h"

namespace korvanel::interface::mirror_commands {
namespace {

using dispatch::Task;
using namespace std::chrono_literals;

// Records the clip jobs in the order they ran; the job of clip `failing` fails.
class RecordingClipUpdates final : public LiveClipUpdates {
 public:
  // The log entry includes the source offset, so placements can be checked by value: p1 logs
  // "placement p1 -480".
  Task<daw::Status> update_placement(protocol::UpdateAudioClipPlacementInput input) override {
    return run("placement " + input.clip_id + " " + std::to_string(input.source_offset_samples),
               input.clip_id);
  }
  Task<daw::Status> update_shape(protocol::UpdateAudioClipShapeInput input) override {
    return run("shape " + input.clip_id, input.clip_id);
  }

  std::string failing;
  std::vector<std::string> ran;

 private:
  // The entry is logged before the failure check, so a failing job still appears in `ran`. The
  // failure text ends with the clip id, which is what the tests compare against.
  Task<daw::Status> run(std::string entry, std::string clip) {
    ran.push_back(std::move(entry));
    if (clip == failing) co_return daw::fail("clip job failed: " + clip);
    co_return daw::Status{};
  }
};

class LiveClipStepsTest : public ::testing::Test {
 protected:
  daw::Status carry(mirror::MirrorApplyOutcome& outcome) {
    std::promise<daw::Status> result;
    // The wrapper coroutine awaits the steps and passes their status to the promise. The promise
    // is held by reference, and it stays alive because carry waits on the future before returning.
    runtime_.spawn([](Task<daw::Status> task, std::promise<daw::Status>& out) -> Task<void> {
      out.set_value(co_await std::move(task));
    }(carry_outcome_to_engine(outcome, {engine_, audio_, runtime_, clips_}), result));
    auto future = result.get_future();
    // If no status arrives within 20 seconds, only this expectation fails, and the get below still
    // blocks.
    EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
    return future.get();
  }

  static mirror::MirrorApplyOutcome outcome() {
    mirror::MirrorApplyOutcome out;
    out.runtime_patch = mirror::MirrorRuntimePatch{mirror::runtime_patch::NoChange{}};
    // The -480 reappears as p1's logged source offset.
    out.placement_updates = {{"p1", 1.0, 2.0, -480, 120.0f, {}}, {"p2", 0.0, 1.0, 0, 120.0f, {}}};
    protocol::UpdateAudioClipShapeInput shape;
    shape.clip_id = "s1";
    out.shape_updates = {shape};
    // Pushed last; with no audio engine it would fail.
    out.master_strip_update = mirror::MasterStripUpdate{std::nullopt, true};
    return out;
  }

  dispatch::AsyncRuntime runtime_{2, 2};
  runtime::Engine engine_;
  runtime::AudioEngineState audio_{runtime::AudioBackendFactory{}};
  RecordingClipUpdates clips_;
};

TEST_F(LiveClipStepsTest, PlacementsThenShapesThenThePushEachAfterTheOneBefore) {
  mirror::MirrorApplyOutcome all = outcome();
  // NoChange sends nothing to an engine that never started.
  EXPECT_EQ(carry(all).error(), "audio engine not started");
  EXPECT_EQ(clips_.ran,
            (std::vector<std::string>{"placement p1 -480", "placement p2 0", "shape s1"}));
}

TEST_F(LiveClipStepsTest, AFailingClipJobEndsTheCommandWithItsText) {
  struct Case {
    const char* failing;
    std::vector<std::string> ran;
  } cases[] = {
      {"p1", {"placement p1 -480"}},
      {"p2", {"placement p1 -480", "placement p2 0"}},
      {"s1", {"placement p1 -480", "placement p2 0", "shape s1"}},
  };
  // The log stops at the failing job, and the error is that job's text rather than the later audio
  // engine failure. For example, with "p2" failing, p1 and p2 run but s1 never does.
  for (const Case& c : cases) {
    clips_.ran.clear();
    clips_.failing = c.failing;
    mirror::MirrorApplyOutcome all = outcome();
    EXPECT_EQ(carry(all).error(), std::string("clip job failed: ") + c.failing);
    EXPECT_EQ(clips_.ran, c.ran) << c.failing;
  }
}

// A RuntimeCompile has to be sent to the engine, which was never started, so the command fails
// before the first placement job.
TEST_F(LiveClipStepsTest, AFailedPatchSendRunsNoClipJob) {
  mirror::MirrorApplyOutcome all = outcome();
  all.runtime_patch = mirror::MirrorRuntimePatch{mirror::runtime_patch::RuntimeCompile{}};
  EXPECT_EQ(carry(all).error(), "engine not started");
  EXPECT_TRUE(clips_.ran.empty());
}

}  // namespace
}  // namespace korvanel::interface::mirror_commands
