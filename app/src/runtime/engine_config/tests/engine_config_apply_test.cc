/*
 * Tests how engine configurations are applied to an AudioEngineState backed by a fake device world
 * holding a two-channel Speakers and an eight-channel Interface. The fixture can plan a
 * configuration without applying it, to check the transition kind, or apply it through
 * prepare_engine_config with no editor views. The tests then read the runtime, the published
 * routing, the engine epoch and the project generation. They cover first start, publish only,
 * retap, restarts for dead streams, rate changes and wider ports, an absent named device, what
 * restarts carry or clear, a failed restart, and publishing into poisoned locks.
 */
#include <gtest/gtest.h>

#include "daw/audio_graph/mixer_node_ids.h"
#include "engine_config_test_support.h"
#include "korvanel/engine_config/engine_config.h"
#include "korvanel/engine_config/engine_config_plan.h"

namespace korvanel::engine_config {
namespace {

using routing::OutputDeviceState;
using runtime::AudioEngineState;
using runtime::AudioRuntime;
using testing_support::FakeDeviceWorld;
using testing_support::master_config;
using testing_support::out_id;
using testing_support::output_device;
using testing_support::port;
using Kind = EngineConfigTransitionKind;

class EngineConfigApply : public testing::Test {
 protected:
  // The kind the next apply of `config` would take.
  Kind plan_kind(const protocol::EngineConfigInput& config) {
    auto prepared = validate_engine_config(config);
    EXPECT_TRUE(prepared) << prepared.error();
    auto backend = state.open_backend();
    EXPECT_TRUE(backend);
    auto devices = routing::snapshot_devices_for_routing(**backend);
    EXPECT_TRUE(devices) << devices.error();
    // Built from a fresh device snapshot, the same inputs an apply would see, but nothing is
    // applied.
    auto plan = plan_engine_config_transition(state, *prepared, *devices);
    EXPECT_TRUE(plan) << plan.error();
    return plan->kind;
  }
  daw::Result<routing::EngineConfigReply> apply(const protocol::EngineConfigInput& config) {
    return prepare_engine_config(state, config, {}, testing_support::without_editor_views(state));
  }
  void apply_ok(const protocol::EngineConfigInput& config) {
    auto reply = apply(config);
    ASSERT_TRUE(reply) << reply.error();
  }
  AudioRuntime* runtime() {
    auto slot = state.runtime_slot().lock();
    // A poisoned slot reads as no runtime.
    return slot ? (*slot)->get() : nullptr;
  }
  routing::CompiledDeviceRouting published() {
    return *state.compiled_device_routing().lock().value();
  }
  // The page's strip commands for t1 and t2, on an engine whose device plays on, or on one
  // whose device calls back a few times and then dies: those wait in the ring, accepted.
  void set_strips(bool device_gone) {
    world.stop_calling_back_after(device_gone ? 4 : 0);
    apply_ok(master_config());
    // The stream just opened, kept to wait on its callbacks or to fail it.
    const auto device = world.last_output();
    world.stop_calling_back_after(0);
    if (device_gone) {
      ASSERT_TRUE(device->wait_for_callbacks(4));
      // After its four callbacks the stream is failed, so the commands below are accepted while no
      // callback drains them.
      device->raise_error("device lost");
    }
    const auto key = [](const char* text) { return daw::mixer::make_shared_text(text); };
    ASSERT_TRUE(state.send_audio_command(runtime::cmd::SetVolumeByKey{-12.0f, 0, key("t1")}));
    ASSERT_TRUE(state.send_audio_command(runtime::cmd::SetPanByKey{0.25f, 0, key("t1")}));
    ASSERT_TRUE(state.send_audio_command(runtime::cmd::SetMuteByKey{true, key("t2")}));
    // A device that plays on has played them.
    if (!device_gone) {
      // Four further callbacks give the audio thread time to take the commands.
      ASSERT_TRUE(device->wait_for_callbacks(device->callbacks() + 4));
    }
  }
  // A restart whose start fails: the device vanishes between the plan's snapshot and the
  // open, so only the open sees it. No engine runs afterwards; the device is back for the
  // next start. `error` takes what the apply said.
  void fail_a_restart(std::string* error = nullptr) {
    // Interface is present when planned, so the named device makes the plan Restart.
    world.set_devices({output_device("Speakers", 2, true), output_device("Interface", 8)});
    auto prepared = validate_engine_config(master_config(48000, out_id("Interface")));
    ASSERT_TRUE(prepared);
    auto backend = state.open_backend();
    auto devices = routing::snapshot_devices_for_routing(**backend);
    auto plan = plan_engine_config_transition(state, *prepared, *devices);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->kind, Kind::Restart);
    // Removing Interface after planning makes only the open fail.
    world.set_devices({output_device("Speakers", 2, true)});
    auto applied = apply_audio_engine_config(state, *prepared, std::move(*plan), {});
    ASSERT_FALSE(applied);
    if (error) *error = applied.error();
    world.set_devices({output_device("Speakers", 2, true), output_device("Interface", 8)});
    ASSERT_EQ(runtime(), nullptr);
  }
  // What the running mixer plays for t1 and t2, read as the next restart would read it.
  void expect_the_strips_set() {
    ASSERT_NE(runtime(), nullptr);
    // Stopping first lets stopped_strips read the strips a restart would carry.
    runtime()->stop();
    const daw::mixer::CarriedStrips carried = runtime()->stopped_strips();
    const auto record = [&](const char* track) {
      return carried.record_of(daw::audio_graph::track_input_node_id(track));
    };
    const daw::mixer::StripRecord* t1 = record("t1");
    ASSERT_NE(t1, nullptr) << "t1 plays a fresh strip";
    EXPECT_NEAR(t1->strip.volume, daw::mixer::gain_from_db(-12.0f), 1e-5f);
    EXPECT_FLOAT_EQ(t1->strip.pan, 0.25f);
    const daw::mixer::StripRecord* t2 = record("t2");
    ASSERT_NE(t2, nullptr) << "t2 plays a fresh strip";
    EXPECT_TRUE(t2->strip.muted);
  }

