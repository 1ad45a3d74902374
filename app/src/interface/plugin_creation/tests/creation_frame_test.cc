// The creation's frame through the registered command: instance ids, slot kinds, the
// duplicate rules and the error table, each failure leaving nothing registered anywhere.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <string>

#include "creation_rig.h"
#include "daw/core/runtime_id.h"
#include "daw/plugin_api/plugin_identifier.h"
#include "korvanel/ara/binding_validation.h"
#include "korvanel/ara/bridge_registry.h"
#include "korvanel/panic_monitor/panic_monitor_registry.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/plugin_instances/plugin_latency_registry.h"

namespace korvanel::interface::plugin_creation {
namespace {

using korvanel::testing::CreationRig;
using korvanel::testing::kvl_synth_plugin_id;

// A lowercase UUID with version digit 4 and variant digit 8, 9, a or b.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

std::string json_string(const std::string& text) {
  return "\"" + text + "\"";
}

TEST(CreationFrame, InstanceIdsAreGeneratedForAbsentNullAndBlankAndUsedAsPassedOtherwise) {
  CreationRig rig;
  rig.start_engine();
  const std::string plugin =
      R"("trackId":"t1","pluginId":")" + kvl_synth_plugin_id() + R"(","slot":"instrument")";
  for (const std::string& instance :
       {std::string(), std::string(R"(,"instanceId":null)"), std::string(R"(,"instanceId":"")"),
        std::string(R"(,"instanceId":"   ")")}) {
    SCOPED_TRACE(instance);
    const auto answer = rig.create(plugin + instance);
    ASSERT_TRUE(answer.resolved()) << answer.error();
    // The prefix is the opening quote, the plug-in id and "#": kvl_synth_plugin_id().size() + 2
    // characters.
    const std::string prefix =
        json_string(kvl_synth_plugin_id() + "#").substr(0, kvl_synth_plugin_id().size() + 2);
    ASSERT_EQ(answer.json().substr(0, prefix.size()), prefix);
    const std::string uuid = answer.json().substr(prefix.size(), 36);
    EXPECT_TRUE(std::regex_match(uuid, kUuid)) << uuid;
    // The 36 UUID characters plus the closing quote, so nothing follows the UUID.
    EXPECT_EQ(answer.json().size(), prefix.size() + 37);
    // The surrounding quotes are stripped to get the generated instance id.
    EXPECT_TRUE(rig.registered_anywhere(answer.json().substr(1, answer.json().size() - 2)));
  }
  // Only an absent, null or blank id is generated; a padded non-blank id is used exactly as
  // passed, untrimmed.
  const auto padded = rig.create(plugin + R"(,"instanceId":"  lead ")");
  ASSERT_TRUE(padded.resolved()) << padded.error();
  EXPECT_EQ(padded.json(), R"("  lead ")");
  EXPECT_TRUE(rig.registered_anywhere("  lead "));
  EXPECT_FALSE(rig.registered_anywhere("lead"));
}

TEST(CreationFrame, CreatingAgainReplacesTheInstrumentAndForgetsItsChains) {
  CreationRig rig;
  rig.start_engine();
  ASSERT_TRUE(rig.create_synth("t1", "lead").resolved());
  const std::uint64_t lead = daw::runtime_id_from_str("lead");
  const auto first_window = rig.windows->get_entry(lead);
  // Members the chain operations would have filed under the instrument.
  const daw::plugin::PluginIdentifier gain =
      daw::plugin::Vst3PluginIdentifier{korvanel::testing::test_bundle_path("KvlGainEffect"), "x"};
  // Files an effect and a midi processor, plus their latencies and an editor entry, under "lead"
  // so the second creation has something to forget.
  rig.instances->register_effect(daw::runtime_id_from_str("fx"), gain, lead);
  rig.instances->register_midi_processor(daw::runtime_id_from_str("arp"), gain, lead);
  rig.latencies->insert(daw::runtime_id_from_str("fx"), 64);
  rig.latencies->insert(daw::runtime_id_from_str("arp"), 0);
  rig.windows->register_instance(daw::runtime_id_from_str("fx"), "fx", "t1", nullptr);

  // Creating under the same id answers that id and replaces the instrument instead of refusing it.
  const auto again = rig.create_synth("t1", "lead");
  ASSERT_TRUE(again.resolved()) << again.error();
  EXPECT_EQ(again.json(), R"("lead")");
  EXPECT_EQ(*rig.instances->chain(plugin_instances::PluginChain::effects, lead),
            plugin_instances::RuntimeIds{});
  EXPECT_EQ(*rig.instances->chain(plugin_instances::PluginChain::midi_processors, lead),
            plugin_instances::RuntimeIds{});
  EXPECT_FALSE(rig.registered_anywhere("fx"));
  EXPECT_FALSE(rig.registered_anywhere("arp"));
  EXPECT_TRUE(rig.registered_anywhere("lead"));
  ASSERT_NE(rig.windows->get_entry(lead), nullptr);
  EXPECT_NE(rig.windows->get_entry(lead), first_window);  // the old editor entry went
  // The replaced instrument's crash monitor entry is replaced, not added to, leaving one.
  EXPECT_EQ(rig.panic->size(), 1u);
}

TEST(CreationFrame, RefusalsAnswerTheirTextAndLeaveNothingRegistered) {
  CreationRig rig;
  rig.start_engine();
  // An instrument under the id of an effect in some chain.
  const daw::plugin::PluginIdentifier gain =
      daw::plugin::Vst3PluginIdentifier{korvanel::testing::test_bundle_path("KvlGainEffect"), "x"};
  // "in-chain" is owned by runtime id 77, an instrument the rig never created, so only the id's
  // ownership matters here.
  rig.instances->register_effect(daw::runtime_id_from_str("in-chain"), gain, 77);
  const std::string synth = kvl_synth_plugin_id();
  const std::string missing = korvanel::testing::test_bundle_path("KvlNowhere") + "|" +
                              std::string(korvanel::testing::kKvlSynthClassId);
  const std::string bad_class =
      korvanel::testing::test_bundle_path("KvlSynth") + "|00112233445566778899AABBCCDDEEFF";
  struct Case {
    std::string name;
    std::string members;
    std::string behaviour;  // of our test bundles
    // A trailing "*" turns the check into a prefix match; the loop compares all text before it.
    std::string text;       // exact, or the beginning when it ends in "*"
  };
  const std::vector<Case> cases = {
      {"bus track",
       R"("trackId":"__master__","pluginId":")" + synth +
           R"(","slot":"instrument","instanceId":"x")",
       "", "cannot add instrument to bus track __master__: bus has effects chain only"},
      {"return bus +3",
       R"("trackId":"__return_+3__","pluginId":")" + synth +
           R"(","slot":"instrument","instanceId":"x")",
       "", "cannot add instrument to bus track __return_+3__: bus has effects chain only"},
      {"unknown slot kind",
       R"("trackId":"t","pluginId":")" + synth + R"(","slot":"Insert","instanceId":"x")", "",
       "unknown slot kind: Insert"},
      {"state not base64",
       R"("trackId":"t","pluginId":")" + synth +
           R"(","slot":"instrument","instanceId":"x","stateBase64":"###")",
       "", "invalid plugin state_base64: invalid symbol 35, offset 0"},
      {"controller state not base64",
       R"("trackId":"t","pluginId":")" + synth +
           R"(","slot":"instrument","instanceId":"x","controllerStateBase64":"QQ")",
       "", "invalid plugin controller_state_base64: invalid padding"},
      {"chain member as instrument",
       R"("trackId":"t","pluginId":")" + synth + R"(","slot":"instrument","instanceId":"in-chain")",
       "", "plugin instance id is already owned by a chain slot: in-chain"},
      {"effect id registered",
       R"("trackId":"t","pluginId":")" + synth + R"(","slot":"insert","instanceId":"in-chain")", "",
       "plugin instance id is already registered: in-chain"},
      {"missing bundle",
       R"("trackId":"t","pluginId":")" + missing + R"(","slot":"instrument","instanceId":"x")", "",
       "audio io error: NotFound: audio io error: VST3 bundle not found: " +
           korvanel::testing::test_bundle_path("KvlNowhere")},
      {"bad class id",
       R"("trackId":"t","pluginId":")" + bad_class + R"(","slot":"instrument","instanceId":"x")",
       "",
       "audio io error: ClassIdMismatch: audio io error: VST3 createInstance failed for class_id "
       "00112233445566778899AABBCCDDEEFF (tresult=-1)"},
      {"factory refusal",
       R"("trackId":"t","pluginId":")" + synth + R"(","slot":"instrument","instanceId":"x")",
       "initialize-fails",
       "audio io error: InstantiateFailed: audio io error: VST3 IComponent::initialize failed "
       "(tresult=1)"},
      {"activation refusal",
       R"("trackId":"t","pluginId":")" + synth + R"(","slot":"instrument","instanceId":"x")",
       "set-active-fails", "audio io error: ActivateFailed: *"},
      {"state refusal",
       R"("trackId":"t","pluginId":")" + synth +
           R"(","slot":"instrument","instanceId":"x","stateBase64":"AAAA")",
       "set-state-fails", "audio io error: *"},
  };
  // The behaviour variable is set only for cases that name one and cleared right after the call,
  // so it affects that case alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.behaviour.empty()) setenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR", c.behaviour.c_str(), 1);
    const auto answer = rig.create(c.members);
    unsetenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR");
    ASSERT_TRUE(answer.rejected());
    if (c.text.back() == '*') {
      EXPECT_EQ(answer.error().substr(0, c.text.size() - 1), c.text.substr(0, c.text.size() - 1));
    } else {
      EXPECT_EQ(answer.error(), c.text);
    }
    EXPECT_FALSE(rig.registered_anywhere("x"));
  }
  // No refusal, including those after loading, leaves a crash monitor entry.
  EXPECT_EQ(rig.panic->size(), 0u);
}

