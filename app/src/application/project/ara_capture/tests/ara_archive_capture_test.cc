/*
 * Tests the capture against a scripted source: empty and ineligible input, each outcome and error
 * code, the binding and aggregate limits, deadlines with a source that sleeps through its budget,
 * and the gate's busy and waiting behaviour. SourceDouble answers from a per-binding queue,
 * falling back to a live four-byte capture, and records every call's budget and every commit. That
 * lets the tests check order and timing as well as the JSON of the results.
 */
#include "korvanel/project/ara_archive_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "daw/core/json/io.h"

namespace korvanel::project {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Status = AraArchiveCaptureStatus;
using Code = AraArchiveCaptureCode;

// The first field is non-empty, which encoding requires; the e-encode answer blanks it to force an
// encode failure.
const AraArchiveIdentity kIdentity{"f", "d", "P", "M", "", "1"};

// Every byte is 9, so the encoded data is the same in every run.
AraCapturedArchive archive(std::size_t size, AraArchiveIdentity identity = kIdentity) {
  return {std::move(identity), std::make_shared<const std::vector<std::uint8_t>>(size, 9)};
}

// An enabled bridge-mode binding at schema 1, the only kind eligible for capture, with an optional
// existing archive length.
AraArchiveCaptureBinding bridge(std::string id, std::uint64_t existing = 0) {
  return {std::move(id), true, AraBindingMode::bridge(), 1, existing};
}

// A capture source whose answers the test lines up per binding; it records every call.
class SourceDouble final : public AraArchiveCaptureSource {
 public:
  struct Call {
    std::string binding_id;
    std::chrono::nanoseconds budget;
  };

  // Queued answers per binding id, consumed from the front.
  std::map<std::string, std::deque<AraArchiveCaptureOutcome>> answers;
  // Called with each budget before answering; tests make it sleep through the budget or throw.
  std::function<void(std::chrono::nanoseconds)> stall = [](std::chrono::nanoseconds) {};
  // When set, every commit fails with this message and nothing is recorded in commits.
  std::optional<std::string> commit_error;
  std::vector<Call> calls;
  std::vector<std::string> commits;

