/*
 * Drives the capture command through the shared harness. Replies are checked key by key, and
 * captures land as last-good archives in the registry. A second capture while one is held answers
 * busy at once. A capture taken before a reconfiguration is refused at commit. A throwing bridge
 * rejects and frees the gate. Arguments and states fail resolution in order.
 */
#include "korvanel/interface/ara_commands/ara_archive_capture_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "ara_command_harness.h"
#include "held_gate.h"

namespace korvanel::interface::ara_commands {
namespace {

using namespace testing_support;
using korvanel::testing::ara_archive_of_size;

// Builds one binding's JSON by hand. existing is the archive byte length given to the command; for
// example, capture_binding("b3", false) writes enabled false and existingArchiveByteLength 0.
std::string capture_binding(const std::string& id, bool enabled = true,
                            std::uint64_t existing = 0) {
  return R"({"bindingId":")" + id + R"(","enabled":)" + (enabled ? "true" : "false") +
         R"(,"mode":"bridge","schemaVersion":1,"existingArchiveByteLength":)" +
         std::to_string(existing) + "}";
}

// Each result's keys in the writer's order, all four always written.
void expect_every_key(const std::string& reply, std::size_t count) {
  // The reply must parse and be an array of exactly count results before any keys are compared.
  const auto document = daw::json::Document::parse(reply);
  ASSERT_TRUE(document) << reply;
  ASSERT_EQ(document->root().size(), count);
  for (const auto& result : document->root().items()) {
    std::vector<std::string> keys;
    for (const auto& member : result.members()) keys.emplace_back(member.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"bindingId", "status", "documentArchive",
                                              "diagnostics"}))
        << reply;
  }
}

// The reply for a binding refused because another capture holds the gate: status retained, no
// archive, and one captureBusy diagnostic.
std::string busy_result(const std::string& id) {
  return R"({"bindingId":")" + id +
         R"(","status":"retained","documentArchive":null,"diagnostics":[{"bindingId":")" + id +
         R"(","code":"captureBusy","message":"another ARA archive capture is in progress"}]})";
}

TEST(AraCaptureCommand, ResultsCarryEveryKeyAndTheCaptureIsCommitted) {
  AraCommandHarness h;
  h.configure(projection({"b1", "b2", "b3"}));
  // Only b1 gets a live runtime. b2 is enabled but has no runtime, and b3 is disabled, so the
  // three show the captured, runtimeUnavailable and plain retained outcomes.
  auto one = h.live("b1");
  const std::string bindings = "[" + capture_binding("b1") + "," + capture_binding("b2") + "," +
                               capture_binding("b3", false) + "]";
  const auto answer = h.harness.call(
      "plugin_ara_capture_archives", AraCommandHarness::capture_arguments(bindings, "manualSave"));
  ASSERT_TRUE(answer.resolved()) << answer.error();
  expect_every_key(answer.json(), 3);

  // The record is encoded from the same 3-byte archive that ends up committed for b1 below, so the
  // reply must embed exactly that record.
  const auto record = project::encode_ara_document_archive(korvanel::testing::kAraTestIdentity,
                                                           ara_archive_of_size(3).view());
  ASSERT_TRUE(record);
  EXPECT_EQ(answer.json(),
            R"([{"bindingId":"b1","status":"captured","documentArchive":)" +
                daw::json::to_compact(*record) +
                R"(,"diagnostics":[]},)"
                R"({"bindingId":"b2","status":"retained","documentArchive":null,"diagnostics":)"
                R"([{"bindingId":"b2","code":"runtimeUnavailable",)"
                R"("message":"ARA bridge runtime is not active"}]},)"
                R"({"bindingId":"b3","status":"retained","documentArchive":null,)"
                R"("diagnostics":[]}])");
  // A manual save commits the captured archive as b1's last-good copy.
  ASSERT_TRUE(h.registry->last_good("b1"));
  EXPECT_EQ(h.registry->last_good("b1")->size(), 3u);

  // The effect removed while the binding stays: the next capture hands out the committed
  // archive.
  const std::uint64_t removed[] = {one.key.effect_runtime_id};
  // remove_instances returns the keys of the runtimes it retired, here only b1's.
  EXPECT_EQ(h.registry->remove_instances(removed), std::vector<ara::AraEngineKey>{one.key});
  // b1 now has no runtime, yet the capture reports captured with a lastGoodUsed diagnostic rather
  // than runtimeUnavailable.
  const auto again = h.harness.call(
      "plugin_ara_capture_archives",
      AraCommandHarness::capture_arguments("[" + capture_binding("b1", true, 3) + "]",
                                           "autosave"));
  ASSERT_TRUE(again.resolved()) << again.error();
  EXPECT_NE(again.json().find(R"("status":"captured")"), std::string::npos) << again.json();
  EXPECT_NE(again.json().find(R"("code":"lastGoodUsed")"), std::string::npos) << again.json();
}

