/*
 * Tests `clear_plugin_runtime` against real plugin registries, filled by the fixture with three
 * plugin instances on track t1 and five strip meters. Clearing must forget every instance in the
 * instance, latency, parameter and panic registries and fire the compensation callback once.
 * Meters are pruned only when a kept-track list is passed.
 */
#include "korvanel/engine_config/plugin_runtime_clear.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daw/engine/plugin_slot.h"
#include "daw/plugin_api/param_value_buffer.h"
#include "daw/plugin_api/plugin_identifier.h"

namespace korvanel::engine_config {
namespace {

using daw::mixer::StripMeterKey;

class PluginRuntimeClear : public testing::Test {
 protected:
  // Instance 1 is an instrument on t1, and instances 2 and 3 are an effect and a MIDI processor
  // registered with 1; each id also gets a parameter buffer, a panic entry and a latency of 64.
  PluginRuntimeClear() {
    const daw::plugin::PluginIdentifier plugin = daw::plugin::Vst3PluginIdentifier{"p", "c"};
    instances.register_instrument(1, "t1", plugin, latencies);
    instances.register_effect(2, plugin, 1);
    instances.register_midi_processor(3, plugin, 1);
    for (std::uint64_t id : {1, 2, 3}) {
      params.register_instance(id, "i" + std::to_string(id),
                              std::make_shared<daw::plugin::ParamValueBuffer>(0), {}, nullptr);
      panic.register_instance("i" + std::to_string(id), "t1", "label",
                              daw::engine::make_failure_counter());
      latencies.insert(id, 64);
    }
    // `meter_for` creates each meter, so the readings list all five keys until a clear removes
    // some.
    for (const char* track : {"t1", "t2", "t3"}) (void)meters.meter_for(StripMeterKey::track(track));
    (void)meters.meter_for(StripMeterKey::master());
    (void)meters.meter_for(StripMeterKey::folder(3));
  }
  PluginRuntimeRegistries registries() {
    // The last member is the compensation-clear callback; it only counts calls, and
    // `expect_plugins_forgotten` requires exactly one.
    return {&params, &panic, &latencies, &instances, [this] { ++compensations_cleared; }};
  }
  std::vector<std::string> meter_keys() {
    std::vector<std::string> keys;
    for (const auto& reading : meters.take_readings()) keys.push_back(reading.key);
    return keys;
  }
  void expect_plugins_forgotten() {
    EXPECT_TRUE(instances.owner_chain_snapshot().empty());
    for (std::uint64_t id : {1, 2, 3}) {
      EXPECT_FALSE(instances.entry(id));
      EXPECT_FALSE(latencies.record(id));
    }
    EXPECT_TRUE(params.entries().empty());
    EXPECT_EQ(panic.size(), 0u);
    EXPECT_EQ(compensations_cleared, 1);
  }

  plugin_instances::PluginInstanceMap instances;
  plugin_instances::PluginLatencyRegistry latencies;
  plugin_instances::PluginParamRegistry params;
  panic_monitor::PanicMonitorRegistry panic;
  daw::mixer::MeterRegistry meters;
  int compensations_cleared = 0;
};

// With only t2 kept, the meters of t1 and t3 go, while master and folder 3 survive as fixed
// strips.
TEST_F(PluginRuntimeClear, AProjectResetKeepsOnlyTheNewAudioTracksMetersAndTheFixedStrips) {
  const std::vector<std::string> kept{"t2"};
  clear_plugin_runtime(registries(), KeptTrackMeters{&meters, &kept});
  expect_plugins_forgotten();
  EXPECT_EQ(meter_keys(), (std::vector<std::string>{"folder:3", "master", "track:t2"}));
}

// Without a kept-track argument, no meter is removed: all five keys remain.
TEST_F(PluginRuntimeClear, ARestartKeepsEveryMeter) {
  clear_plugin_runtime(registries());
  expect_plugins_forgotten();
  EXPECT_EQ(meter_keys().size(), 5u);
}

// Default registries hold null pointers and no callback, so nothing is cleared: the three
// parameter entries remain and the counter stays at zero.
TEST_F(PluginRuntimeClear, MissingRegistriesAreSkipped) {
  clear_plugin_runtime(PluginRuntimeRegistries{});
  EXPECT_EQ(params.entries().size(), 3u);
  EXPECT_EQ(compensations_cleared, 0);
}

}  // namespace
}  // namespace korvanel::engine_config