  AraArchiveCaptureOutcome capture_archive(const std::string& binding_id,
                                           std::chrono::nanoseconds budget) override {
    calls.push_back({binding_id, budget});
    stall(budget);
    auto& queue = answers[binding_id];
    // An unscripted or exhausted binding gets a live 4-byte capture whose sequence is the call
    // count.
    if (queue.empty()) return AraCaptureCaptured{archive(4), 1, calls.size()};
    auto next = std::move(queue.front());
    queue.pop_front();
    return next;
  }
  daw::Result<void> commit_archive(const std::string& binding_id, std::uint64_t,
                                   std::uint64_t, const AraCapturedArchive&) override {
    if (commit_error) return daw::fail(*commit_error);
    commits.push_back(binding_id);
    return {};
  }
};

std::string json(const std::vector<AraArchiveCaptureResult>& results) {
  return daw::json::to_compact(results);
}

// Empty input gives an empty array, and bindings that are disabled, at schema 2 or in another mode
// stay retained without a call.
TEST(AraArchiveCapture, EmptyAndIneligibleBindings) {
  SourceDouble source;
  AraArchiveCaptureGate gate;
  EXPECT_EQ(json(run_ara_archive_capture(gate, {}, AraArchiveCapturePurpose::Autosave, source)),
            "[]");
  EXPECT_EQ(json(collect_capture_busy_errors({})), "[]");

  std::vector<AraArchiveCaptureBinding> bindings = {bridge("off"), bridge("v2"), bridge("mode")};
  bindings[0].enabled = false;
  bindings[1].schema_version = 2;
  bindings[2].mode = AraBindingMode::other("hybrid");
  EXPECT_EQ(json(capture_ara_archives(bindings, AraArchiveCapturePurpose::ManualSave, source)),
            R"([{"bindingId":"off","status":"retained","documentArchive":null,"diagnostics":[]},)"
            R"({"bindingId":"v2","status":"retained","documentArchive":null,"diagnostics":[]},)"
            R"({"bindingId":"mode","status":"retained","documentArchive":null,"diagnostics":[]}])");
  // None of the three was eligible, so the source was never asked.
  EXPECT_TRUE(source.calls.empty());
}

TEST(AraArchiveCapture, EveryOutcomeAndCode) {
  SourceDouble source;
  source.answers["a-runtime"] = {AraCaptureFailed{Code::RuntimeUnavailable,
                                                  "ARA bridge runtime is not active"}};
  source.answers["b-failed"] = {AraCaptureFailed{Code::CaptureFailed, "ARA plug-in failed"}};
  source.answers["c-inactive"] = {AraCaptureLastGood{archive(3), false}};
  source.answers["d-fallback"] = {AraCaptureLastGood{archive(3), true}};
  // Blank first identity field: the capture succeeds but encoding rejects it, so nothing is
  // committed.
  source.answers["e-encode"] = {AraCaptureCaptured{archive(3, {"", "d", "P", "M", "", "1"}), 1, 1}};
  source.answers["f-live"] = {AraCaptureCaptured{archive(3), 7, 8}};
  // Input order is the reverse of id order, so call order and result order can be told apart.
  const std::vector<AraArchiveCaptureBinding> bindings = {
      bridge("f-live"), bridge("e-encode"), bridge("d-fallback"),
      bridge("c-inactive"), bridge("b-failed"), bridge("a-runtime")};
  const auto results = capture_ara_archives(bindings, AraArchiveCapturePurpose::ManualSave, source);
  // Captured in id order, answered in input order.
  ASSERT_EQ(source.calls.size(), 6u);
  // a-runtime sorts first by id though it is last in the input; a manual save gives each call the
  // 10 s budget.
  EXPECT_EQ(source.calls.front().binding_id, "a-runtime");
  EXPECT_EQ(source.calls.front().budget, 10s);
  // Only the live capture that encoded is committed: last-good answers never are, and e-encode
  // fails before its commit.
  EXPECT_EQ(source.commits, std::vector<std::string>{"f-live"});

  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(results[0].status, Status::Captured);
  EXPECT_TRUE(results[0].diagnostics.empty());
  ASSERT_NE(results[0].document_archive, nullptr);
  // Results follow input order, so index 0 is f-live with its 3 bytes.
  EXPECT_EQ(results[0].document_archive->byte_length, 3u);
  EXPECT_EQ(results[0].document_archive->data_base64, "CQkJ");

  EXPECT_EQ(daw::json::to_compact(results[1]),
            R"({"bindingId":"e-encode","status":"failed","documentArchive":null,"diagnostics":)"
            R"([{"bindingId":"e-encode","code":"encodeFailed","message":)"
            R"("ARA archive factoryId must not be empty"}]})");
  // Live capture failed with a last-good archive: the status is failed, yet the archive is kept.
  EXPECT_EQ(results[2].status, Status::Failed);
  ASSERT_NE(results[2].document_archive, nullptr);
  EXPECT_EQ(daw::json::to_compact(results[2].diagnostics),
            R"([{"bindingId":"d-fallback","code":"captureFailed","message":"live ARA archive )"
            R"(capture failed; a previous last-good archive was retained, so the manual save )"
            R"(must not publish"}])");
  // Inactive runtime: the last-good archive is kept with captured status and a lastGoodUsed note.
  EXPECT_EQ(results[3].status, Status::Captured);
  ASSERT_NE(results[3].document_archive, nullptr);
  EXPECT_EQ(daw::json::to_compact(results[3].diagnostics),
            R"([{"bindingId":"c-inactive","code":"lastGoodUsed","message":"ARA runtime is )"
            R"(inactive; the last successfully captured archive was preserved"}])");
  EXPECT_EQ(daw::json::to_compact(results[4]),
            R"({"bindingId":"b-failed","status":"failed","documentArchive":null,"diagnostics":)"
            R"([{"bindingId":"b-failed","code":"captureFailed","message":"ARA plug-in failed"}]})");
  // RuntimeUnavailable leaves the binding retained, unlike captureFailed above.
  EXPECT_EQ(daw::json::to_compact(results[5]),
            R"({"bindingId":"a-runtime","status":"retained","documentArchive":null,)"
            R"("diagnostics":[{"bindingId":"a-runtime","code":"runtimeUnavailable","message":)"
            R"("ARA bridge runtime is not active"}]})");

  // A refused commit.
  SourceDouble refusing;
  refusing.commit_error = "ARA archive capture became stale before commit";
  // Nothing is queued, so x gets the default live capture, which the commit then refuses.
  const auto refused =
      capture_ara_archives({bridge("x")}, AraArchiveCapturePurpose::Autosave, refusing);
  EXPECT_EQ(daw::json::to_compact(refused),
            R"([{"bindingId":"x","status":"failed","documentArchive":null,"diagnostics":)"
            R"([{"bindingId":"x","code":"commitFailed","message":"ARA archive capture became )"
            R"(stale before commit"}]}])");
  // Autosave's per-call budget.
  EXPECT_EQ(refusing.calls.front().budget, 1s);
}

