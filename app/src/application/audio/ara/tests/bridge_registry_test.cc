/*
 * Checks the ARA bridge runtime registry and the creation step that sits in front of it. configure
 * takes one outcome per binding and stores desired plans and statuses. A runtime is committed only
 * against the plan that is still desired; it gets an engine key with a generation, and make_live,
 * via the test doubles, confirms it. Archive captures give tickets that one commit turns into the
 * binding's last-good archive, held under a 64 MiB total cap. The later tests cover what survives
 * reconfiguration, suspension, removal, failure reports, a poisoned lock and a bridge that throws,
 * then how factory results map to binding statuses.
 */
#include "korvanel/ara/bridge_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ara_bridge_doubles.h"
#include "daw/core/json/io.h"
#include "daw/core/runtime_id.h"

namespace korvanel::ara {
namespace {

using project::AraArchiveCaptureCode;
using project::AraCaptureCaptured;
using project::AraCaptureFailed;
using project::AraCaptureLastGood;
using project::AraCapturedArchive;

// One VST3 plug-in identifier shared by every plan these tests build.
const daw::plugin::PluginIdentifier kPlugin = daw::plugin::Vst3PluginIdentifier{"/p/M.vst3", "C"};
const project::AraArchiveIdentity kIdentity{"f", "d", "P", "M", "", "1"};

// Gives a stored archive of exact byte size in a shared const buffer, so tests can fill the
// last-good cap without copying.
AraStoredArchive archive_of_size(std::size_t size, std::uint8_t fill = 7) {
  return {kIdentity, std::make_shared<const std::vector<std::uint8_t>>(size, fill)};
}

// Builds a connecting binding whose effect, instance and engine ids all come from the binding id:
// the effect id is "fx-" + id, and its runtime id is derived from that same text, so desired_plan
// lookups can recompute it.
AraBindingOutcome valid(const std::string& id, const std::string& clip = "c",
                        const std::string& name = "Song",
                        std::optional<AraStoredArchive> restore = std::nullopt) {
  // document_name joins the project name and the binding id, so a rename alone changes only this
  // field.
  AraBridgePlanEntry plan{id,
                          "fx-" + id,
                          kPlugin,
                          "i-" + id,
                          "a-" + id,
                          clip,
                          ara_document_name(name, id),
                          std::move(restore),
                          std::nullopt,
                          daw::runtime_id_from_str("fx-" + id)};
  return {connecting_status(id), std::move(plan)};
}

// A binding that yields a disconnected status and no plan, so the registry holds no runtime for
// it.
AraBindingOutcome disabled(const std::string& id) { return {disconnected_status(id), std::nullopt}; }

using BridgeDouble = testing::AraBridgeDouble;
using Live = testing::AraLiveRuntime;

// Commits and confirms a runtime for the binding's current plan.
Live make_live(AraBridgeRuntimeRegistry& registry, const std::string& id,
               AraBridgeStatus reported) {
  // Passes "fx-" + id so the committed runtime matches the plan that valid built for this binding.
  return testing::make_live_ara_runtime(registry, id, "fx-" + id, std::move(reported));
}

// Reconfiguring with the same runtime identity keeps the runtime and its live status; only a
// change such as a new clip id drops the key.
TEST(AraBridgeRuntimeRegistry, ConfigureTwiceKeepsMatchingRuntimes) {
  AraBridgeRuntimeRegistry registry;
  auto configured = registry.configure({valid("b1"), disabled("b2"), valid("b3")});
  EXPECT_TRUE(configured.dropped.empty());
  ASSERT_EQ(configured.statuses.size(), 3u);
  // Statuses come back in the order the outcomes were given, disabled bindings included.
  EXPECT_EQ(configured.statuses[1], disconnected_status("b2"));

  Live one = make_live(registry, "b1", active_status("b1"));
  Live three = make_live(registry, "b3", active_status("b3"));
  EXPECT_TRUE(one.active->load());
  EXPECT_EQ(registry.status_of("b1"), active_status("b1"));

  // Same projection again, then only the project name changed: runtimes and live statuses stay.
  configured = registry.configure({valid("b1"), disabled("b2"), valid("b3")});
  EXPECT_TRUE(configured.dropped.empty());
  EXPECT_EQ(configured.statuses[0], active_status("b1"));
  // A rename rewrites the desired plan's document name but keeps the runtime and the active
  // status.
  configured = registry.configure({valid("b1", "c", "Renamed"), disabled("b2"), valid("b3")});
  EXPECT_TRUE(configured.dropped.empty());
  EXPECT_EQ(configured.statuses[0], active_status("b1"));
  EXPECT_EQ(registry.desired_plan("b1", one.key.effect_runtime_id)->document_name,
            "Renamed \xE2\x80\x94 b1");

  // A new clip id changes the runtime identity: that runtime alone goes, once.
  configured = registry.configure({valid("b1", "c2", "Renamed"), disabled("b2"), valid("b3")});
  // Only b1's key is dropped, and its active flag is cleared; b3 stays active.
  EXPECT_EQ(configured.dropped, std::vector<AraEngineKey>{one.key});
  EXPECT_FALSE(one.active->load());
  EXPECT_TRUE(three.active->load());
  // The replaced binding starts again from connecting until a new runtime is confirmed.
  EXPECT_EQ(configured.statuses[0], connecting_status("b1"));
  EXPECT_EQ(configured.statuses[2], active_status("b3"));
}

// A commit must carry a plan equal field for field to the current desired plan. The effect runtime
// id keys the lookup, and a newer configure makes an older copy stale.
TEST(AraBridgeRuntimeRegistry, CommitNeedsTheDesiredPlanFieldForField) {
  AraBridgeRuntimeRegistry registry;
  registry.configure({valid("b1")});
  const auto plan = *registry.desired_plan("b1", daw::runtime_id_from_str("fx-b1"));
  // 4096 is not b1's effect runtime id, so no plan is found.
  EXPECT_FALSE(registry.desired_plan("b1", 4096));
  EXPECT_EQ(registry.desired_plan_for_instance("fx-b1", plan.effect_runtime_id), plan);
  // The lookup by instance id needs both the instance id and the effect runtime id to match.
  EXPECT_FALSE(registry.desired_plan_for_instance("fx-b2", plan.effect_runtime_id));

  registry.configure({valid("b1", "c", "Other name")});
  // The plan was copied before the rename, so its document name no longer matches and the commit
  // is refused.
  const auto stale = registry.commit_runtime(plan, std::make_shared<BridgeDouble>(),
                                             active_status("b1"), nullptr);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "ARA desired plan changed before runtime commit");

