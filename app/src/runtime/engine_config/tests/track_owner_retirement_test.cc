/*
 * Checks what `collect_track_owner_plugin_instances` gathers from a `PluginInstanceMap` for one
 * track. An instrument track gets its MIDI processor chain and then its owner effect chain, both
 * keyed by its name. An audio track gets the effect chain keyed by its number. A poisoned registry
 * lock comes back as its poison text, and in every success `planned` equals `instances`.
 */
#include "korvanel/engine_config/track_owner_retirement.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace korvanel::engine_config {
namespace {

using protocol::InputTrackKind;

TEST(TrackOwnerRetirement, TrackWithoutPluginsRetiresNothing) {
  PluginInstanceMap registry;
  // Both kinds on an empty registry: no chain exists under any key, so both lists stay empty.
  for (const InputTrackKind kind : {InputTrackKind::audio, InputTrackKind::instrument}) {
    auto set = collect_track_owner_plugin_instances(kind, "track-1", 4242, registry);
    ASSERT_TRUE(set.has_value()) << set.error();
    EXPECT_TRUE(set->instances.empty());
    EXPECT_TRUE(set->planned.empty());
  }
}

TEST(TrackOwnerRetirement, InstrumentTakesMidiProcessorsThenEffectsAndTheCopyMatches) {
  PluginInstanceMap registry;
  (**registry.midi_processor_chains().lock())["inst"] = {7, 3};
  (**registry.owner_effect_chains().lock())["inst"] = {9, 1};
  (**registry.effect_chains().lock())[4242] = {11, 12, 13};

  // The instrument passes no number, so effect chain 4242 stays out and the result is {7, 3}
  // followed by {9, 1}.
  auto instrument = collect_track_owner_plugin_instances(InputTrackKind::instrument, "inst",
                                                         std::nullopt, registry);
  ASSERT_TRUE(instrument.has_value()) << instrument.error();
  EXPECT_EQ(instrument->instances, (PluginInstanceIds{7, 3, 9, 1}));
  EXPECT_EQ(instrument->planned, instrument->instances);

  // The audio track reads only the number-keyed chain, giving {11, 12, 13}.
  auto audio = collect_track_owner_plugin_instances(InputTrackKind::audio, "audio", 4242, registry);
  ASSERT_TRUE(audio.has_value()) << audio.error();
  EXPECT_EQ(audio->instances, (PluginInstanceIds{11, 12, 13}));
  EXPECT_EQ(audio->planned, audio->instances);
}

TEST(TrackOwnerRetirement, PoisonedRegistryTextComesBackUnchanged) {
  PluginInstanceMap registry;
  try {
    // The throw unwinds while this guard is held, which leaves effect_chains poisoned for the next
    // reader.
    auto chains = registry.effect_chains().lock();
    throw std::runtime_error("fails while holding the lock");
  } catch (const std::runtime_error&) {
  }
  auto set = collect_track_owner_plugin_instances(InputTrackKind::audio, "a", 1, registry);
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error(), "plugin effect_chains poisoned");
}

}  // namespace
}  // namespace korvanel::engine_config