TEST(AraCaptureCommand, AnAutosaveDuringAManualCaptureIsBusyAtOnce) {
  AraCommandHarness h;
  h.configure(projection({"b1", "b2"}));
  auto one = h.live("b1");
  korvanel::testing::HeldGate held;  // the bridge's store holds the manual capture's worker
  // The store blocks in the worker until it is released, so the manual capture keeps the gate for
  // as long as the test needs.
  one.bridge->store = [&held] {
    held.pass();
    return daw::Result<project::AraCapturedArchive>(ara_archive_of_size(5));
  };

  const std::string bindings =
      "[" + capture_binding("b1") + "," + capture_binding("b2", false) + "]";
  // start returns without waiting for an answer. wait_entered confirms that the worker is inside
  // store before the autosave is sent.
  auto manual = h.harness.start("plugin_ara_capture_archives",
                                AraCommandHarness::capture_arguments(bindings, "manualSave"));
  ASSERT_TRUE(held.wait_entered());

  // The autosave answers without waiting for the held capture, and every binding is busy, the
  // disabled b2 included.
  const auto autosave = h.harness.call(
      "plugin_ara_capture_archives", AraCommandHarness::capture_arguments(bindings, "autosave"));
  ASSERT_TRUE(autosave.resolved()) << autosave.error();
  EXPECT_EQ(autosave.json(), "[" + busy_result("b1") + "," + busy_result("b2") + "]");
  // The manual capture is still pending, so the busy answer did not depend on it finishing.
  EXPECT_FALSE(manual.answered());

  // Once released, the manual capture completes and commits the 5-byte archive.
  held.release();
  const auto done = manual.wait();
  ASSERT_TRUE(done.resolved()) << done.error();
  EXPECT_NE(done.json().find(R"("status":"captured")"), std::string::npos) << done.json();
  EXPECT_EQ(h.registry->last_good("b1")->size(), 5u);
}

TEST(AraCaptureCommand, ATicketTakenBeforeAConfigurationIsStaleAtCommit) {
  AraCommandHarness h;
  const auto p = projection({"b1"});
  h.configure(p);
  auto one = h.live("b1");
  // The capture returns the generation and sequence that the commit must present later.
  auto captured = h.registry->capture_archive("b1", std::chrono::seconds(1));
  const auto* fresh = std::get_if<project::AraCaptureCaptured>(&captured);
  ASSERT_NE(fresh, nullptr);

  h.configure(p);  // the same projection: the runtime stays, the ticket does not
  // Nothing was detached, so the refused commit comes from the reconfiguration alone and not from
  // a retired runtime.
  EXPECT_TRUE(h.detached().empty());
  const auto committed =
      h.registry->commit_archive("b1", fresh->generation, fresh->sequence, fresh->archive);
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), "ARA archive capture became stale before commit");
  // A refused commit leaves no last-good archive behind.
  EXPECT_FALSE(h.registry->last_good("b1"));
}

TEST(AraCaptureCommand, AFailedWorkerRejectsWithItsText) {
  AraCommandHarness h;
  h.configure(projection({"b1"}));
  auto one = h.live("b1");
  // The worker throws instead of returning an error Result.
  one.bridge->store = []() -> daw::Result<project::AraCapturedArchive> {
    throw std::runtime_error("bridge went away");
  };
  const std::string bindings = "[" + capture_binding("b1") + "]";
  const auto failed = h.harness.call(
      "plugin_ara_capture_archives", AraCommandHarness::capture_arguments(bindings, "manualSave"));
  ASSERT_TRUE(failed.rejected());
  // rfind at position 0 checks that the error starts with the worker failure prefix.
  EXPECT_EQ(failed.error().rfind(kAraCaptureWorkerFailure, 0), 0u) << failed.error();
  EXPECT_NE(failed.error().find("bridge went away"), std::string::npos) << failed.error();

  // The gate came free again: the next autosave captures instead of answering busy.
  one.bridge->store = [] {
    return daw::Result<project::AraCapturedArchive>(ara_archive_of_size(2));
  };
  const auto next = h.harness.call(
      "plugin_ara_capture_archives", AraCommandHarness::capture_arguments(bindings, "autosave"));
  ASSERT_TRUE(next.resolved()) << next.error();
  EXPECT_NE(next.json().find(R"("status":"captured")"), std::string::npos) << next.json();
}

// The cases show that bindings is checked before purpose, and that an unknown purpose value is
// rejected with the key named in backticks.
TEST(AraCaptureCommand, ArgumentsAndStatesAreResolvedInOrder) {
  struct Case {
    const char* arguments;
    const char* error_part;
  };
  const Case cases[] = {
      {R"({"purpose":"autosave"})", "missing required key bindings"},
      {R"({"bindings":[]})", "missing required key purpose"},
      {R"({"bindings":[],"purpose":"later"})", "`purpose`"},
  };
  AraCommandHarness h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto answer = h.harness.call("plugin_ara_capture_archives", c.arguments);
    ASSERT_TRUE(answer.rejected());
    EXPECT_NE(answer.error().find(c.error_part), std::string::npos) << answer.error();
  }
  // Valid arguments with no bindings answer an empty array.
  const auto empty = h.harness.call("plugin_ara_capture_archives",
                                    R"({"bindings":[],"purpose":"autosave"})");
  ASSERT_TRUE(empty.resolved());
  EXPECT_EQ(empty.json(), "[]");

  // This harness manages the registry but no capture gate, so resolution rejects with the
  // dispatcher's error naming captureGate.
  CommandHarness without_gate;
  without_gate.manage(std::make_shared<AraBridgeRuntimeRegistry>());
  const auto missing = without_gate.call("plugin_ara_capture_archives",
                                         R"({"bindings":[],"purpose":"autosave"})");
  ASSERT_TRUE(missing.rejected());
  EXPECT_EQ(missing.error(),
            "state not managed for field `captureGate` on command `plugin_ara_capture_archives`. "
            "You must call `.manage()` before using this command");
}

}  // namespace
}  // namespace korvanel::interface::ara_commands