  // A second commit for the binding replaces the first and hands back its key.
  Live first = make_live(registry, "b1", active_status("b1"));
  const auto again = registry.commit_runtime(
      *registry.desired_plan("b1", plan.effect_runtime_id), std::make_shared<BridgeDouble>(),
      active_status("b1"), nullptr);
  ASSERT_TRUE(again);
  // The second commit hands back the first key for teardown and clears its active flag.
  EXPECT_EQ(again->dropped, std::vector<AraEngineKey>{first.key});
  EXPECT_FALSE(first.active->load());
  EXPECT_EQ(again->status, connecting_status("b1"));
  // Each commit for a binding bumps the generation, so a late report about the old key can be told
  // apart.
  EXPECT_EQ(again->key.generation, first.key.generation + 1);
}

// Counters start at the maximum, so the next value wraps; the registry skips zero and hands out 1,
// which keeps 0 free of meaning.
TEST(AraBridgeRuntimeRegistry, GenerationsAndSequencesSkipZero) {
  AraBridgeRuntimeRegistry registry;
  registry.configure({valid("b1")});
  registry.set_counters(UINT64_MAX, UINT64_MAX);
  Live live = make_live(registry, "b1", active_status("b1"));
  EXPECT_EQ(live.key.generation, 1u);
  auto captured = registry.capture_archive("b1", std::chrono::seconds(1));
  ASSERT_TRUE(std::holds_alternative<AraCaptureCaptured>(captured));
  EXPECT_EQ(std::get<AraCaptureCaptured>(captured).sequence, 1u);
  EXPECT_EQ(std::get<AraCaptureCaptured>(captured).generation, 1u);
}

// Restore archives fill the cap in ascending binding id, skipping any that would exceed it. Here
// b1 takes 30 MiB; b2 is skipped because 30 + 40 = 70 > 64; b3 fits with 30 + 10 = 40.
TEST(AraBridgeRuntimeRegistry, LastGoodArchivesStayWithinTheCap) {
  constexpr std::size_t MiB = 1024 * 1024;
  AraBridgeRuntimeRegistry registry;
  registry.configure({valid("b3", "c", "S", archive_of_size(10 * MiB)),
                      valid("b1", "c", "S", archive_of_size(30 * MiB)),
                      valid("b2", "c", "S", archive_of_size(40 * MiB))});
  // Ascending id order while they fit: b1 (30), b2 skipped (70 > 64), b3 still fits (40).
  EXPECT_TRUE(registry.last_good("b1"));
  EXPECT_FALSE(registry.last_good("b2"));
  EXPECT_TRUE(registry.last_good("b3"));
  EXPECT_EQ(registry.last_good_bytes(), 40 * MiB);

  // A kept binding keeps its last-good archive before new restores are considered.
  registry.configure({valid("b1", "c", "S", archive_of_size(30 * MiB)),
                      valid("b2", "c", "S", archive_of_size(40 * MiB))});
  EXPECT_TRUE(registry.last_good("b1"));
  EXPECT_FALSE(registry.last_good("b2"));
  EXPECT_FALSE(registry.last_good("b3"));

  // A committed capture that would take the cache over the cap is refused.
  Live live = make_live(registry, "b2", active_status("b2"));
  live.bridge->store = [] {
    return daw::Result<AraCapturedArchive>(AraCapturedArchive{
        kIdentity, std::make_shared<const std::vector<std::uint8_t>>(40 * MiB, 2)});
  };
  auto captured = registry.capture_archive("b2", std::chrono::seconds(1));
  ASSERT_TRUE(std::holds_alternative<AraCaptureCaptured>(captured));
  const auto& c = std::get<AraCaptureCaptured>(captured);
  // A captured 40 MiB archive on top of b1's 30 MiB would make 73400320 bytes, above the
  // 67108864-byte cap, so the commit fails and the cache stays at 30 MiB.
  const auto refused = registry.commit_archive("b2", c.generation, c.sequence, c.archive);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "ARA runtime last-good cache would use 73400320 bytes; maximum is 67108864 bytes");
  EXPECT_EQ(registry.last_good_bytes(), 30 * MiB);
}