  // Declared before state, whose factory it provides, since members initialise in declaration
  // order.
  FakeDeviceWorld world{{output_device("Speakers", 2, true), output_device("Interface", 8)}};
  AudioEngineState state{world.factory()};
};

TEST_F(EngineConfigApply, FirstConfigurationStartsTheEngine) {
  // With no runtime the plan must Restart; the first start sets both epoch and generation to 1 and
  // publishes one master route to main.
  EXPECT_EQ(plan_kind(master_config()), Kind::Restart);
  apply_ok(master_config());
  ASSERT_NE(runtime(), nullptr);
  EXPECT_EQ(runtime()->output_device_text(), out_id("Speakers"));
  EXPECT_EQ(state.engine_epoch(), 1u);
  EXPECT_EQ(state.project_generation()->load(), 1u);
  EXPECT_EQ(published().output_device_state,
            (OutputDeviceState{OutputDeviceState::Kind::resolved, out_id("Speakers")}));
  EXPECT_EQ(runtime()->logical_output_routes(),
            (routing::LogicalOutputRoutes{{routing::MasterOutputSource{}, "main"}}));
  EXPECT_EQ(runtime()->output_route_table().size(), 1u);
  EXPECT_EQ(state.output_routing().entries.size(), 1u);
}

TEST_F(EngineConfigApply, SameConfigurationPublishesOnly) {
  apply_ok(master_config());
  AudioRuntime* before = runtime();
  // Same device, format and routes: the runtime object and the epoch stay as they were.
  EXPECT_EQ(plan_kind(master_config()), Kind::Publish);
  apply_ok(master_config());
  EXPECT_EQ(runtime(), before);
  EXPECT_EQ(state.engine_epoch(), 1u);
}

TEST_F(EngineConfigApply, RouteChangeRetaps) {
  apply_ok(master_config());
  AudioRuntime* before = runtime();
  auto config = master_config();
  config.output_port_descriptors.push_back(port("cue", protocol::MonoPortLayout{}));
  config.logical_output_routing.routes = {protocol::TrackOutputRoute{"t1", "cue"}};
  config.device_routing.outputs["cue"] = protocol::DeviceDefaultOutputRouting{};
  // Adding a cue port and a t1 route changes only the routes, so the runtime is retapped in place;
  // planning the same configuration again finds nothing left to change.
  EXPECT_EQ(plan_kind(config), Kind::Retap);
  apply_ok(config);
  EXPECT_EQ(runtime(), before);
  EXPECT_EQ(state.engine_epoch(), 1u);
  EXPECT_EQ(runtime()->logical_output_routes()->size(), 2u);
  EXPECT_EQ(runtime()->output_route_table().size(), 2u);
  EXPECT_EQ(state.output_routing().ports.size(), 2u);
  EXPECT_EQ(plan_kind(config), Kind::Publish);
}

TEST_F(EngineConfigApply, StreamErrorRestartsUnlessTheDeviceIsGone) {
  apply_ok(master_config());
  const auto lost = world.last_output();
  lost->raise_error("device lost");
  ASSERT_FALSE(runtime()->stream_alive());
  // A dead stream forces Restart even with an unchanged configuration.
  EXPECT_EQ(plan_kind(master_config()), Kind::Restart);

  world.set_devices({output_device("Interface", 8, true)});
  auto named = master_config(48000, out_id("Speakers"));
  // With Speakers gone from the world, naming it yields TargetUnavailable.
  EXPECT_EQ(plan_kind(named), Kind::TargetUnavailable);

  world.set_devices({output_device("Speakers", 2, true), output_device("Interface", 8)});
  const std::size_t opened = world.opens().size();
  apply_ok(master_config());
  // A new runtime on a new stream. (The old runtime is gone, so the new one may sit at its
  // address: the stream held here cannot be reused.)
  EXPECT_EQ(world.opens().size(), opened + 1);
  EXPECT_NE(world.last_output(), lost);
  EXPECT_TRUE(lost->closed());
  EXPECT_TRUE(runtime()->stream_alive());
  // Epoch 2 counts the second start.
  EXPECT_EQ(state.engine_epoch(), 2u);
}

TEST_F(EngineConfigApply, AbsentNamedDeviceKeepsTheEnginePlaying) {
  apply_ok(master_config());
  AudioRuntime* before = runtime();
  auto log = world.last_output();
  auto config = master_config(48000, out_id("Headphones"));
  // Headphones is absent, so the apply keeps the running engine, publishes Headphones as
  // unavailable, and the stream keeps calling back.
  EXPECT_EQ(plan_kind(config), Kind::TargetUnavailable);
  auto reply = apply(config);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(runtime(), before);
  EXPECT_EQ(state.engine_epoch(), 1u);
  EXPECT_EQ(published().output_device_state,
            (OutputDeviceState{OutputDeviceState::Kind::unavailable, out_id("Headphones")}));
  const std::size_t callbacks = log->callbacks();
  EXPECT_TRUE(log->wait_for_callbacks(callbacks + 4));
  EXPECT_TRUE(runtime()->stream_alive());
  // Once the device appears the next configuration restarts onto it.
  world.set_devices({output_device("Speakers", 2, true), output_device("Headphones", 2)});
  // Once present, the named Headphones differs from the running engine's request, so the plan
  // restarts onto it.
  EXPECT_EQ(plan_kind(config), Kind::Restart);
  apply_ok(config);
  EXPECT_EQ(runtime()->output_device_text(), out_id("Headphones"));
  EXPECT_EQ(state.engine_epoch(), 2u);
}

TEST_F(EngineConfigApply, RateChangeRestartsAndRaisesTheEpoch) {
  apply_ok(master_config());
  // A different sample rate breaks the requested-format match and restarts.
  EXPECT_EQ(plan_kind(master_config(44100)), Kind::Restart);
  apply_ok(master_config(44100));
  EXPECT_EQ(state.engine_epoch(), 2u);
  EXPECT_EQ(runtime()->stream_format().sample_rate, 44100u);
  // The requested format keeps two channels, as validation always requests.
  EXPECT_EQ(runtime()->requested_stream_format(),
            (daw::audio_device::AudioStreamFormat{44100, 256, 2}));
  EXPECT_EQ(plan_kind(master_config(44100)), Kind::Publish);
}

TEST_F(EngineConfigApply, WideExplicitPortReopensWithTheChannelsItNeeds) {
  // The engine runs on the interface while it offers 2 channels; then it offers 8.
  world.set_devices({output_device("Speakers", 2, true), output_device("Interface", 2)});
  apply_ok(master_config(48000, out_id("Interface")));
  EXPECT_EQ(runtime()->stream_format().channels, 2);
  world.set_devices({output_device("Speakers", 2, true), output_device("Interface", 8)});

  auto config = master_config(48000, out_id("Interface"));
  // Routing main to pair 2,3 needs four channels: more than the stream's two, while the interface
  // now offers eight, so the plan restarts and the open asks for 4.
  config.device_routing.outputs["main"] =
      protocol::ExplicitOutputRouting{out_id("Interface"), protocol::StereoOutputEndpoint{2, 3}};
  config.audio_output_configurations[out_id("Interface")].enabled_stereo_pairs = {{2, 3}};
  EXPECT_EQ(plan_kind(config), Kind::Restart);
  auto reply = apply(config);
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_FALSE(world.opens().empty());
  EXPECT_EQ(world.opens().back().device_id, out_id("Interface"));
  EXPECT_EQ(world.opens().back().requested.channels, 4);
  EXPECT_TRUE(reply->routing_diagnostics.empty());
  EXPECT_EQ(runtime()->output_route_table().at("main").endpoint,
            (protocol::HardwareOutputEndpoint{protocol::StereoOutputEndpoint{2, 3}}));
  EXPECT_EQ(state.engine_epoch(), 2u);
}

TEST_F(EngineConfigApply, RestartKeepsKnownTracksAndEmptiesTheRest) {
  // clip-a is registered before the first start and clip-b while the engine runs; after the 96 kHz
  // restart both sources are gone but both tracks stay known.
  state.source_registry().insert("clip-a", "t1", 77);
  apply_ok(master_config());
  {
    auto cache = state.input_cache().lock();
    ASSERT_TRUE(cache);
    (*cache)->emplace("x", routing::ResolvedInputPort{});
  }
  state.source_registry().insert("clip-b", "t2", 78);
  apply_ok(master_config(96000));
  auto tables = state.source_registry().snapshot();
  ASSERT_TRUE(tables);
  EXPECT_TRUE(tables->sources.empty());
  EXPECT_EQ(tables->known_tracks.size(), 2u);
  // The restart empties the input cache filled above.
  EXPECT_TRUE(state.input_cache().lock().value()->empty());
  EXPECT_EQ(state.project_generation()->load(), 2u);
}

TEST_F(EngineConfigApply, RestartKeepsThePageMetersAttached) {
  daw::mixer::MeterRegistry meters;
  const daw::mixer::SharedMeterCell master = meters.meter_for(daw::mixer::StripMeterKey::master());
  // The count before the apply; a runtime holding the master meter raises it.
  const long unattached = master.use_count();
  auto prepared = validate_engine_config(master_config());
  ASSERT_TRUE(prepared);
  auto backend = state.open_backend();
  auto devices = routing::snapshot_devices_for_routing(**backend);
  auto plan = plan_engine_config_transition(state, *prepared, *devices);
  ASSERT_TRUE(plan);
  RestartServices services;
  services.meters = &meters;
  ASSERT_TRUE(apply_audio_engine_config(state, *prepared, std::move(*plan), services));
  EXPECT_GT(master.use_count(), unattached);
}

TEST_F(EngineConfigApply, RestartFailureLeavesNoEngine) {
  apply_ok(master_config());
  std::string error;
  ASSERT_NO_FATAL_FAILURE(fail_a_restart(&error));
  // The error carries the restart prefix; the failed start leaves the epoch at 1 while the
  // generation still advances to 2.
  EXPECT_EQ(error.rfind("audio engine restart: ", 0), 0u) << error;
  EXPECT_EQ(state.engine_epoch(), 1u);
  EXPECT_EQ(state.project_generation()->load(), 2u);
}

// A restart carries every strip the page set over to the next runtime: those set while the
// device no longer called back too, and across a restart whose start failed.
TEST_F(EngineConfigApply, TheStripsThePageSetLastThroughRestarts) {
  struct Case {
    const char* name;
    bool device_gone;
    bool failed_restart_first;
  };
  for (const Case& c : {Case{"the device gone, a restart", true, false},
                        Case{"a failed restart, a restart", false, true},
                        Case{"the device gone, a failed restart, a restart", true, true}}) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh state on the same world.
    state = AudioEngineState{world.factory()};
    ASSERT_NO_FATAL_FAILURE(set_strips(c.device_gone));
    if (c.failed_restart_first) {
      ASSERT_NO_FATAL_FAILURE(fail_a_restart());
      // After a failed restart the strips wait to be carried to the next start.
      EXPECT_TRUE(state.carried_strips_waiting());
    }
    apply_ok(master_config(96000));
    // The successful restart consumes them.
    EXPECT_FALSE(state.carried_strips_waiting());
    expect_the_strips_set();
  }
}

