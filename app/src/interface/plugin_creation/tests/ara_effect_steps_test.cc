/*
 * Tests the steps that turn a desired ARA bridge plan entry into a running effect:
 * instantiate_ara_effect, then prepare_ara_effect, then commit_ara_effect_runtime, plus
 * report_ara_effect_enqueue_failure. A Rig joins a recording page emitter, a runtime registry
 * configured from one binding, an engine, a factory double and a test plug-in host into
 * AraEffectServices, and each test reads back the statuses published to the page and the commands
 * queued for the engine. Failures publish a degraded status at the step where they happen, while a
 * successful instantiation publishes nothing until the commit. Without a running engine thread the
 * factory is not asked and the effect is plain.
 */
#include "korvanel/interface/plugin_creation/ara_effect_creation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ara_bridge_doubles.h"
#include "daw/core/json/io.h"
#include "daw/core/runtime_id.h"
#include "korvanel/ara/binding_validation.h"
#include "korvanel/runtime/engine/ara_status_recorder.h"
#include "korvanel/runtime/engine/backend_event_sink.h"
#include "offline_midi_inputs.h"
#include "queued_engine_commands.h"
#include "recording_emitter.h"
#include "recording_midi_output_backend.h"
#include "test_plugin_host.h"
#include "test_plugins.h"

namespace korvanel::interface::plugin_creation {
namespace {

using korvanel::testing::RecordedEvent;
using korvanel::testing::RecordingEmitter;
using protocol::AraBridgeProjectProjection;
using protocol::AraBridgeReasonCode;

// One identifier serves both the binding's plug-in and the effect "fx1" on the bridge track, so
// the desired plan finds a match, and the host offers its instance under "MELODY".
const daw::plugin::PluginIdentifier kPlugin =
    daw::plugin::Vst3PluginIdentifier{"/p/Melody.vst3", "MELODY"};
// Its first two values match the 48000 and 4096 later passed to prepare_ara_effect.
constexpr ara::AraStreamFormat kFormat{48000.0, 4096, 2};

// One valid binding "b1" whose bridge track "a1" holds the effect "fx1".
AraBridgeProjectProjection projection(const std::string& name = "Song") {
  project::AraExtensionBinding binding;
  binding.id = "b1";
  binding.plugin_identifier = kPlugin;
  binding.instrument_track_id = "i1";
  binding.bridge_audio_track_id = "a1";
  binding.audio_clip_id = "c1";
  // The project name feeds the factory request's document name ("Song" becomes "Song \xE2\x80\x94
  // b1"), and a different name makes a different desired plan, which
  // APlanChangedBeforeTheCommitIsReported uses to make the captured plan stale.
  return {name, {binding}, {"i1"}, {{"a1", {{"fx1", kPlugin}}}}, {{"c1", "a1", "project", "b.wav"}}};
}

// A factory whose answer the test decides; it keeps the last request.
class FactoryDouble final : public ara::AraBridgeFactory {
 public:
  // Called on every create, so a test that reaches the factory must set it first; an empty
  // std::function throws std::bad_function_call.
  std::function<ara::AraBridgeCreation(const ara::AraBridgeRequest&)> answer;
  // Stays empty until create runs, so a test can tell whether the factory was asked at all.
  std::optional<ara::AraBridgeRequest> request;
  ara::AraBridgeCreation create(const ara::AraBridgeRequest& r) override {
    request = r;
    return answer(r);
  }
};

// An effect whose saved state cannot be restored; it notes whether it was activated.
class RefusingStateEffect final : public korvanel::testing::GainEffect {
 public:
  // The flag is shared with the test so it can still be read after a failed prepare has released
  // this instance.
  explicit RefusingStateEffect(std::shared_ptr<bool> activated)
      : GainEffect(1.0f), activated_(std::move(activated)) {}
  daw::Expected<void, daw::plugin::PluginError> activate(std::uint32_t, std::uint32_t) override {
    *activated_ = true;
    return {};
  }
  daw::Expected<void, daw::plugin::PluginError> restore_state_bundle(
      const daw::plugin::PluginStateBundle&) override {
    // Restoring always fails; the code under test renders this as "audio io error: StateFailed:
    // bad chunk".
    return daw::Unexpected(daw::plugin::PluginError{"bad chunk",
                                                    daw::plugin::PluginErrorKind::StateFailed});
  }