TEST(CreationFrame, WithoutARunningEngineEveryCreationIsRefusedBeforeLoading) {
  CreationRig rig;
  // Even the unknown slot kind "Insert" gets the engine error, so the engine check comes before
  // the slot kind is read.
  for (const std::string slot : {"instrument", "insert", "midiProcessor", "Insert"}) {
    const auto answer = rig.create(R"("trackId":"t","pluginId":")" + kvl_synth_plugin_id() +
                                   R"(","slot":")" + slot + R"(","instanceId":"x")");
    EXPECT_EQ(answer.error(), "audio engine not started") << slot;
  }
  EXPECT_FALSE(rig.registered_anywhere("x"));
}

}  // namespace
}  // namespace korvanel::interface::plugin_creation

namespace korvanel::interface::plugin_creation {
namespace {

// An ARA binding that wants the id as its bridge effect, while the page creates an instrument
// under it: the binding is reported degraded, and the creation goes on as a plain one.
TEST(CreationFrame, AnAraBindingThatWantsAnotherCreationIsDegradedAndTheCreationGoesOn) {
  CreationRig rig;
  rig.start_engine();
  ara::AraBridgePlanEntry plan;
  plan.binding_id = "b1";
  plan.effect_instance_id = "x";
  plan.plugin_identifier =
      daw::plugin::Vst3PluginIdentifier{korvanel::testing::test_bundle_path("KvlSynth"),
                                        std::string(korvanel::testing::kKvlSynthClassId)};
  plan.instrument_track_id = "t-inst";
  plan.bridge_audio_track_id = "t-bridge";
  plan.effect_runtime_id = daw::runtime_id_from_str("x");
  (void)rig.ara->configure({ara::AraBindingOutcome{ara::connecting_status("b1"), plan}});

  // The page instead creates an instrument with id "x" on that same track, which the plan does not
  // describe.
  const auto created = rig.create_synth("t-bridge", "x");
  ASSERT_TRUE(created.resolved()) << created.error();
  EXPECT_TRUE(rig.registered_anywhere("x"));
  const auto status = rig.ara->status_of("b1");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->state, protocol::AraBridgeState::degraded);
  EXPECT_EQ(status->reason_code, protocol::AraBridgeReasonCode::invalid_binding);
  EXPECT_TRUE(status->recoverable);
  // Only ARA bridge statuses are kept; exactly one, the degraded invalidBinding status, is
  // expected among the app's events.
  std::vector<std::string> payloads;
  for (const auto& event : rig.harness.app().events()) {
    if (event.name == "ara:bridge-status") payloads.push_back(event.payload);
  }
  EXPECT_EQ(payloads, (std::vector<std::string>{
                          R"({"bindingId":"b1","state":"degraded","reasonCode":"invalidBinding",)"
                          R"("message":"ARA desired effect does not match the generic plugin )"
                          R"(reconcile request","recoverable":true})"}));
}

}  // namespace
}  // namespace korvanel::interface::plugin_creation
