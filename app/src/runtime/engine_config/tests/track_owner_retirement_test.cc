#include "korvanel/engine_config/track_owner_retirement.h"

#include <gtest/gtest.h>

#include "registries_test_access.h"

namespace korvanel::engine_config {
namespace {

using plugin_instances::PluginInstanceMap;
using protocol::InputTrackKind;

TEST(TrackOwnerRetirement, TrackWithoutPluginsRetiresNothing) {
  PluginInstanceMap registry;
  for (const InputTrackKind kind : {InputTrackKind::audio, InputTrackKind::instrument}) {
    auto set = collect_track_owner_plugin_instances(kind, "track-1", 4242, registry);
    ASSERT_TRUE(set.has_value()) << set.error();
    EXPECT_TRUE(set->instances.empty());
    EXPECT_TRUE(set->planned.empty());
  }
}

TEST(TrackOwnerRetirement, InstrumentTakesMidiProcessorsThenEffectsAndTheCopyMatches) {
  PluginInstanceMap registry;
  plugin_instances::PluginLatencyRegistry latencies;
  const daw::plugin::PluginIdentifier plugin = daw::plugin::Vst3PluginIdentifier{"/p.vst3", "C"};
  registry.register_instrument(5000, "inst", plugin, latencies);
  for (const std::uint64_t id : {7, 3})
    registry.register_midi_processor(id, plugin, 5000);
  for (const std::uint64_t id : {9, 1})
    registry.register_effect(id, plugin, 5000);
  for (const std::uint64_t id : {11, 12, 13})
    registry.register_effect(id, plugin, 4242);

  auto instrument = collect_track_owner_plugin_instances(InputTrackKind::instrument, "inst",
                                                         std::nullopt, registry);
  ASSERT_TRUE(instrument.has_value()) << instrument.error();
  EXPECT_EQ(instrument->instances, (plugin_instances::RuntimeIds{5000, 7, 3, 9, 1}));
  EXPECT_EQ(instrument->planned, instrument->instances);

  auto audio = collect_track_owner_plugin_instances(InputTrackKind::audio, "audio", 4242, registry);
  ASSERT_TRUE(audio.has_value()) << audio.error();
  EXPECT_EQ(audio->instances, (plugin_instances::RuntimeIds{11, 12, 13}));
  EXPECT_EQ(audio->planned, audio->instances);
}

TEST(TrackOwnerRetirement, PoisonedRegistryTextComesBackUnchanged) {
  PluginInstanceMap registry;
  plugin_instances::PluginRegistriesTestAccess::poison(registry,
                                                       plugin_instances::MapLock::effect_chains);
  auto set = collect_track_owner_plugin_instances(InputTrackKind::audio, "a", 1, registry);
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error(), "plugin effect_chains poisoned");
}

}  // namespace
}  // namespace korvanel::engine_config
