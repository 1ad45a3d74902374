// The effect an ARA binding desires, created through plugin_instance_create on the in-memory
// device: through the platform's bridge factory (no ARA host here) it runs as a plain effect
// and the binding says why; without an engine thread it is instantiated plainly; a failed
// state restore leaves nothing behind; a factory that builds a bridge gets its runtime
// committed and attached by the engine thread.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ara_bridge_doubles.h"
#include "creation_rig.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/json/io.h"
#include "daw/core/runtime_id.h"
#include "daw/plugin_api/plugin_host.h"
#include "daw/plugin_vst3/vst3_host.h"
#include "korvanel/ara/binding_validation.h"
#include "korvanel/ara/bridge_factory.h"
#include "korvanel/infra/plugin/plugin_bundle_admission.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/engine/ara_status_recorder.h"
#include "korvanel/runtime/engine/backend_event_sink.h"
#include "korvanel/runtime/engine/engine.h"
#include "offline_midi_inputs.h"
#include "position_sine.h"
#include "queued_engine_commands.h"
#include "recording_midi_output_backend.h"
#include "zam_twins.h"

namespace korvanel::interface::plugin_creation {
namespace {

using korvanel::testing::CreationRig;

// Frames per period handed to the rig. The level checks below count 2 * kPeriod recorded values
// per period.
constexpr std::uint32_t kPeriod = 128;
// The binding's bridge track and the track create_comp targets are the same, so
// desired_ara_entry's track match holds.
const std::string kBridgeTrack = "bridge";

// Binding "b1" desires the effect "comp" of `plugin` alone on the bridge track.
void configure(ara::AraBridgeRuntimeRegistry& registry, const daw::plugin::PluginIdentifier& plugin,
               const std::string& project_name = "Song") {
  // The binding names `plugin`. A creation that asks for the same identifier on the bridge track
  // is therefore the desired one.
  project::AraExtensionBinding binding;
  binding.id = "b1";
  binding.plugin_identifier = plugin;
  binding.instrument_track_id = "keys";
  binding.bridge_audio_track_id = kBridgeTrack;
  binding.audio_clip_id = "c1";
  // `project_name` lets a test swap in a changed configuration, as "Renamed" does below, while a
  // bridge is being built.
  registry.configure(ara::index_and_validate(
      {project_name, {binding}, {"keys"}, {{kBridgeTrack, {{"comp", plugin}}}},
       {{"c1", kBridgeTrack, "project", "ara-bridge/b1.wav"}}}));
}

// The test gain effect as a VST3 identifier: its bundle path and class id.
const daw::plugin::PluginIdentifier kGain = daw::plugin::Vst3PluginIdentifier{
    korvanel::testing::test_bundle_path("KvlGainEffect"),
    std::string(korvanel::testing::kKvlGainClassId)};

// Always the insert slot on the bridge track with the instance id "comp". `extra` is spliced into
// the JSON and must begin with a comma. A rejection is returned as "rejected: " plus the error, so
// one string comparison covers both outcomes.
std::string create_comp(CreationRig& rig, const std::string& plugin_id,
                        const std::string& extra = {}) {
  const auto answer = rig.create(R"("trackId":")" + kBridgeTrack + R"(","pluginId":")" + plugin_id +
                                 R"(","slot":"insert","instanceId":"comp")" + extra);
  return answer.resolved() ? answer.json() : "rejected: " + answer.error();
}

// The "ara:bridge-status" payloads the page received, in order.
std::vector<std::string> ara_payloads(CreationRig& rig) {
  // Walks every event the app has emitted and keeps only the bridge-status ones, in emission
  // order.
  std::vector<std::string> payloads;
  for (const auto& event : rig.harness.app().events()) {
    if (event.name == protocol::kAraBridgeStatusEvent) payloads.push_back(event.payload);
  }
  return payloads;
}

// Whether the engine channel carried any command for an ARA runtime (a creation also
// publishes the delay compensation there).
bool any_runtime_command(korvanel::testing::QueuedEngineCommands& queued) {
  // take_all drains the queue, so a later call sees only commands sent after this one.
  for (const auto& command : queued.take_all()) {
    if (std::holds_alternative<runtime::engine_command::AttachPluginRuntime>(command) ||
        std::holds_alternative<runtime::engine_command::DetachPluginRuntime>(command)) {
      return true;
    }
  }
  return false;
}

bool in_bridge_chain(CreationRig& rig) {
  // The chain is keyed by the bridge track's input node id. The created effect is sought under the
  // runtime id derived from "comp", the same way the creation derives it.
  const auto chain =
      rig.instances->effect_chain_ids(daw::audio_graph::track_input_node_id(kBridgeTrack));
  return chain && std::find(chain->begin(), chain->end(), daw::runtime_id_from_str("comp")) !=
                      chain->end();
}

// The bridge track registered and playing the loud sine.
void start_with_bridge_track(CreationRig& rig) {
  // The engine starts before the track is registered and fed, and two periods play before any
  // creation.
  rig.start_engine();
  const std::uint64_t node = daw::audio_graph::track_input_node_id(kBridgeTrack);
  rig.audio->source_registry().register_track(kBridgeTrack);
  // The track's input node gets the sine as its source, complete.
  ASSERT_TRUE(rig.audio->send_audio_command(runtime::cmd::InsertSource{
      node, std::make_unique<korvanel::testing::PositionSine>(), daw::mixer::NodeParts::complete()}));
  rig.play(2);
}

// A factory that builds a bridge around the test gain effect; `before` runs inside it.
class BridgeFactory final : public ara::AraBridgeFactory {
 public:
  // Builds bridges around whatever the host instantiates, each double carrying the shared sink the
  // tests count attachments on.
  BridgeFactory(std::shared_ptr<daw::plugin::PluginHost> host,
                std::shared_ptr<ara::AraMusicalContextSink> sink)
      : host_(std::move(host)), sink_(std::move(sink)) {}
  std::function<void()> before;
  ara::AraBridgeCreation create(const ara::AraBridgeRequest& request) override {
    // Runs before instantiation, so a test can change the ARA configuration in the middle of a
    // creation.
    if (before) before();
    auto instance = host_->instantiate(request.plugin_identifier);
    // A host failure becomes AraBridgeInstantiationFailed carrying the error text.
    if (!instance) return ara::AraBridgeInstantiationFailed{instance.error().to_string()};
    ara::AraBridgeCreated created;
    created.instance = std::move(*instance);
    auto bridge = std::make_shared<korvanel::testing::AraBridgeDouble>();
    bridge->sink = sink_;
    created.control = std::move(bridge);
    created.archive_outcome = 1;
    return created;
  }