 private:
  std::shared_ptr<bool> activated_;
};

using CountingSink = korvanel::testing::AraCountingSink;

// What a factory that builds a bridge answers: a half-gain effect and the bridge, whose
// musical context is `sink` (none when not given).
ara::AraBridgeCreation bridge_created(std::shared_ptr<ara::AraMusicalContextSink> sink = nullptr) {
  ara::AraBridgeCreated created;
  created.instance = std::make_unique<korvanel::testing::GainEffect>(0.5f);
  auto bridge = std::make_shared<korvanel::testing::AraBridgeDouble>();
  // This sink is what the commit hands to the engine as the attached runtime;
  // ABridgeIsCommittedAndAttached compares the attach command's runtime with it.
  bridge->sink = std::move(sink);
  created.control = std::move(bridge);
  return created;
}

// Members are built in declaration order, so page, registry, engine, factory and host all exist
// before services takes references to them.
struct Rig {
  RecordingEmitter page;
  ara::AraBridgeRuntimeRegistry registry;
  runtime::Engine engine;
  FactoryDouble factory;
  korvanel::testing::TestPluginHost host;
  AraEffectServices services{page, registry, &engine, factory, host};

  Rig() {
    // The plain path uses this offer and leaves the factory alone: a half-gain effect for the
    // "MELODY" key.
    host.offer("MELODY", [] { return std::make_unique<korvanel::testing::GainEffect>(0.5f); });
    // Without this configuration there is no desired plan for "fx1" and no status to read for
    // "b1".
    registry.configure(ara::index_and_validate(projection()));
  }
  ara::AraBridgePlanEntry desired() {
    // Dereferenced unchecked: the constructor's configuration must have produced a plan for "fx1",
    // keyed by the runtime id derived from that string.
    return *registry.desired_plan_for_instance("fx1", daw::runtime_id_from_str("fx1"));
  }
};

// Builds expected events in the same form the emitter records, a name plus the compact JSON of
// each status, so tests can compare against statuses from the ara helpers instead of hand-written
// JSON.
std::vector<RecordedEvent> status_events(const std::vector<protocol::AraBridgeStatus>& statuses) {
  std::vector<RecordedEvent> events;
  for (const auto& status : statuses) {
    events.push_back({"ara:bridge-status", daw::json::to_compact(status)});
  }
  return events;
}

TEST(AraEffectSteps, WithoutAnEngineThreadTheEffectIsPlain) {
  Rig rig;
  auto effect = instantiate_ara_effect(rig.services, rig.desired(), kFormat);
  ASSERT_TRUE(effect) << effect.error();
  ASSERT_NE(effect->instance, nullptr);
  EXPECT_EQ(effect->bridge, nullptr);
  EXPECT_EQ(effect->liveness, nullptr);
  EXPECT_FALSE(rig.factory.request) << "the factory is not asked";
  EXPECT_TRUE(rig.page.take().empty()) << "nothing is published before the registration";

  // The last argument is false here; passing true adds the "plugin registry commit failed" status,
  // as RefusedCommandAndSkippedRegistrationAreReported shows.
  commit_ara_effect_runtime(rig.services, rig.desired(), std::move(*effect), false);
  // With no engine thread the commit's only output is a recoverable runtimeUnavailable status for
  // "b1".
  EXPECT_EQ(rig.page.take(),
            (std::vector<RecordedEvent>{
                {"ara:bridge-status",
                 R"({"bindingId":"b1","state":"degraded","reasonCode":"runtimeUnavailable",)"
                 R"("message":"ARA transport actor is unavailable: engine not started",)"
                 R"("recoverable":true})"}}));
}

TEST(AraEffectSteps, FailedInstantiationsArePublishedAndFailTheCreation) {
  {
    Rig rig;  // no engine thread, and the plain instantiation fails
    // The host's NotFound error is wrapped with the "audio io error: " prefix, and the same text
    // becomes the published status message and the registry's recorded reason.
    rig.host.fail_next("MELODY", {"gone", daw::plugin::PluginErrorKind::NotFound});
    auto effect = instantiate_ara_effect(rig.services, rig.desired(), kFormat);
    ASSERT_FALSE(effect);
    EXPECT_EQ(effect.error(), "audio io error: NotFound: gone");
    EXPECT_EQ(rig.page.take(),
              status_events({ara::degraded_status("b1", AraBridgeReasonCode::plugin_unavailable,
                                                  "audio io error: NotFound: gone")}));
    EXPECT_EQ(rig.registry.status_of("b1")->reason_code, AraBridgeReasonCode::plugin_unavailable);
  }
  {
    Rig rig;  // the factory fails
    // Capturing the engine's commands here makes instantiation go through the factory, unlike the
    // first block.
    korvanel::testing::QueuedEngineCommands queued(rig.engine);
    rig.factory.answer = [](const ara::AraBridgeRequest&) -> ara::AraBridgeCreation {
      return ara::AraBridgeInstantiationFailed{"FactoryFailed: no class"};
    };
    auto effect = instantiate_ara_effect(rig.services, rig.desired(), kFormat);
    ASSERT_FALSE(effect);
    // The returned error is the factory's raw text, while the published status wraps it in "ARA
    // plug-in could not be instantiated: ".
    EXPECT_EQ(effect.error(), "FactoryFailed: no class");
    EXPECT_EQ(rig.page.take(),
              status_events({ara::degraded_status(
                  "b1", AraBridgeReasonCode::plugin_unavailable,
                  "ARA plug-in could not be instantiated: FactoryFailed: no class")}));
  }
}

TEST(AraEffectSteps, ThePlatformFactoryGivesAPlainEffectAndItsStartStatus) {
  Rig rig;
  korvanel::testing::QueuedEngineCommands queued(rig.engine);
  // The platform factory builds no bridge and falls back to the host's plain instance for the
  // identifier.
  ara::UnavailableAraBridgeFactory platform(
      [&rig](const daw::plugin::PluginIdentifier& id) { return rig.host.instantiate(id); });
  AraEffectServices services{rig.page, rig.registry, &rig.engine, platform, rig.host};
  auto effect = instantiate_ara_effect(services, rig.desired(), kFormat);
  ASSERT_TRUE(effect) << effect.error();
  EXPECT_EQ(effect->bridge, nullptr);
  // The two nullopts mean no saved state and no controller state;
  // AFailedStateRestoreIsAModelFailure passes state bytes in the first.
  ASSERT_TRUE(prepare_ara_effect(services, rig.desired(), *effect, std::nullopt, std::nullopt,
                                 48000, 4096));

  // It works as the plain effect it is: half the level.
  constexpr std::uint32_t kFrames = 32;
  // Two channels of kFrames frames at 0.8; the half-gain effect should write 0.8 * 0.5 = 0.4.
  std::vector<float> in(2 * kFrames, 0.8f), out(2 * kFrames, 0.0f);
  daw::midi::MidiEventList midi_out;
  daw::ProcessContext context;
  context.frame_count = kFrames;
  context.sample_rate = 48000;
  auto in_view = daw::AudioBufferView::create(in.data(), in.size(), kFrames, 2);
  auto out_view = daw::AudioBufferView::create(out.data(), out.size(), kFrames, 2);
  auto request =
      daw::plugin::PluginProcessRequest::create(context, *in_view, *out_view, {}, midi_out);
  ASSERT_TRUE(request && effect->instance->process(*request));
  EXPECT_FLOAT_EQ(out[10], 0.4f);

  commit_ara_effect_runtime(services, rig.desired(), std::move(*effect), false);
  EXPECT_EQ(rig.page.take(),
            (std::vector<RecordedEvent>{
                {"ara:bridge-status",
                 R"({"bindingId":"b1","state":"degraded","reasonCode":"araUnsupported",)"
                 R"("message":"ARA VST3 bridge is unavailable on this platform",)"
                 R"("recoverable":false})"}}));
  // No bridge means nothing to attach, so the commit queues no engine command and only publishes
  // the non-recoverable araUnsupported status.
  EXPECT_TRUE(queued.take_all().empty());
}

TEST(AraEffectSteps, AFailedStateRestoreIsAModelFailure) {
  Rig rig;
  auto activated = std::make_shared<bool>(false);
  rig.host.offer("MELODY", [activated] { return std::make_unique<RefusingStateEffect>(activated); });
  auto effect = instantiate_ara_effect(rig.services, rig.desired(), kFormat);
  ASSERT_TRUE(effect);
  // The probe is taken before prepare because a failed prepare resets the instance, and the probe
  // outlives it to show that the instance was released.
  const auto probe = static_cast<korvanel::testing::FakePlugin&>(*effect->instance).probe();
  const auto prepared = prepare_ara_effect(rig.services, rig.desired(), *effect,
                                           std::vector<std::uint8_t>{1, 2, 3}, std::nullopt,
                                           48000, 4096);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), "audio io error: StateFailed: bad chunk");
  EXPECT_FALSE(*activated) << "the state goes in before the activation";
  EXPECT_EQ(effect->instance, nullptr);
  EXPECT_TRUE(probe->released.load());
  EXPECT_EQ(rig.page.take(),
            status_events({ara::degraded_status(
                "b1", AraBridgeReasonCode::model_failed,
                "ARA companion VST3 lifecycle failed: audio io error: StateFailed: bad chunk")}));
}