TEST(AraArchiveCapture, BindingLimit) {
  // 33 is one over the limit; 40 checks that enabled entries past the 33rd are never looked at.
  for (const std::size_t count : {33u, 40u}) {
    SCOPED_TRACE(count);
    std::vector<AraArchiveCaptureBinding> bindings;
    for (std::size_t i = 0; i < count; ++i) {
      // Ids ascend with the input position: of 40, the greatest looked at is the 33rd.
      bindings.push_back(bridge("b" + std::to_string(100 + i)));
    }
    // Disabled and sorting last by id, it must neither count towards the limit nor be the one that
    // fails.
    bindings.insert(bindings.begin() + 5, bridge("zz-disabled"));
    bindings[5].enabled = false;
    SourceDouble source;
    const auto results =
        capture_ara_archives(bindings, AraArchiveCapturePurpose::ManualSave, source);
    // Over the binding limit the source is never called.
    EXPECT_TRUE(source.calls.empty());
    std::size_t failed = 0;
    for (const auto& result : results) {
      if (result.status == Status::Retained) {
        EXPECT_TRUE(result.diagnostics.empty());
        continue;
      }
      ++failed;
      EXPECT_EQ(daw::json::to_compact(result),
                R"({"bindingId":"b132","status":"failed","documentArchive":null,"diagnostics":)"
                R"([{"bindingId":"b132","code":"bindingLimitExceeded","message":"Project has )"
                R"(more than 32 enabled ARA archive bindings"}]})");
    }
    EXPECT_EQ(failed, 1u);
  }
  // Equal ids: the last input position sorts last.
  std::vector<AraArchiveCaptureBinding> same(33, bridge("same"));
  SourceDouble source;
  const auto results = capture_ara_archives(same, AraArchiveCapturePurpose::ManualSave, source);
  // With equal ids the 33rd copy fails and the first stays retained.
  EXPECT_EQ(results.back().status, Status::Failed);
  EXPECT_EQ(results.front().status, Status::Retained);
}

