/*
 * ChainEngine owns a fake output device, the audio engine state and the registries, all handed to
 * the command harness, so harness calls and the helpers work on the same objects. The device
 * advances only when play releases periods through the shared step gate. Each send is therefore
 * followed by exactly one released period, in which the callback applies the command. A realtime
 * guard is created when the device thread starts, and its allocation, deallocation and lock counts
 * are summed when the thread ends; expect_realtime_safe checks that sum. Call start_engine before
 * any add_ helper, because send asserts that the command is accepted.
 */
#pragma once

// A running engine on the in-memory device, stepped period by period, with the registries
// the chain commands work on, and helpers that put plug-ins into the audio thread's chains
// and the instance map the way creation leaves them.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "command_harness.h"
#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/runtime_id.h"
#include "daw/engine/plugin_instrument_node.h"
#include "fake_backend_factory.h"
#include "korvanel/interface/plugin_chain_commands/plugin_chain_commands.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/plugin_chain_kinds.h"
#include "queued_engine_commands.h"
#include "realtime_guard.h"
#include "runtime_test_support.h"
#include "submitted_commands.h"
#include "test_plugins.h"

namespace korvanel::interface::plugin_chain_commands::testing {

using namespace std::chrono_literals;
using daw::audio_device::FakeDeviceSteps;
using plugin_instances::RuntimeIds;

inline constexpr std::uint32_t kRate = 48000;
inline constexpr std::uint32_t kPeriod = 128;

// Only the bundle path varies with the name; the class id is the same for every fake plug-in.
inline daw::plugin::PluginIdentifier fake_identifier(const std::string& name) {
  return daw::plugin::Vst3PluginIdentifier{"/fake/" + name + ".vst3",
                                           "00000000000000000000000000000000"};
}

// Instance ids and node ids use one conversion, so "synth" names both the instrument's node and
// its instance.
inline std::uint64_t id_of(const std::string& text) { return daw::runtime_id_from_str(text); }

class ChainEngine : public ::testing::Test {
 protected:
  ChainEngine() {
    daw::audio_device::FakeDeviceOptions options;
    options.devices = {daw::audio_device::FakeDevice{
        "Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {kRate}, true}};
    options.periods = {kPeriod};
    // The hook makes every device period wait on steps_, so the callback runs only as far as play
    // releases it.
    options.before_period = FakeDeviceSteps::hook(steps_);
    // Recording room for two channels over 4000 periods of kPeriod frames.
    options.record_samples = std::size_t{kPeriod} * 2 * 4000;
    // The guard is created on the device thread when it starts and dropped when it ends.
    options.on_thread_start = [this] {
      guard_ = std::make_unique<korvanel::testing::RealtimeGuard>();
    };
    options.on_thread_end = [this] {
      // The three counts are summed into one number, which expect_realtime_safe compares with zero
      // after stop_engine.
      violations_ = guard_->allocations() + guard_->deallocations() + guard_->locks();
      report_ = guard_->report();
      guard_.reset();
    };
    backend_ = std::make_shared<daw::audio_device::FakeAudioBackend>(options);
    audio_ = harness_.manage(std::make_shared<runtime::AudioEngineState>(
        korvanel::testing::fake_backend_factory(*backend_)));
    instances_ = harness_.manage(std::make_shared<PluginInstanceMap>());
    latencies_ = harness_.manage(std::make_shared<PluginLatencyRegistry>());
    panic_ = harness_.manage(std::make_shared<PanicMonitorRegistry>());
    engine_ = harness_.manage(std::make_shared<runtime::Engine>());
    queued_ = std::make_unique<korvanel::testing::QueuedEngineCommands>(*engine_);
  }
  // Stopping in the destructor ends the device thread even when a test never calls
  // expect_realtime_safe.
  ~ChainEngine() override { stop_engine(); }

  void start_engine() {
    ASSERT_TRUE(audio_->start());
    play(2);
  }
  void stop_engine() {
    // The step gate is opened before the runtime is reset, so periods are no longer held back by
    // release counts.
    steps_->open();
    // Resetting the slot's contents stops the runtime; a later call finds the slot empty and does
    // nothing.
    if (auto slot = audio_->runtime_slot().lock()) (*slot)->reset();
  }
  // Stops the device; the callback must have stayed real-time safe all along.
  void expect_realtime_safe() {
    stop_engine();
    EXPECT_EQ(violations_, 0u) << report_;
  }
  // Runs `periods` more device periods and waits until they have run.
  void play(std::uint32_t periods) {
    // Before the engine starts there is no stream, so play does nothing.
    if (!backend_->last_stream()) return;
    // The count release returns is what wait_for_callbacks waits for before play returns.
    const std::uint32_t total = steps_->release(periods);
    ASSERT_TRUE(backend_->last_stream()->wait_for_callbacks(total));
  }

  void send(runtime::AudioCommand command) {
    ASSERT_TRUE(audio_->send_audio_command(std::move(command)));
    play(1);
  }

  // An audio track's input node with a silent source, known to the source registry.
  std::uint64_t add_audio_track(const std::string& track) {
    // The node id is derived from the track name, and registering the track lets
    // effect_chain_owner resolve the track id to this node.
    const std::uint64_t node = daw::audio_graph::track_input_node_id(track);
    audio_->source_registry().register_track(track);
    send(runtime::cmd::InsertSource{node, std::make_unique<runtime::testing::ConstantSource>(0.0f),
                                    daw::mixer::NodeParts::complete()});
    return node;
  }
  // An instrument node for `track`, registered as instance `id`.
  std::uint64_t add_instrument(const std::string& id, const std::string& track,
                               std::unique_ptr<daw::plugin::PluginInstance> instrument,
                               std::uint32_t latency = 0) {
    const std::uint64_t node = id_of(id);
    send(runtime::cmd::InsertInstrumentNode{
        node, std::make_unique<daw::engine::PluginInstrumentNode>(std::move(instrument), 4096, id),
        daw::mixer::make_shared_text(track), daw::mixer::NodeParts::complete(), {}});
    // The map registration and the latency record follow the audio-thread insert, which is the
    // state creation leaves behind.
    instances_->register_instrument(node, track, fake_identifier(id), *latencies_);
    latencies_->insert(node, latency);
    return node;
  }
  void add_effect(std::uint64_t owner, const std::string& id,
                  std::unique_ptr<daw::plugin::PluginInstance> effect, std::uint32_t latency = 0) {
    send(runtime::insert_plugin(runtime::InsertChainKind::kEffect, 0, owner,
                                daw::engine::EffectSlotParts::make(std::move(effect))));
    instances_->register_effect(id_of(id), fake_identifier(id), owner);
    latencies_->insert(id_of(id), latency);
  }
  void add_midi_processor(std::uint64_t owner, const std::string& id,
                          std::unique_ptr<daw::plugin::PluginInstance> processor,
                          std::uint32_t latency = 0) {
    // A processor is appended at the slot equal to the map's chain length before registration; an
    // owner with no chain yet counts as length 0.
    const auto count = instances_->chain(PluginChain::midi_processors, owner);
    const auto slot = static_cast<std::uint8_t>(count ? count->size() : 0);
    send(runtime::insert_plugin(runtime::InsertChainKind::kMidiProcessor, slot, owner,
                                daw::engine::EffectSlotParts::make(std::move(processor))));
    instances_->register_midi_processor(id_of(id), fake_identifier(id), owner);
    latencies_->insert(id_of(id), latency);
  }
  // Fails the test when the map has no such chain, and returns an empty list then.
  RuntimeIds chain(PluginChain which, std::uint64_t owner) {
    auto ids = instances_->chain(which, owner);
    EXPECT_TRUE(ids);
    return ids ? *ids : RuntimeIds{};
  }
  static RuntimeIds ids(std::initializer_list<const char*> texts) {
    RuntimeIds out;
    for (const char* text : texts) out.push_back(id_of(text));
    return out;
  }

  korvanel::testing::CommandHarness harness_;
  // steps_ is initialised at its declaration, so it already exists when the constructor body hands
  // it to the device hook.
  std::shared_ptr<FakeDeviceSteps> steps_ = std::make_shared<FakeDeviceSteps>();
  std::shared_ptr<daw::audio_device::FakeAudioBackend> backend_;
  std::shared_ptr<runtime::AudioEngineState> audio_;
  std::shared_ptr<PluginInstanceMap> instances_;
  std::shared_ptr<PluginLatencyRegistry> latencies_;
  std::shared_ptr<PanicMonitorRegistry> panic_;
  std::shared_ptr<runtime::Engine> engine_;
  std::unique_ptr<korvanel::testing::QueuedEngineCommands> queued_;
  std::unique_ptr<korvanel::testing::RealtimeGuard> guard_;
  std::size_t violations_ = 0;
  std::string report_;
};

}  // namespace korvanel::interface::plugin_chain_commands::testing