// A capture ticket is valid only until the binding takes another capture, until a configure, or
// until a runtime commit, and it can be committed once.
TEST(AraBridgeRuntimeRegistry, CaptureTicketsGoStale) {
  AraBridgeRuntimeRegistry registry;
  registry.configure({valid("b1")});
  make_live(registry, "b1", active_status("b1"));
  const auto take = [&] {
    return std::get<AraCaptureCaptured>(registry.capture_archive("b1", std::chrono::seconds(1)));
  };

  const auto first = take();
  const auto second = take();  // the binding's next attempt replaces the first ticket
  // The first ticket was replaced by the second, so committing it fails as stale.
  EXPECT_EQ(registry.commit_archive("b1", first.generation, first.sequence, first.archive).error(),
            "ARA archive capture became stale before commit");
  ASSERT_TRUE(registry.commit_archive("b1", second.generation, second.sequence, second.archive));
  // The bridge double's default store gives three bytes of 1, which become the last-good archive.
  EXPECT_EQ(*registry.last_good("b1")->bytes, std::vector<std::uint8_t>(3, 1));
  // One commit per ticket.
  EXPECT_FALSE(registry.commit_archive("b1", second.generation, second.sequence, second.archive));

  const auto third = take();
  registry.configure({valid("b1")});  // clears every ticket
  EXPECT_FALSE(registry.commit_archive("b1", third.generation, third.sequence, third.archive));
  const auto fourth = take();
  make_live(registry, "b1", active_status("b1"));  // a runtime commit clears the ticket too
  EXPECT_FALSE(registry.commit_archive("b1", fourth.generation, fourth.sequence, fourth.archive));
}