 private:
  std::shared_ptr<daw::plugin::PluginHost> host_;
  std::shared_ptr<ara::AraMusicalContextSink> sink_;
};

using CountingSink = korvanel::testing::AraCountingSink;

TEST(AraEffectCreation, AZamCompressorThroughThePlatformFactoryIsAPlainWorkingEffect) {
  CreationRig rig(kPeriod);
  // The system VST3 folder is added as an admission root so the installed compressor bundle can be
  // admitted.
  rig.admission->scan_roots.push_back("/usr/lib/vst3");
  auto engine = rig.harness.manage(std::make_shared<runtime::Engine>());
  // Captures engine-channel commands with no engine thread to consume them.
  korvanel::testing::QueuedEngineCommands queued(*engine);  // the channel, no thread
  auto host = rig.host;
  // The platform factory gets a plain-instantiation fallback through the rig's host, which is what
  // lets the effect still be created.
  rig.harness.manage(std::make_shared<ara::AraBridgeHostState>(ara::AraBridgeHostState{
      std::make_shared<ara::UnavailableAraBridgeFactory>(
          [host](const daw::plugin::PluginIdentifier& id) { return host->instantiate(id); })}));
  configure(*rig.ara, korvanel::testing::zam_identifier("ZamCompX2"));
  start_with_bridge_track(rig);
  rig.play(20);

  // The compressor squeezing hard: threshold -40 dB, ratio 20, fastest attack.
  auto twin = korvanel::testing::zam_twin("ZamCompX2",
                                          {{"Threshold", 0.5f}, {"Ratio", 1.0f}, {"Attack", 0.0f}});
  // A resolved creation answers with the instance id as a JSON string.
  EXPECT_EQ(create_comp(rig, korvanel::testing::zam_plugin_id("ZamCompX2"),
                        korvanel::testing::state_members(*twin)),
            "\"comp\"");
  // Exactly one status, not recoverable, and it comes from the factory rather than from a
  // mismatch.
  EXPECT_EQ(ara_payloads(rig),
            std::vector<std::string>{
                R"({"bindingId":"b1","state":"degraded","reasonCode":"araUnsupported",)"
                R"("message":"ARA VST3 bridge is unavailable on this platform",)"
                R"("recoverable":false})"});
  EXPECT_TRUE(in_bridge_chain(rig));
  // The creation also publishes delay compensation on this channel; only attach or detach commands
  // count here.
  EXPECT_FALSE(any_runtime_command(queued)) << "no bridge, no runtime for the engine thread";

  // Plays 200 more periods, so the tail window lies entirely after the creation.
  rig.play(200);
  const std::vector<float> out = rig.recorded();
  const std::size_t period = 2 * kPeriod;
  ASSERT_GT(out.size(), 200 * period);
  const std::span<const float> all(out);
  // 16 periods from period 4: at 256 values per period, values 1024 to 5119. If recording starts
  // with the first play, these fall within the 22 periods played before the compressor existed.
  const double before = korvanel::testing::rms(all.subspan(4 * period, 16 * period));
  const double after = korvanel::testing::rms(all.last(100 * period));
  EXPECT_GT(before, 0.3);
  // The last 100 periods must come out under half the earlier level.
  EXPECT_LT(after, 0.5 * before) << "the created compressor works on the bridge track";
}

TEST(AraEffectCreation, WithoutAnEngineThreadTheEffectIsCreatedPlain) {
  CreationRig rig(kPeriod);
  // Managed but never started, so the ARA branch finds no transport to use and creates the effect
  // plainly.
  rig.harness.manage(std::make_shared<runtime::Engine>());  // never started
  configure(*rig.ara, kGain);
  start_with_bridge_track(rig);
  EXPECT_EQ(create_comp(rig, korvanel::testing::kvl_gain_plugin_id()), "\"comp\"");
  EXPECT_TRUE(in_bridge_chain(rig));
  const auto payloads = ara_payloads(rig);
  ASSERT_EQ(payloads.size(), 1u);
  // Parsed rather than compared verbatim: only the message prefix is fixed.
  const auto status = daw::json::read_text<protocol::AraBridgeStatus>(payloads[0]);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, protocol::AraBridgeState::degraded);
  EXPECT_EQ(status->reason_code, protocol::AraBridgeReasonCode::runtime_unavailable);
  EXPECT_TRUE(status->message->starts_with("ARA transport actor is unavailable: "))
      << *status->message;
}