TEST(AraEffectSteps, RefusedCommandAndSkippedRegistrationAreReported) {
  Rig rig;
  // The refusal text comes back unchanged and is published with the "ARA effect graph enqueue
  // failed: " prefix.
  EXPECT_EQ(report_ara_effect_enqueue_failure(rig.services, rig.desired(),
                                              "audio command queue is full"),
            "audio command queue is full");
  auto effect = instantiate_ara_effect(rig.services, rig.desired(), kFormat);
  ASSERT_TRUE(effect);
  commit_ara_effect_runtime(rig.services, rig.desired(), std::move(*effect), true);
  EXPECT_EQ(rig.page.take(),
            status_events(
                {ara::degraded_status("b1", AraBridgeReasonCode::runtime_unavailable,
                                      "ARA effect graph enqueue failed: audio command queue is full"),
                 ara::degraded_status(
                     "b1", AraBridgeReasonCode::runtime_unavailable,
                     "ARA effect graph committed but plugin registry commit failed")}));
}

// A factory that builds a bridge: the runtime is committed (connecting) and its musical
// context goes to the engine under the new key; a second commit displaces the first.
TEST(AraEffectSteps, ABridgeIsCommittedAndAttached) {
  Rig rig;
  korvanel::testing::QueuedEngineCommands queued(rig.engine);
  auto sink = std::make_shared<CountingSink>();
  rig.factory.answer = [&](const ara::AraBridgeRequest&) {
    auto created = bridge_created(sink);
    // An archive outcome of 1 makes the effect's pending status active rather than connecting.
    std::get<ara::AraBridgeCreated>(created).archive_outcome = 1;  // restored: active
    return created;
  };
  std::vector<ara::AraEngineKey> keys;
  for (int round = 0; round < 2; ++round) {
    auto effect = instantiate_ara_effect(rig.services, rig.desired(), kFormat);
    ASSERT_TRUE(effect) << effect.error();
    EXPECT_EQ(effect->pending, ara::active_status("b1"));
    ASSERT_TRUE(rig.factory.request);
    EXPECT_EQ(rig.factory.request->document_name, "Song \xE2\x80\x94 b1");
    // The transport actor's activity flag in the request is the same object as the effect's
    // liveness, and it stays false until the engine activates the bridge.
    EXPECT_EQ(rig.factory.request->transport_actor.active, effect->liveness);
    EXPECT_FALSE(effect->liveness->load());
    commit_ara_effect_runtime(rig.services, rig.desired(), std::move(*effect), false);
    // The commit publishes connecting, not the pending active status; the active one waits for the
    // engine's activation report.
    EXPECT_EQ(rig.page.take(), status_events({ara::connecting_status("b1")}));

    auto sent = queued.take_all();
    // Round 0 queues only the attach; round 1 first detaches the runtime attached in round 0, then
    // attaches the new one.
    ASSERT_EQ(sent.size(), round == 0 ? 1u : 2u);
    if (round == 1) {
      const auto* detach = std::get_if<runtime::engine_command::DetachPluginRuntime>(&sent[0]);
      ASSERT_NE(detach, nullptr);
      EXPECT_EQ(detach->key, keys[0]);
    }
    const auto* attach = std::get_if<runtime::engine_command::AttachPluginRuntime>(&sent.back());
    ASSERT_NE(attach, nullptr);
    EXPECT_EQ(attach->runtime, sink);
    EXPECT_EQ(attach->key.effect_runtime_id, daw::runtime_id_from_str("fx1"));
    keys.push_back(attach->key);
  }
  // Both keys carry the runtime id of "fx1", so only the generation tells the second attachment
  // apart from the displaced first.
  EXPECT_NE(keys[0].generation, keys[1].generation);
}