TEST(AraArchiveCapture, AggregateLimitTakesTwoPasses) {
  // Existing 30,000,000 bytes each: the first (in id order) grows to 40,000,000 and is deferred,
  // the second shrinks to 10,000,000 and is applied, then the first fits in the second pass.
  SourceDouble source;
  // a is asked twice, once per pass, with the same size.
  source.answers["a"] = {AraCaptureCaptured{archive(40'000'000), 1, 1},
                         AraCaptureCaptured{archive(40'000'000), 1, 3}};
  source.answers["b"] = {AraCaptureCaptured{archive(10'000'000), 1, 2}};
  // Totals: 60,000,000 at the start, 70,000,000 projected for a in the first pass, 40,000,000
  // after b, 50,000,000 for a in the second pass.
  auto results = capture_ara_archives({bridge("b", 30'000'000), bridge("a", 30'000'000)},
                                      AraArchiveCapturePurpose::ManualSave, source);
  // One call for b and two for a; the third is a's retry.
  ASSERT_EQ(source.calls.size(), 3u);
  EXPECT_EQ(source.calls[2].binding_id, "a");
  // Commits follow the order of application, b before a.
  EXPECT_EQ(source.commits, (std::vector<std::string>{"b", "a"}));
  // Results follow input order: results[0] is b and results[1] is a.
  EXPECT_EQ(results[0].status, Status::Captured);
  EXPECT_EQ(results[1].status, Status::Captured);
  EXPECT_EQ(results[1].document_archive->byte_length, 40'000'000u);

  // Still too large in the second pass; bindings that are not captured count towards the total.
  SourceDouble over;
  over.answers["a"] = {AraCaptureCaptured{archive(10'000'000), 1, 1},
                       AraCaptureCaptured{archive(10'000'000), 1, 2}};
  // The disabled binding's 60,000,000 bytes count, so a projects to 70,000,000 in both passes.
  std::vector<AraArchiveCaptureBinding> bindings = {bridge("a"), bridge("off", 60'000'000)};
  bindings[1].enabled = false;
  results = capture_ara_archives(bindings, AraArchiveCapturePurpose::ManualSave, over);
  EXPECT_EQ(over.calls.size(), 2u);
  // Neither pass applied the archive, so nothing was committed.
  EXPECT_TRUE(over.commits.empty());
  EXPECT_EQ(daw::json::to_compact(results[0]),
            R"({"bindingId":"a","status":"failed","documentArchive":null,"diagnostics":)"
            R"([{"bindingId":"a","code":"aggregateLimitExceeded","message":"ARA archive capture )"
            R"(would use 70000000 bytes; Project maximum is 67108864 bytes"}]})");

  // An archive no larger than the existing one is always taken, even above the limit.
  SourceDouble shrinking;
  shrinking.answers["a"] = {AraCaptureCaptured{archive(1'000'000), 1, 1}};
  // The project already holds 100,000,000 bytes, above the limit, but 1,000,000 is not more than
  // the existing 50,000,000, so the projection is never checked.
  bindings = {bridge("a", 50'000'000), bridge("off", 50'000'000)};
  bindings[1].enabled = false;
  results = capture_ara_archives(bindings, AraArchiveCapturePurpose::ManualSave, shrinking);
  EXPECT_EQ(results[0].status, Status::Captured);
  // Taken in the first pass, with no retry.
  EXPECT_EQ(shrinking.calls.size(), 1u);
}

TEST(AraArchiveCapture, DeadlinesWithAStallingSource) {
  // Tight limits: 600 ms in all, 400 ms per call; the source uses its whole budget.
  AraArchiveCaptureLimits limits = ara_capture_limits(AraArchiveCapturePurpose::Autosave);
  limits.total_deadline = 600ms;
  limits.call_budget = 400ms;
  SourceDouble source;
  // Sleeping through the whole budget makes each call end no earlier than its budget allows.
  source.stall = [](std::chrono::nanoseconds budget) { std::this_thread::sleep_for(budget); };
  const auto started = Clock::now();
  const auto results =
      capture_ara_archives({bridge("a"), bridge("b"), bridge("c")}, limits, source);
  const auto took = Clock::now() - started;

  // a takes 400 ms, b gets what remains of the 600 ms deadline, and c finds no time left.
  ASSERT_EQ(source.calls.size(), 2u);  // "c" never reaches the source
  EXPECT_EQ(source.calls[0].budget, 400ms);
  EXPECT_GT(source.calls[1].budget, 0ms);
  EXPECT_LE(source.calls[1].budget, 200ms);
  // b's answer returns once the deadline has passed and is discarded before any commit.
  EXPECT_EQ(source.commits, std::vector<std::string>{"a"});  // "b" came back too late
  EXPECT_EQ(results[0].status, Status::Captured);
  for (const std::size_t late : {1u, 2u}) {
    EXPECT_EQ(results[late].status, Status::Failed);
    ASSERT_EQ(results[late].diagnostics.size(), 1u);
    EXPECT_EQ(results[late].diagnostics[0].code, Code::DeadlineExceeded);
    EXPECT_EQ(results[late].diagnostics[0].message,
              "Project ARA archive capture deadline was exceeded");
  }
  // At least the full 600 ms, since a and b slept through their budgets.
  EXPECT_GE(took, 600ms);
  EXPECT_LT(took, 3s);
}