// Capture falls back in this order: the live runtime's archive, then the last-good archive, then a
// failure code with a message.
TEST(AraBridgeRuntimeRegistry, CaptureOutcomes) {
  AraBridgeRuntimeRegistry registry;
  registry.configure({valid("b1", "c", "S", archive_of_size(5)), valid("b2")});

  // No runtime: the last-good archive, else "not active".
  auto outcome = registry.capture_archive("b1", std::chrono::seconds(1));
  // With no runtime, a binding that has a last-good archive returns it unflagged; b2 has none and
  // fails as RuntimeUnavailable.
  ASSERT_TRUE(std::holds_alternative<AraCaptureLastGood>(outcome));
  EXPECT_FALSE(std::get<AraCaptureLastGood>(outcome).live_capture_failed);
  EXPECT_EQ(std::get<AraCaptureLastGood>(outcome).archive.view().size(), 5u);
  outcome = registry.capture_archive("b2", std::chrono::seconds(1));
  ASSERT_TRUE(std::holds_alternative<AraCaptureFailed>(outcome));
  EXPECT_EQ(std::get<AraCaptureFailed>(outcome).code, AraArchiveCaptureCode::RuntimeUnavailable);
  EXPECT_EQ(std::get<AraCaptureFailed>(outcome).message, "ARA bridge runtime is not active");

  // A failing runtime: the last-good archive flagged, else the runtime's text.
  Live one = make_live(registry, "b1", active_status("b1"));
  Live two = make_live(registry, "b2", active_status("b2"));
  const auto failing = [] {
    return daw::Result<AraCapturedArchive>(
        daw::fail("ARA plug-in failed to store its document archive"));
  };
  one.bridge->store = failing;
  two.bridge->store = failing;
  outcome = registry.capture_archive("b1", std::chrono::seconds(1));
  ASSERT_TRUE(std::holds_alternative<AraCaptureLastGood>(outcome));
  // When the live store fails, the last-good archive is still returned, flagged so the caller
  // knows it is not fresh.
  EXPECT_TRUE(std::get<AraCaptureLastGood>(outcome).live_capture_failed);
  outcome = registry.capture_archive("b2", std::chrono::seconds(1));
  ASSERT_TRUE(std::holds_alternative<AraCaptureFailed>(outcome));
  EXPECT_EQ(std::get<AraCaptureFailed>(outcome).code, AraArchiveCaptureCode::CaptureFailed);
  EXPECT_EQ(std::get<AraCaptureFailed>(outcome).message,
            "ARA plug-in failed to store its document archive");

  // The runtime goes away while storing (the store runs outside the registry's lock, so the
  // registry can be changed meanwhile).
  two.bridge->store = [&] {
    registry.remove_instances(std::vector<std::uint64_t>{two.key.effect_runtime_id});
    return daw::Result<AraCapturedArchive>(
        AraCapturedArchive{kIdentity, std::make_shared<const std::vector<std::uint8_t>>(1, 0)});
  };
  outcome = registry.capture_archive("b2", std::chrono::seconds(1));
  ASSERT_TRUE(std::holds_alternative<AraCaptureFailed>(outcome));
  // The registry checks again after the store and drops the result, because the runtime it came
  // from is gone.
  EXPECT_EQ(std::get<AraCaptureFailed>(outcome).message,
            "ARA bridge changed while storing its archive");
  // Removing the runtime puts the binding back to connecting.
  EXPECT_EQ(registry.status_of("b2"), connecting_status("b2"));
}

// Once poisoned, commits fail and desired plans are withheld, but status updates, configure and
// reset keep working on the existing content.
TEST(AraBridgeRuntimeRegistry, PoisonedLock) {
  AraBridgeRuntimeRegistry registry;
  registry.configure({valid("b1"), valid("b2")});
  Live live = make_live(registry, "b1", active_status("b1"));
  const auto plan = *registry.desired_plan("b2", daw::runtime_id_from_str("fx-b2"));
  const auto captured =
      std::get<AraCaptureCaptured>(registry.capture_archive("b1", std::chrono::seconds(1)));
  registry.mark_poisoned();

  EXPECT_EQ(registry.commit_runtime(plan, std::make_shared<BridgeDouble>(), active_status("b2"),
                                    nullptr)
                .error(),
            "ARA bridge registry poisoned");
  EXPECT_EQ(registry.commit_archive("b1", captured.generation, captured.sequence,
                                    captured.archive)
                .error(),
            "ARA bridge registry poisoned");
  // No plan is handed out, so no new runtime can be started from a poisoned registry.
  EXPECT_FALSE(registry.desired_plan("b2", plan.effect_runtime_id));
  // The rest goes on with the content as it is.
  registry.set_status(degraded_status("b2", AraBridgeReasonCode::bind_failed, "x"));
  EXPECT_EQ(registry.status_of("b2")->reason_code, AraBridgeReasonCode::bind_failed);
  EXPECT_EQ(registry.configure({valid("b1")}).statuses, std::vector{active_status("b1")});
  // reset still returns the live key so the caller can tear the engine down.
  EXPECT_EQ(registry.reset(), std::vector<AraEngineKey>{live.key});
}