TEST(AraEffectCreation, AFailedStateRestoreLeavesNoEffect) {
  CreationRig rig(kPeriod);
  auto engine = rig.harness.manage(std::make_shared<runtime::Engine>());
  korvanel::testing::QueuedEngineCommands queued(*engine);
  configure(*rig.ara, kGain);
  start_with_bridge_track(rig);
  ::setenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR", "set-state-fails", 1);
  const std::string answer =
      create_comp(rig, korvanel::testing::kvl_gain_plugin_id(), R"(,"stateBase64":"AAAA")");
  ::unsetenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR");
  ASSERT_TRUE(answer.starts_with("rejected: audio io error: ")) << answer;
  // The error text after the prefix must reappear inside the binding's model_failed message.
  const std::string text = answer.substr(std::string("rejected: ").size());
  EXPECT_EQ(ara_payloads(rig),
            std::vector<std::string>{daw::json::to_compact(ara::degraded_status(
                "b1", protocol::AraBridgeReasonCode::model_failed,
                "ARA companion VST3 lifecycle failed: " + text))});
  // Neither the bridge chain nor any registry keeps the failed effect.
  EXPECT_FALSE(in_bridge_chain(rig));
  EXPECT_FALSE(rig.registered_anywhere("comp"));
}

TEST(AraEffectCreation, APlanChangedBeforeTheRuntimeCommitIsReportedAndTheEffectStays) {
  CreationRig rig(kPeriod);
  auto engine = rig.harness.manage(std::make_shared<runtime::Engine>());
  korvanel::testing::QueuedEngineCommands queued(*engine);
  auto factory = std::make_shared<BridgeFactory>(rig.host, std::make_shared<CountingSink>());
  // A configuration lands while the bridge is being built.
  factory->before = [&rig] { configure(*rig.ara, kGain, "Renamed"); };
  rig.harness.manage(std::make_shared<ara::AraBridgeHostState>(ara::AraBridgeHostState{factory}));
  configure(*rig.ara, kGain);
  start_with_bridge_track(rig);
  EXPECT_EQ(create_comp(rig, korvanel::testing::kvl_gain_plugin_id()), "\"comp\"");
  EXPECT_EQ(ara_payloads(rig),
            std::vector<std::string>{daw::json::to_compact(ara::degraded_status(
                "b1", protocol::AraBridgeReasonCode::runtime_unavailable,
                "ARA desired plan changed before runtime commit"))});
  // The effect stays on the track as plain, and no runtime command reaches the engine.
  EXPECT_TRUE(in_bridge_chain(rig));
  EXPECT_FALSE(any_runtime_command(queued));
}