TEST(AraArchiveCapture, AutosaveDeadlineIsThreeSeconds) {
  SourceDouble source;
  source.stall = [](std::chrono::nanoseconds budget) { std::this_thread::sleep_for(budget); };
  AraArchiveCaptureGate gate;
  const auto started = Clock::now();
  const auto results = run_ara_archive_capture(
      gate, {bridge("a"), bridge("b"), bridge("c"), bridge("d")},
      AraArchiveCapturePurpose::Autosave, source);
  const auto took = Clock::now() - started;
  // a and b take 1 s each, c gets just under the remaining second, and d finds the 3 s deadline
  // passed.
  ASSERT_EQ(source.calls.size(), 3u);
  EXPECT_EQ(source.calls[0].budget, 1s);
  EXPECT_EQ(source.calls[1].budget, 1s);
  EXPECT_GT(source.calls[2].budget, 500ms);
  EXPECT_LE(source.calls[2].budget, 1s);
  EXPECT_EQ(results[0].status, Status::Captured);
  EXPECT_EQ(results[1].status, Status::Captured);
  // d fails without a call because no time is left.
  EXPECT_EQ(results[3].diagnostics.at(0).code, Code::DeadlineExceeded);
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 5s);
}

TEST(AraArchiveCapture, GateBusyForAutosaveWaitForManualSave) {
  AraArchiveCaptureGate gate;
  std::vector<AraArchiveCaptureBinding> bindings = {bridge("a"), bridge("off")};
  bindings[1].enabled = false;
  SourceDouble source;

  // The test thread holds the gate so that other threads find it busy.
  std::unique_lock held(gate.lock());
  // Runs on another thread because trying to lock a std::mutex the calling thread already owns is
  // undefined.
  auto busy = std::async(std::launch::async, [&] {
    return run_ara_archive_capture(gate, bindings, AraArchiveCapturePurpose::Autosave, source);
  }).get();
  // Busy answers cover every binding, the disabled one included, and the source is untouched.
  EXPECT_EQ(json(busy),
            R"([{"bindingId":"a","status":"retained","documentArchive":null,"diagnostics":)"
            R"([{"bindingId":"a","code":"captureBusy","message":"another ARA archive capture is )"
            R"(in progress"}]},{"bindingId":"off","status":"retained","documentArchive":null,)"
            R"("diagnostics":[{"bindingId":"off","code":"captureBusy","message":"another ARA )"
            R"(archive capture is in progress"}]}])");
  EXPECT_TRUE(source.calls.empty());

  auto manual = std::async(std::launch::async, [&] {
    return run_ara_archive_capture(gate, bindings, AraArchiveCapturePurpose::ManualSave, source);
  });
  // The manual save is still waiting for the gate after 100 ms.
  EXPECT_EQ(manual.wait_for(100ms), std::future_status::timeout);
  // Releasing the gate lets the waiting capture start and finish.
  held.unlock();
  const auto results = manual.get();
  EXPECT_EQ(results[0].status, Status::Captured);

  // A capture that ends by an exception still frees the gate.
  SourceDouble throwing;
  // Throws from inside the source call while the manual save holds the gate.
  throwing.stall = [](std::chrono::nanoseconds) { throw std::runtime_error("boom"); };
  EXPECT_THROW(
      run_ara_archive_capture(gate, bindings, AraArchiveCapturePurpose::ManualSave, throwing),
      std::runtime_error);
  // This autosave can capture only if the gate was released during unwinding; otherwise it would
  // answer busy.
  const auto after =
      run_ara_archive_capture(gate, bindings, AraArchiveCapturePurpose::Autosave, source);
  EXPECT_EQ(after[0].status, Status::Captured);
}

}  // namespace
}  // namespace korvanel::project
