// The effect branch through the registered command on an engine over the in-memory device:
// the owner each kind of track id gives, what a created effect registers, and the refusals.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "creation_rig.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/runtime_id.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/plugin_instances/plugin_latency_registry.h"
#include "korvanel/plugin_instances/plugin_param_registry.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "submitted_commands.h"

namespace korvanel::interface::plugin_creation {
namespace {

using korvanel::testing::CreationRig;
using korvanel::testing::kvl_gain_plugin_id;

// Same member shape as `create_synth` but with slot "insert", and it ends without a trailing
// comma.
std::string gain_effect_on(const std::string& track_id, const std::string& instance_id) {
  return R"("trackId":")" + track_id + R"(","pluginId":")" + kvl_gain_plugin_id() +
         R"(","slot":"insert","instanceId":")" + instance_id + "\"";
}

TEST(EffectCreation, EachTrackIdGivesItsOwnerAndTheEffectIsRegisteredThere) {
  CreationRig rig;
  rig.start_engine();
  ASSERT_TRUE(rig.create_synth("t-synth", "synth").resolved());
  // Without this registration, "t-audio" would have no owner and would be refused like "nowhere".
  rig.audio->source_registry().register_track("t-audio");
  // An instrument registered under a bus's text does not take that bus's effects.
  rig.instances->register_instrument(daw::runtime_id_from_str("odd"), "__return_2__",
                                     daw::plugin::Vst3PluginIdentifier{"/x.vst3", "0"},
                                     *rig.latencies);
  // Captures the engine commands that follow. Each case expects `take()` to yield exactly the one
  // command its creation sent.
  korvanel::testing::SubmittedCommands submitted(*rig.audio);
  const std::uint64_t synth = daw::runtime_id_from_str("synth");
  const std::uint64_t audio_track = daw::audio_graph::track_input_node_id("t-audio");
  // Gives the two ids the names that appear in the expected "sent" strings.
  submitted.text.name(synth, "synth");
  submitted.text.name(audio_track, "track:t-audio");
  struct Case {
    std::string track;
    std::string id;
    std::uint64_t owner;
    std::string sent;
  };
  // Bus track ids map to node ids by offset: "__return_2__" gives kFirstReturnBusNodeId - 2, and
  // "__folder_+007__" gives kFirstFolderBusNodeId - 7. "fx-return" still goes to the bus even
  // though the "odd" instrument was registered under that text.
  const std::vector<Case> cases = {
      {"t-synth", "fx-synth", synth, "insert effect synth"},
      {"t-synth", "fx-synth-2", synth, "insert effect synth"},
      {"t-audio", "fx-audio", audio_track, "insert effect track:t-audio"},
      {"__master__", "fx-master", daw::audio_graph::kMasterNodeId, "insert effect master"},
      {"__return_2__", "fx-return", daw::audio_graph::kFirstReturnBusNodeId - 2,
       "insert effect return2"},
      {"__folder_+007__", "fx-folder", daw::audio_graph::kFirstFolderBusNodeId - 7,
       "insert effect folder7"},
  };
  for (const Case& c : cases) {
    // Tags any failure with the case's instance id.
    SCOPED_TRACE(c.id);
    const auto answer = rig.create(gain_effect_on(c.track, c.id));
    ASSERT_TRUE(answer.resolved()) << answer.error();
    EXPECT_EQ(answer.json(), "\"" + c.id + "\"");
    EXPECT_EQ(submitted.take(), std::vector<std::string>{c.sent});
    const std::uint64_t id = daw::runtime_id_from_str(c.id);
    const auto entry = rig.instances->entry(id);
    ASSERT_TRUE(entry.has_value());
    const auto* effect = std::get_if<plugin_instances::plugin_entry::Effect>(&*entry);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->owner_key, c.owner);
    ASSERT_TRUE(rig.instances->chain(plugin_instances::PluginChain::effects, c.owner));
    // A new effect is appended to the end of its owner's chain.
    EXPECT_EQ(rig.instances->chain(plugin_instances::PluginChain::effects, c.owner)->back(), id);
    ASSERT_NE(rig.windows->get_entry(id), nullptr);
    EXPECT_EQ(rig.windows->get_entry(id)->owner_track_id, c.track);
    ASSERT_NE(rig.params->entry(id), nullptr);
    // The gain effect reports zero latency, with the flag false.
    EXPECT_EQ(rig.latencies->record(id), (plugin_instances::PluginLatencyRecord{0, false}));
  }
  // Both synth cases landed on the same chain.
  EXPECT_EQ(rig.instances->chain(plugin_instances::PluginChain::effects, synth)->size(), 2u);
  // Runs periods with all six effects in place.
  rig.play(4);
}

TEST(EffectCreation, RefusalsLeaveEngineAndRegistriesAsTheyWere) {
  CreationRig rig;
  rig.start_engine();
  // Creates "taken" first so that the duplicate case meets a real registration.
  ASSERT_TRUE(rig.create(gain_effect_on("__master__", "taken")).resolved());
  korvanel::testing::SubmittedCommands submitted(*rig.audio);
  struct Case {
    std::string members;
    std::string error;
  };
  const std::vector<Case> cases = {
      {gain_effect_on("nowhere", "fx"),
       "cannot insert effect for track nowhere: no instrument or registered audio source owner"},
      {gain_effect_on("__master__", "taken"), "plugin instance id is already registered: taken"},
      {R"("trackId":"__master__","pluginId":"/no/such/Bundle.vst3|4B564C4741494E50524F434553534F52",)"
       R"("slot":"insert","instanceId":"fx")",
       "audio io error: NotFound: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    const auto answer = rig.create(c.members);
    ASSERT_TRUE(answer.rejected());
    EXPECT_EQ(answer.error().substr(0, c.error.size()), c.error);
    // Even the first and third cases, which use the unregistered id "fx", must leave no trace in
    // any registry.
    EXPECT_FALSE(rig.registered_anywhere("fx"));
  }
  // None of the refusals reached the engine.
  EXPECT_TRUE(submitted.take().empty());
}

}  // namespace
}  // namespace korvanel::interface::plugin_creation
