/*
 * Checks the configure command end to end. Statuses are answered and emitted in binding order, and
 * an unchanged projection detaches nothing. Disabled bindings, moved bindings and an empty
 * projection retire their runtimes. Seeded archives stay within a 64 MiB cache, duplicate IDs are
 * both invalid, and failed resolution or failed engine sends leave the registry and the answer as
 * the tests expect.
 */
#include "korvanel/interface/ara_commands/ara_bridge_configure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ara_command_harness.h"
#include "daw/core/runtime_id.h"

namespace korvanel::interface::ara_commands {
namespace {

using namespace testing_support;
using protocol::AraBridgeReasonCode;

// Each status as compact JSON, the form the emitted event payloads are compared against.
std::vector<std::string> payloads_of(const std::vector<AraBridgeStatus>& statuses) {
  std::vector<std::string> payloads;
  for (const auto& status : statuses) payloads.push_back(daw::json::to_compact(status));
  return payloads;
}

// Detach order is not asserted, so the keys are compared after sorting by effect runtime ID and
// then generation.
std::vector<AraEngineKey> sorted(std::vector<AraEngineKey> keys) {
  std::sort(keys.begin(), keys.end(), [](const AraEngineKey& a, const AraEngineKey& b) {
    return std::tie(a.effect_runtime_id, a.generation) < std::tie(b.effect_runtime_id, b.generation);
  });
  return keys;
}

TEST(AraBridgeConfigureCommand, AnswersAndPublishesEveryStatusInBindingOrder) {
  AraCommandHarness h;
  auto p = projection({"b1", "b2", "b3"});
  // Disabling b2 and giving b3 schema 2 covers the disconnected and degraded outcomes next to b1's
  // connecting one.
  p.bindings[1].enabled = false;
  p.bindings[2].schema_version = 2;
  const std::vector<AraBridgeStatus> expected{
      connecting("b1"),
      ara::disconnected_status("b2"),
      {"b3", protocol::AraBridgeState::degraded, AraBridgeReasonCode::unsupported_schema,
       "ARA binding schema 2 is unsupported; current schema is 1", false}};
  const std::string reply = h.configure(p);
  // The raw text also pins key order: reasonCode and message are written only when set.
  EXPECT_EQ(reply,
            R"([{"bindingId":"b1","state":"connecting","recoverable":false},)"
            R"({"bindingId":"b2","state":"disconnected","recoverable":true},)"
            R"({"bindingId":"b3","state":"degraded","reasonCode":"unsupportedSchema",)"
            R"("message":"ARA binding schema 2 is unsupported; current schema is 1",)"
            R"("recoverable":false}])");
  expect_statuses(reply, expected);
  EXPECT_EQ(h.new_events(), payloads_of(expected));
  EXPECT_TRUE(h.detached().empty());
  // One plug-in operation ran, so the instance map's sequence went from 0 to 1.
  EXPECT_EQ(h.instances->operation_sequence(), 1u);
  EXPECT_EQ(h.registry->statuses_in_order(), expected);
  // The plan is looked up by effect ID together with the runtime ID derived from that same string.
  EXPECT_TRUE(h.registry->desired_plan_for_instance("fx-b1", daw::runtime_id_from_str("fx-b1")));
}

TEST(AraBridgeConfigureCommand, AnEmptyProjectionRetiresEveryRuntime) {
  AraCommandHarness h;
  auto p = projection({"b1", "b2", "b3"});
  // Index 2 is b3, which gets a 10-byte project archive; it is seeded as last-good even though b3
  // never goes live.
  give_project_archive(p, 2, 10);
  h.configure(p);
  auto one = h.live("b1");
  auto two = h.live("b2");
  // Discards the events of the first configure so that later checks see only new ones.
  h.new_events();
  EXPECT_EQ(h.registry->last_good_bytes(), 10u);

  // Project "Song" with no bindings, tracks or clips answers an empty array.
  EXPECT_EQ(h.configure(AraBridgeProjectProjection{"Song", {}, {}, {}, {}}), "[]");
  // Only b1 and b2 had live runtimes, so exactly their two keys are detached.
  EXPECT_EQ(sorted(h.detached()), sorted({one.key, two.key}));
  EXPECT_TRUE(h.new_events().empty());
  // Retired runtimes have their active flags cleared.
  EXPECT_FALSE(one.active->load());
  EXPECT_FALSE(two.active->load());
  EXPECT_TRUE(h.registry->statuses_in_order().empty());
  // Seeded archives leave with their bindings, so the last-good cache drops from 10 bytes to 0.
  EXPECT_EQ(h.registry->last_good_bytes(), 0u);
  EXPECT_FALSE(h.registry->desired_plan_for_instance("fx-b1", daw::runtime_id_from_str("fx-b1")));
  EXPECT_FALSE(h.registry->status_of("b1"));
}

TEST(AraBridgeConfigureCommand, TheSameProjectionTwiceSendsNothingTheSecondTime) {
  AraCommandHarness h;
  auto p = projection({"b1", "b2"});
  give_project_archive(p, 1, 64);
  h.configure(p);
  auto one = h.live("b1");
  h.new_events();

  // b1's runtime went live, so b1 is active; b2 has no runtime and stays connecting.
  const std::vector<AraBridgeStatus> expected{active("b1"), connecting("b2")};
  // Round 0 repeats the first configure and round 1 repeats it again. Both give the same answer
  // and events, send no detach, keep b1 active and keep b2's 64-byte seeded archive.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    expect_statuses(h.configure(p), expected);
    EXPECT_EQ(h.new_events(), payloads_of(expected));
    EXPECT_TRUE(h.detached().empty());
    EXPECT_TRUE(one.active->load());
    ASSERT_TRUE(h.registry->last_good("b2"));
    EXPECT_EQ(h.registry->last_good("b2")->size(), 64u);
  }
}

TEST(AraBridgeConfigureCommand, DisablingOrMovingABindingRetiresItsRuntime) {
  AraCommandHarness h;
  auto p = projection({"b1", "b2", "b3"});
  give_project_archive(p, 1, 100);
  h.configure(p);
  auto one = h.live("b1");
  auto two = h.live("b2");
  auto three = h.live("b3");
  // Live captures commit 7 bytes for b1 and 300 bytes for b2.
  h.commit_last_good(one, "b1", 7);
  h.commit_last_good(two, "b2", 300);  // replaces the 100 bytes the project carries
  h.new_events();

  // b1 disabled; b2's bridge track now holds another effect instance.
  auto changed = p;
  changed.bindings[0].enabled = false;
  changed.audio_tracks[1].effects[0].id = "fx-b2-moved";
  const std::vector<AraBridgeStatus> expected{ara::disconnected_status("b1"), connecting("b2"),
                                              active("b3")};
  const std::string reply = h.configure(changed);
  expect_statuses(reply, expected);
  EXPECT_EQ(h.new_events(), payloads_of(expected));
  // b3's binding and effect are unchanged, so only b1's and b2's runtimes are detached.
  EXPECT_EQ(sorted(h.detached()), sorted({one.key, two.key}));
  EXPECT_FALSE(one.active->load());
  EXPECT_FALSE(two.active->load());
  EXPECT_TRUE(three.active->load());
  // Nothing is desired of b1 any more and its archive is gone; b2 starts again from the
  // archive its project carries; the moved plan names the new instance.
  EXPECT_FALSE(h.registry->last_good("b1"));
  ASSERT_TRUE(h.registry->last_good("b2"));
  // b2's 300 committed bytes left with its old runtime, and the project's 100-byte archive was
  // seeded again.
  EXPECT_EQ(h.registry->last_good("b2")->size(), 100u);
  EXPECT_FALSE(h.registry->desired_plan_for_instance("fx-b1", daw::runtime_id_from_str("fx-b1")));
  EXPECT_TRUE(h.registry->desired_plan_for_instance("fx-b2-moved",
                                                    daw::runtime_id_from_str("fx-b2-moved")));
}

// Kept bindings a and c carry their last-good archives over; b brings a project archive that
// is seeded after them, only while the whole cache stays within 64 MiB.
TEST(AraBridgeConfigureCommand, CarryOverAndSeedingStayWithinTheBudget) {
  struct Case {
    std::size_t b_archive;
    bool b_kept;
  };
  // a's 40 MiB plus c's 24 MiB minus 100 leaves exactly 100 bytes under 64 MiB. So a 100-byte
  // archive for b is kept and a 101-byte one is not.
  const std::uint64_t carried = 40 * MiB + (24 * MiB - 100);
  for (const Case c : {Case{100, true}, Case{101, false}}) {
    SCOPED_TRACE(c.b_archive);
    AraCommandHarness h;
    auto p = projection({"a", "b", "c"});
    h.configure(p);
    auto a = h.live("a");
    auto live_c = h.live("c");
    h.commit_last_good(a, "a", 40 * MiB);
    h.commit_last_good(live_c, "c", 24 * MiB - 100);

    // Index 1 is b. The same bindings are configured again, now with b's project archive, which is
    // seeded after a's and c's archives are carried over.
    give_project_archive(p, 1, c.b_archive);
    h.configure(p);
    // Only an archive changed, so no runtime is retired.
    EXPECT_TRUE(h.detached().empty());
    ASSERT_TRUE(h.registry->last_good("a"));
    ASSERT_TRUE(h.registry->last_good("c"));
    EXPECT_EQ(h.registry->last_good("b").has_value(), c.b_kept);
    EXPECT_EQ(h.registry->last_good_bytes(), carried + (c.b_kept ? c.b_archive : 0));
  }
}

TEST(AraBridgeConfigureCommand, DuplicateBindingIdsAreBothInvalid) {
  AraCommandHarness h;
  auto p = projection({"b1"});
  // A second binding with the ID b1 makes both entries degraded with invalid_binding, marked
  // recoverable.
  p.bindings.push_back(binding("b1"));
  const AraBridgeStatus duplicate{"b1", protocol::AraBridgeState::degraded,
                                  AraBridgeReasonCode::invalid_binding,
                                  "ARA binding ID must be unique within the Project", true};
  expect_statuses(h.configure(p), {duplicate, duplicate});
  EXPECT_EQ(h.new_events(), payloads_of({duplicate, duplicate}));
  EXPECT_EQ(h.registry->statuses_in_order(), (std::vector<AraBridgeStatus>{duplicate, duplicate}));
}

TEST(AraBridgeConfigureCommand, ArgumentAndStateFailuresLeaveTheRegistryAlone) {
  {
    AraCommandHarness h;
    // A missing argument rejects before any plug-in operation starts, so the sequence stays at 0.
    const auto missing = h.harness.call("ara_bridge_configure_project", "{}");
    ASSERT_TRUE(missing.rejected());
    EXPECT_NE(missing.error().find("missing required key projection"), std::string::npos)
        << missing.error();
    EXPECT_EQ(h.instances->operation_sequence(), 0u);
  }
  // The engine is the only state left unmanaged, so the rejection names dawEngine, and nothing is
  // configured or emitted.
  CommandHarness bare;
  bare.manage(std::make_shared<runtime::AudioEngineState>(runtime::AudioBackendFactory{}));
  bare.manage(std::make_shared<plugin_instances::PluginInstanceMap>());
  const auto registry = bare.manage(std::make_shared<AraBridgeRuntimeRegistry>());
  const auto answer = bare.call("ara_bridge_configure_project",
                                R"({"projection":)" +
                                    daw::json::to_compact(projection({"b1"})) + "}");
  ASSERT_TRUE(answer.rejected());
  EXPECT_EQ(answer.error(),
            "state not managed for field `dawEngine` on command `ara_bridge_configure_project`. "
            "You must call `.manage()` before using this command");
  EXPECT_TRUE(registry->statuses_in_order().empty());
  EXPECT_TRUE(bare.app().events().empty());
}

// With an engine thread that is not running, the sends fail and are ignored.
TEST(AraBridgeConfigureCommand, FailedEngineSendsDoNotChangeTheAnswer) {
  CommandHarness harness;
  // Unlike AraCommandHarness, no QueuedEngineCommands is attached to this engine.
  harness.manage(std::make_shared<runtime::Engine>());
  const auto registry = harness.manage(std::make_shared<AraBridgeRuntimeRegistry>());
  harness.manage(std::make_shared<runtime::AudioEngineState>(runtime::AudioBackendFactory{}));
  harness.manage(std::make_shared<plugin_instances::PluginInstanceMap>());
  const auto call = [&](const AraBridgeProjectProjection& p) {
    return harness.call("ara_bridge_configure_project",
                        R"({"projection":)" + daw::json::to_compact(p) + "}");
  };
  ASSERT_TRUE(call(projection({"b1"})).resolved());
  // The live runtime is made after the first configure, so the empty projection has a runtime to
  // retire.
  auto live = korvanel::testing::make_live_ara_runtime(*registry, "b1", "fx-b1", active("b1"));
  const auto answer = call(AraBridgeProjectProjection{"Song", {}, {}, {}, {}});
  ASSERT_TRUE(answer.resolved());
  EXPECT_EQ(answer.json(), "[]");
  // The runtime is marked inactive even though its detach send failed.
  EXPECT_FALSE(live.active->load());
}

}  // namespace
}  // namespace korvanel::interface::ara_commands