// The engine thread takes the bridge's musical context and its activation report makes the
// bridge's start status (active) the binding's.
TEST(AraEffectCreation, ABridgeIsCommittedAttachedAndActivatedByTheEngine) {
  CreationRig rig(kPeriod);
  auto engine = rig.harness.manage(std::make_shared<runtime::Engine>());
  // Statuses the engine records land in rig.ara, which status_of reads below.
  engine->set_ara_status_recorder(std::make_shared<runtime::RegistryAraStatusRecorder>(rig.ara));
  engine->set_midi_input_opener(korvanel::testing::offline_midi_inputs());
  auto ports = std::make_shared<daw::midi::testing::SharedMidiLog>();
  // Backend events are forwarded to the app, so the engine thread's statuses appear among the
  // page's events.
  engine->start({[&rig](runtime::BackendEvent event) {
                   runtime::forward_backend_event(rig.harness.app(), event);
                 },
                 std::nullopt, *rig.audio,
                 [ports] {
                   return std::make_unique<daw::midi::testing::SharedLogMidiOutputBackend>(ports);
                 }});
  auto sink = std::make_shared<CountingSink>();
  rig.harness.manage(std::make_shared<ara::AraBridgeHostState>(
      ara::AraBridgeHostState{std::make_shared<BridgeFactory>(rig.host, sink)}));
  configure(*rig.ara, kGain);
  start_with_bridge_track(rig);
  EXPECT_EQ(create_comp(rig, korvanel::testing::kvl_gain_plugin_id()), "\"comp\"");
  EXPECT_TRUE(in_bridge_chain(rig));

  const std::vector<std::string> expected{
      daw::json::to_compact(ara::connecting_status("b1")),
      daw::json::to_compact(ara::active_status("b1"))};
  // The engine thread publishes asynchronously, so this polls every 2 ms, for at most 5 seconds,
  // until both statuses have arrived.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ara_payloads(rig).size() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(ara_payloads(rig), expected);
  // The bridge's musical context was attached to the sink exactly once.
  EXPECT_EQ(sink->attached.load(), 1);
  EXPECT_EQ(rig.ara->status_of("b1"), ara::active_status("b1"));
  // Stops the engine thread before the rig and the sink are destroyed.
  engine->take_and_stop();
}

}  // namespace
}  // namespace korvanel::interface::plugin_creation