TEST(AraEffectSteps, APlanChangedBeforeTheCommitIsReported) {
  Rig rig;
  korvanel::testing::QueuedEngineCommands queued(rig.engine);
  rig.factory.answer = [](const ara::AraBridgeRequest&) { return bridge_created(); };
  // The plan is captured before reconfiguring, so the commit below works against a plan the
  // registry no longer wants.
  const ara::AraBridgePlanEntry desired = rig.desired();
  auto effect = instantiate_ara_effect(rig.services, desired, kFormat);
  ASSERT_TRUE(effect);
  rig.registry.configure(ara::index_and_validate(projection("Renamed")));
  commit_ara_effect_runtime(rig.services, desired, std::move(*effect), false);
  EXPECT_EQ(rig.page.take(),
            status_events({ara::degraded_status("b1", AraBridgeReasonCode::runtime_unavailable,
                                                "ARA desired plan changed before runtime commit")}));
  // A stale commit attaches nothing to the engine.
  EXPECT_TRUE(queued.take_all().empty());
}

// With the engine thread running, its activation report makes the bridge's start status the
// binding's, sent from the engine thread.
TEST(AraEffectSteps, TheEnginesActivationPublishesTheStartStatus) {
  Rig rig;
  // A non-owning shared_ptr with a no-op deleter lets the recorder hold the rig's registry; the
  // rig outlives the engine, which is stopped at the test's end.
  auto registry = std::shared_ptr<ara::AraBridgeRuntimeRegistry>(&rig.registry, [](auto*) {});
  // The recorder writes the engine thread's activation report into the registry, which status_of
  // reads back at the end.
  rig.engine.set_ara_status_recorder(std::make_shared<runtime::RegistryAraStatusRecorder>(registry));
  rig.engine.set_midi_input_opener(korvanel::testing::offline_midi_inputs());
  auto ports = std::make_shared<daw::midi::testing::SharedMidiLog>();
  // Backend events from the engine thread are forwarded to the same page emitter that records the
  // commit's status.
  rig.engine.start({[&rig](runtime::BackendEvent event) {
                      runtime::forward_backend_event(rig.page, event);
                    },
                    std::nullopt, runtime::AudioEngineState(runtime::AudioBackendFactory{}),
                    [ports] {
                      return std::make_unique<daw::midi::testing::SharedLogMidiOutputBackend>(
                          ports);
                    }});
  auto sink = std::make_shared<CountingSink>();
  rig.factory.answer = [&](const ara::AraBridgeRequest&) { return bridge_created(sink); };
  auto effect = instantiate_ara_effect(rig.services, rig.desired(), kFormat);
  ASSERT_TRUE(effect);
  // Copied before the effect is moved into the commit, so the flag can still be checked
  // afterwards.
  const auto liveness = effect->liveness;
  commit_ara_effect_runtime(rig.services, rig.desired(), std::move(*effect), false);

  // The engine thread raises its other events beside these (transport snapshots).
  const auto ara_events = [&rig] {
    std::vector<RecordedEvent> events;
    for (auto& event : rig.page.events()) {
      if (event.name == protocol::kAraBridgeStatusEvent) events.push_back(event);
    }
    return events;
  };
  // Polls every 2 ms for up to five seconds until both the connecting and the active status have
  // arrived.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ara_events().size() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(ara_events(), status_events({ara::connecting_status("b1"), ara::active_status("b1")}));
  EXPECT_EQ(sink->attached.load(), 1);
  EXPECT_TRUE(liveness->load());
  EXPECT_EQ(rig.registry.status_of("b1"), ara::active_status("b1"));
  // Stops the engine thread before the rig, and with it the registry that the recorder points at,
  // is destroyed.
  rig.engine.take_and_stop();
}

}  // namespace
}  // namespace korvanel::interface::plugin_creation