// An exception thrown by the store passes out of capture_archive, but since the lock was not held
// the registry is not poisoned: plans and statuses remain.
TEST(AraBridgeRuntimeRegistry, ABridgeThatThrowsOutsideTheLockPoisonsNothing) {
  AraBridgeRuntimeRegistry registry;
  registry.configure({valid("b1")});
  Live live = make_live(registry, "b1", active_status("b1"));
  live.bridge->store = []() -> daw::Result<AraCapturedArchive> {
    throw std::runtime_error("plug-in crashed");
  };
  EXPECT_THROW(registry.capture_archive("b1", std::chrono::seconds(1)), std::runtime_error);
  EXPECT_TRUE(registry.desired_plan("b1", live.key.effect_runtime_id));
  EXPECT_EQ(registry.statuses_in_order(), std::vector{active_status("b1")});
}

// Suspension clears the active flags and returns each flag with a bool, yet the runtimes stay
// registered, as reset's two keys show.
TEST(AraBridgeRuntimeRegistry, SuspendKeepsRuntimesRegistered) {
  AraBridgeRuntimeRegistry registry;
  registry.configure({valid("b1"), valid("b2")});
  Live one = make_live(registry, "b1", active_status("b1"));
  Live two = make_live(registry, "b2", active_status("b2"));
  const auto suspended =
      registry.suspend_instance_runtimes(std::vector<std::uint64_t>{one.key.effect_runtime_id});
  ASSERT_EQ(suspended.size(), 1u);
  EXPECT_EQ(suspended[0].first, one.active);
  EXPECT_TRUE(suspended[0].second);
  EXPECT_FALSE(one.active->load());
  EXPECT_TRUE(two.active->load());
  EXPECT_EQ(registry.suspend_all().size(), 2u);
  EXPECT_FALSE(two.active->load());
  EXPECT_EQ(registry.reset().size(), 2u);  // still registered
}

// Covers how the registry reacts to reports about an engine key: duplicate confirmations, removal,
// runtime failure, orderly end and reset.
TEST(AraBridgeRuntimeRegistry, RemovalResetAndEngineReports) {
  AraBridgeRuntimeRegistry registry;
  AraBindingOutcome with_status = valid("b2");
  // The plan carries its own archive status, so b2 falls back to that degraded status instead of
  // connecting once its runtime is removed.
  with_status.plan->archive_status =
      degraded_status("b2", AraBridgeReasonCode::archive_corrupt, "fresh");
  with_status.status = *with_status.plan->archive_status;
  registry.configure({valid("b1"), with_status});
  Live one = make_live(registry, "b1", active_status("b1"));
  Live two = make_live(registry, "b2", active_status("b2"));

  // An activation reported twice changes nothing the second time.
  EXPECT_FALSE(registry.runtime_confirmed(one.key));

  const auto dropped = registry.remove_instances(
      std::vector<std::uint64_t>{one.key.effect_runtime_id, two.key.effect_runtime_id});
  EXPECT_EQ(dropped.size(), 2u);
  EXPECT_EQ(registry.statuses_in_order(),
            (std::vector{connecting_status("b1"), *with_status.plan->archive_status}));

  Live again = make_live(registry, "b1", active_status("b1"));
  // A runtime failure turns into a recoverable degraded status with reason runtimeUnavailable and
  // the given text, and clears the active flag.
  const auto failed = registry.runtime_failed(again.key, "ARA musical-context sink registration "
                                                         "failed: closed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(daw::json::to_compact(*failed),
            R"({"bindingId":"b1","state":"degraded","reasonCode":"runtimeUnavailable",)"
            R"("message":"ARA musical-context sink registration failed: closed",)"
            R"("recoverable":true})");
  EXPECT_FALSE(again.active->load());
  // A key that has already failed is reported only once.
  EXPECT_FALSE(registry.runtime_failed(again.key, "twice"));
  Live orderly = make_live(registry, "b1", active_status("b1"));
  // An orderly end gives disconnected and discards the supplied message.
  EXPECT_EQ(registry.end_runtime(orderly.key, AraRuntimeEnd::Orderly, "ignored"),
            disconnected_status("b1"));

  // Reset hands back every key; a new configure starts from nothing.
  Live last = make_live(registry, "b1", active_status("b1"));
  // reset returns only live keys; after it there are no statuses, and configure starts from
  // connecting rather than a remembered active status.
  EXPECT_EQ(registry.reset(), std::vector<AraEngineKey>{last.key});
  EXPECT_TRUE(registry.statuses_in_order().empty());
  EXPECT_EQ(registry.configure({valid("b1")}).statuses, std::vector{connecting_status("b1")});
}

