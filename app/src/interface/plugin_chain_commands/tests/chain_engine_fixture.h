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
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/runtime_id.h"
#include "daw/engine/plugin_instrument_node.h"
#include "guarded_stepped_device.h"
#include "korvanel/interface/plugin_chain_commands/plugin_chain_commands.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/plugin_chain_kinds.h"
#include "queued_engine_commands.h"
#include "runtime_test_support.h"
#include "submitted_commands.h"
#include "test_plugins.h"

namespace korvanel::interface::plugin_chain_commands::testing {

using namespace std::chrono_literals;
using plugin_instances::RuntimeIds;

inline constexpr std::uint32_t kRate = 48000;
inline constexpr std::uint32_t kPeriod = 128;

inline daw::plugin::PluginIdentifier fake_identifier(const std::string& name) {
  return daw::plugin::Vst3PluginIdentifier{"/fake/" + name + ".vst3",
                                           "00000000000000000000000000000000"};
}

inline std::uint64_t id_of(const std::string& text) { return daw::runtime_id_from_str(text); }

class ChainEngine : public ::testing::Test {
 protected:
  ChainEngine() {
    audio_ = harness_.manage(std::make_shared<runtime::AudioEngineState>(
        device_.factory()));
    instances_ = harness_.manage(std::make_shared<PluginInstanceMap>());
    latencies_ = harness_.manage(std::make_shared<PluginLatencyRegistry>());
    panic_ = harness_.manage(std::make_shared<PanicMonitorRegistry>());
    engine_ = harness_.manage(std::make_shared<runtime::Engine>());
    queued_ = std::make_unique<korvanel::testing::QueuedEngineCommands>(*engine_);
  }
  ~ChainEngine() override { stop_engine(); }

  void start_engine() {
    ASSERT_TRUE(audio_->start());
    play(2);
  }
  void stop_engine() {
    device_.open();
    if (auto slot = audio_->runtime_slot().lock()) (*slot)->reset();
  }
  // Stops the device; the callback must have stayed real-time safe all along.
  void expect_realtime_safe() {
    stop_engine();
    EXPECT_EQ(device_.violations(), 0u) << device_.report();
  }
  // Runs `periods` more device periods and waits until they have run.
  void play(std::uint32_t periods) { device_.play(periods); }

  void send(runtime::AudioCommand command) {
    ASSERT_TRUE(audio_->send_audio_command(std::move(command)));
    play(1);
  }

  // An audio track's input node with a silent source, known to the source registry.
  std::uint64_t add_audio_track(const std::string& track) {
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
    const auto count = instances_->chain(PluginChain::midi_processors, owner);
    const auto slot = static_cast<std::uint8_t>(count ? count->size() : 0);
    send(runtime::insert_plugin(runtime::InsertChainKind::kMidiProcessor, slot, owner,
                                daw::engine::EffectSlotParts::make(std::move(processor))));
    instances_->register_midi_processor(id_of(id), fake_identifier(id), owner);
    latencies_->insert(id_of(id), latency);
  }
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

  korvanel::testing::GuardedSteppedDevice device_{kRate, kPeriod};
  korvanel::testing::CommandHarness harness_;
  std::shared_ptr<runtime::AudioEngineState> audio_;
  std::shared_ptr<PluginInstanceMap> instances_;
  std::shared_ptr<PluginLatencyRegistry> latencies_;
  std::shared_ptr<PanicMonitorRegistry> panic_;
  std::shared_ptr<runtime::Engine> engine_;
  std::unique_ptr<korvanel::testing::QueuedEngineCommands> queued_;
};

}  // namespace korvanel::interface::plugin_chain_commands::testing