TEST_F(EngineConfigApply, PublishStopsAtThePoisonedLock) {
  routing::CompiledDeviceRouting routing;
  routing.diagnostics = {{routing::PortKind::output, "main", routing::PortRouteReason::unmapped}};
  routing.input_routes["mic"] = routing::CompiledInputRoute{};
  // Only the diagnostics lock is poisoned: publishing fails on it, yet the compiled routing and
  // the input port table already hold the new values.
  testing_support::poison(state.routing_diagnostics());
  auto published_result = publish_device_routing(state, routing);
  ASSERT_FALSE(published_result);
  EXPECT_EQ(published_result.error(), "routing diagnostics poisoned");
  EXPECT_EQ(published().diagnostics, routing.diagnostics);
  EXPECT_EQ(state.input_port_table()->lock().value()->size(), 1u);

  // Each other lock, poisoned alone, fails publishing with its own message.
  AudioEngineState other{world.factory()};
  testing_support::poison(other.last_input_per_track());
  EXPECT_EQ(publish_device_routing(other, routing).error(), "last_input_per_track poisoned");
  AudioEngineState third{world.factory()};
  testing_support::poison(*third.input_port_table());
  EXPECT_EQ(publish_device_routing(third, routing).error(), "input port table poisoned");
  AudioEngineState fourth{world.factory()};
  testing_support::poison(fourth.compiled_device_routing());
  EXPECT_EQ(publish_device_routing(fourth, routing).error(), "compiled device routing poisoned");
  // A full prepare on the poisoned compiled routing fails with the same message as publishing.
  EXPECT_EQ(prepare_engine_config(fourth, master_config(), {},
                                  testing_support::without_editor_views(fourth))
                .error(),
            "compiled device routing poisoned");
}

}  // namespace
}  // namespace korvanel::engine_config