// A plug-in instance standing for what the host would hand back.
TEST(AraBridgeFactory, ReportsTheBridgeUnavailableAndHandsThePluginBack) {
  int instantiated = 0;
  UnavailableAraBridgeFactory factory([&](const daw::plugin::PluginIdentifier&) {
    ++instantiated;
    return daw::Expected<std::unique_ptr<daw::plugin::PluginInstance>, daw::plugin::PluginError>(
        std::unique_ptr<daw::plugin::PluginInstance>());
  });
  const auto plan = *valid("b1").plan;
  // Fields after the document name are left empty; only archive_restore is filled later.
  AraBridgeRequest request{plan.plugin_identifier, plan.binding_id, plan.document_name, {}, {},
                           {},                      {}};
  auto creation = factory.create(request);
  ASSERT_TRUE(std::holds_alternative<AraBridgeCreated>(creation));
  EXPECT_EQ(std::get<AraBridgeCreated>(creation).archive_outcome, 1);
  EXPECT_EQ(std::get<AraBridgeCreated>(creation).control, nullptr);
  EXPECT_EQ(instantiated, 1);
  EXPECT_EQ(daw::json::to_compact(ara_bridge_creation_status(plan, creation)),
            R"({"bindingId":"b1","state":"degraded","reasonCode":"araUnsupported",)"
            R"("message":"ARA VST3 bridge is unavailable on this platform","recoverable":false})");
  request.archive_restore = archive_of_size(1);
  // Adding a restore archive to the request changes the reported archive outcome from 1 to 2.
  EXPECT_EQ(std::get<AraBridgeCreated>(factory.create(request)).archive_outcome, 2);

  UnavailableAraBridgeFactory failing([](const daw::plugin::PluginIdentifier&) {
    return daw::Expected<std::unique_ptr<daw::plugin::PluginInstance>, daw::plugin::PluginError>(
        daw::Unexpected(daw::plugin::PluginError{"bundle missing"}));
  });
  // An instantiation error is reported with its text behind a fixed prefix.
  EXPECT_EQ(ara_bridge_creation_status(plan, failing.create(request)).message,
            "ARA plug-in could not be instantiated: bundle missing");
}

// Maps each creation kind, control handle and archive outcome to the status message a binding
// shows.
TEST(AraBridgeFactory, CreationStatuses) {
  const auto plan = *valid("b1").plan;
  const auto status = [&](AraBridgeKind kind, std::optional<std::string> message, bool control,
                          std::uint8_t archive) {
    AraBridgeCreated created;
    created.kind = kind;
    created.message = std::move(message);
    if (control) created.control = std::make_shared<BridgeDouble>();
    created.archive_outcome = archive;
    return ara_bridge_creation_status(plan, AraBridgeCreation(std::move(created)));
  };
  using K = AraBridgeKind;
  EXPECT_EQ(status(K::AraUnsupported, {}, false, 0).message, "plug-in does not support ARA");
  EXPECT_EQ(status(K::BindFailed, {}, false, 0).message, "ARA role binding failed");
  // A message supplied by the bridge replaces the kind's default text.
  EXPECT_EQ(status(K::BindFailed, "why", false, 0).message, "why");
  EXPECT_EQ(status(K::ModelFailed, {}, false, 0).message, "ARA document model creation failed");
  // The missing control handle is reported even though outcome 5 alone would mean a corrupt
  // archive, so it is checked first.
  EXPECT_EQ(status(K::BridgeCreated, {}, false, 5).message, "ARA bridge returned no control handle");
  EXPECT_EQ(status(K::BridgeCreated, {}, true, 4).message,
            "ARA archive is incompatible; a fresh document was opened");
  EXPECT_EQ(status(K::BridgeCreated, {}, true, 5).message,
            "ARA archive is corrupt; a fresh document was opened");
  // With a control handle and outcome 1, the status equals the plain active status.
  EXPECT_EQ(status(K::BridgeCreated, {}, true, 1), active_status("b1"));
}

}  // namespace
}  // namespace korvanel::ara
