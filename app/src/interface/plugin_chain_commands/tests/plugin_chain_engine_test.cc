// The chain commands against real plug-ins in the audio thread's chains: three zam-plugins
// effects on an audio track, a return bus, a folder bus and the master, reordered and
// bypassed by id and by slot, with the order the engine holds read back slot by slot through
// the plug-in control worker; and the callback under the real-time guard while reorders and
// bypasses stream in.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chain_engine_fixture.h"
#include "daw/plugin_vst3/bundle_scan.h"
#include "daw/plugin_vst3/module_cache.h"
#include "daw/plugin_vst3/vst3_plugin_instance.h"
#include "korvanel/runtime/audio_runtime.h"

namespace korvanel::interface::plugin_chain_commands::testing {
namespace {

using korvanel::testing::SubmittedCommands;

// Three installed VST3 effects; this is also the order each owner's chain starts in.
const std::vector<std::string> kZam = {"ZamCompX2", "ZamDelay", "ZamEQ2"};

daw::plugin::PluginIdentifier zam(const std::string& name) {
  // Scans the bundle under /usr/lib/vst3 and takes its first class; a missing bundle throws, which
  // ends the test.
  auto classes = daw::vst3::scan_vst3_bundle("/usr/lib/vst3/" + name + ".vst3");
  if (!classes || classes->empty()) throw std::runtime_error(name + " is not installed");
  return (*classes)[0].identifier;
}

std::unique_ptr<daw::vst3::Vst3PluginInstance> create(const std::string& name) {
  auto made = daw::vst3::create_vst3_instance(daw::vst3::ModuleCache::process(), nullptr, zam(name));
  if (!made) throw std::runtime_error(made.error().to_string());
  // Activated at the fixture's rate with a block size of 4096.
  if (!(*made)->activate(kRate, 4096)) throw std::runtime_error("activation failed");
  return std::move(*made);
}

class ZamChains : public ChainEngine {
 protected:
  // The component state of whatever plug-in stands in the owner's effect slot, as the
  // callback lends it to the control worker.
  runtime::StateBytes state_at(std::uint64_t owner, std::uint8_t slot) {
    std::optional<runtime::PendingControlReply<runtime::ComponentStateAnswer>> pending;
    {
      // The runtime slot is locked only while the request is submitted, inside this scope; the
      // lock is released before the loop below plays periods.
      auto runtime_slot = audio_->runtime_slot().lock();
      auto submitted = (**runtime_slot)->plugin_control().get_state(
          runtime::ControlTarget{owner, runtime::ControlTarget::kEffect, slot}, 0);
      EXPECT_TRUE(submitted);
      if (!submitted) return {};
      pending = std::move(*submitted);
    }
    // Polls for up to 2000 periods, waiting 1 ms for the reply after each one, and fails the test
    // if no state arrives.
    for (int turn = 0; turn < 2000; ++turn) {
      play(1);
      auto answer = pending->receiver.receive_for(std::chrono::milliseconds(1));
      // Only a received value carrying a non-empty answer counts as the state.
      if (answer.status == runtime::ReceiveStatus::Value && answer.value && *answer.value) {
        return (*answer.value)->payload;
      }
    }
    ADD_FAILURE() << "no state from slot " << int{slot};
    return {};
  }
  // The plug-in names in the owner's chain as the engine holds it.
  std::vector<std::string> engine_order(std::uint64_t owner) {
    // Identifies each slot's plug-in by comparing its state bytes with the references; a slot that
    // matches none reads "?". This relies on the three references differing, which the test
    // asserts first.
    std::vector<std::string> names;
    for (std::uint8_t slot = 0; slot < kZam.size(); ++slot) {
      const runtime::StateBytes state = state_at(owner, slot);
      std::string name = "?";
      for (const auto& [candidate, reference] : references_) {
        if (reference == state) name = candidate;
      }
      names.push_back(name);
    }
    return names;
  }
  // The map's order of the owner's chain, as plug-in names.
  std::vector<std::string> map_order(std::uint64_t owner) {
    std::vector<std::string> names;
    // names_ maps each instance id back to the plug-in name it was created from.
    for (const std::uint64_t id : chain(PluginChain::effects, owner)) names.push_back(names_[id]);
    return names;
  }

  std::map<std::string, runtime::StateBytes> references_;
  std::map<std::uint64_t, std::string> names_;
};

TEST_F(ZamChains, ReorderAndBypassReachEveryOwnersChain) {
  // References come from fresh instances, so a slot is matched by its default state.
  for (const std::string& name : kZam) references_[name] = create(name)->get_state().value();
  ASSERT_NE(references_["ZamCompX2"], references_["ZamDelay"]);
  ASSERT_NE(references_["ZamDelay"], references_["ZamEQ2"]);
  ASSERT_NE(references_["ZamCompX2"], references_["ZamEQ2"]);
  start_engine();
  struct Owner {
    std::string track;  // as the page names it
    std::uint64_t node;
  };
  // One owner each for an audio track, the first return bus, the first folder bus and the master,
  // with the track ids the page uses.
  std::vector<Owner> owners = {{"t-audio", add_audio_track("t-audio")},
                               {"__return_0__", daw::audio_graph::kFirstReturnBusNodeId},
                               {"__folder_0__", daw::audio_graph::kFirstFolderBusNodeId},
                               {"__master__", daw::audio_graph::kMasterNodeId}};
  for (const Owner& owner : owners) {
    for (const std::string& name : kZam) {
      // Instance ids have the form "<track>/<plug-in>", for example "t-audio/ZamDelay", so each is
      // unique across owners.
      const std::string id = owner.track + "/" + name;
      add_effect(owner.node, id, create(name));
      names_[id_of(id)] = name;
    }
  }
  // A few extra periods so every insert is applied before slots are read.
  play(4);

  for (const Owner& owner : owners) {
    SCOPED_TRACE(owner.track);
    EXPECT_EQ(engine_order(owner.node), kZam);
    const auto ids_of = [&](std::vector<std::string> names) {
      std::string json;
      for (const std::string& name : names) {
        json += (json.empty() ? "\"" : ",\"") + owner.track + "/" + name + "\"";
      }
      return "[" + json + "]";
    };
    // The new order corresponds to the permutation [2,0,1] against the starting chain.
    const std::vector<std::string> turned = {"ZamEQ2", "ZamCompX2", "ZamDelay"};
    // With no chainKind, the call reorders the effect chain.
    auto reordered = harness_.call("plugin_instance_reorder", R"({"trackId":")" + owner.track +
                                                                  R"(","instanceIds":)" +
                                                                  ids_of(turned) + "}");
    ASSERT_EQ(reordered.json(), "null") << reordered.error();
    EXPECT_EQ(map_order(owner.node), turned);
    EXPECT_EQ(engine_order(owner.node), turned);

    // By id: the delay now stands in slot 2; by slot: the owner's slot 0, the equalizer.
    SubmittedCommands submitted(*audio_);
    // Names the owner node in the command text, so the expected strings read "owner" for every
    // owner.
    submitted.text.name(owner.node, "owner");
    for (const bool on : {true, false}) {
      const std::string flag = on ? "true" : "false";
      EXPECT_EQ(harness_.call("plugin_instance_set_bypass", R"({"instanceId":")" + owner.track +
                                                                "/ZamDelay\",\"bypassed\":" + flag +
                                                                "}")
                    .json(),
                "null");
      EXPECT_EQ(harness_.call("plugin_instance_set_bypass", R"({"instanceId":")" + owner.track +
                                                                "\",\"slotIndex\":0,\"bypassed\":" +
                                                                flag + "}")
                    .json(),
                "null");
    }
    // ZamDelay moved to slot 2 with the reorder, so bypassing it by id lands on slot 2, while slot
    // 0 now holds ZamEQ2.
    EXPECT_EQ(submitted.take(),
              (std::vector<std::string>{"bypass effect owner slot 2 on", "bypass effect owner slot 0 on",
                                        "bypass effect owner slot 2 off",
                                        "bypass effect owner slot 0 off"}));
    // Bypassing, by id or by slot, moves no plug-in.
    EXPECT_EQ(engine_order(owner.node), turned);

    // An explicit "insert" kind names the same effect chain as an absent one.
    auto back = harness_.call("plugin_instance_reorder", R"({"trackId":")" + owner.track +
                                                             R"(","chainKind":"insert","instanceIds":)" +
                                                             ids_of(kZam) + "}");
    ASSERT_EQ(back.json(), "null") << back.error();
    EXPECT_EQ(map_order(owner.node), kZam);
    EXPECT_EQ(engine_order(owner.node), kZam);
  }
  // The guard has watched the callback through every insert, reorder and bypass above.
  expect_realtime_safe();
}

// Uses ChainEngine directly, with simple test plug-ins instead of installed ones.
TEST_F(ChainEngine, TheCallbackStaysRealTimeSafeWhileReordersAndBypassesStreamIn) {
  start_engine();
  const std::uint64_t synth =
      add_instrument("synth", "t-synth", std::make_unique<korvanel::testing::GainEffect>(1.0f));
  for (const char* id : {"p", "q", "r"}) {
    add_midi_processor(synth, id, std::make_unique<korvanel::testing::MidiTransposer>(1));
  }
  const std::uint64_t track = add_audio_track("t-audio");
  for (const char* id : {"a", "b", "c", "d"}) {
    add_effect(track, id, std::make_unique<korvanel::testing::GainEffect>(0.5f, 64));
  }
  for (const char* id : {"m1", "m2"}) {
    add_effect(daw::audio_graph::kMasterNodeId, id,
               std::make_unique<korvanel::testing::GainEffect>(1.0f));
  }
  // Effect orders cycle every three rounds and MIDI orders every two; the third effect order
  // restores the starting chain.
  const std::vector<std::string> effect_orders = {R"(["d","c","b","a"])", R"(["b","d","a","c"])",
                                                  R"(["a","b","c","d"])"};
  const std::vector<std::string> midi_orders = {R"(["r","q","p"])", R"(["p","q","r"])"};
  // Each round sends two reorders, four bypasses by id and one by slot (master slot 1), switching
  // on in even rounds and off in odd ones.
  for (int round = 0; round < 60; ++round) {
    const auto call = [&](std::string_view name, const std::string& arguments) {
      auto answer = harness_.call(name, arguments);
      EXPECT_EQ(answer.json(), "null") << name << " " << arguments << ": " << answer.error();
      play(1);  // the callback applies it while the next one is formed
    };
    call("plugin_instance_reorder", R"({"trackId":"t-audio","instanceIds":)" +
                                        effect_orders[round % effect_orders.size()] + "}");
    call("plugin_instance_reorder", R"({"trackId":"t-synth","chainKind":"midiProcessor",)"
                                    R"("instanceIds":)" +
                                        midi_orders[round % midi_orders.size()] + "}");
    const std::string on = round % 2 == 0 ? "true" : "false";
    for (const char* id : {"a", "q", "synth", "m2"}) {
      call("plugin_instance_set_bypass",
           R"({"instanceId":")" + std::string(id) + R"(","bypassed":)" + on + "}");
    }
    call("plugin_instance_set_bypass", R"({"instanceId":"__master__","slotIndex":1,"bypassed":)" +
                                           on + "}");
  }
  // Eight more periods so the callback applies the last commands before the device stops.
  play(8);
  expect_realtime_safe();
}

}  // namespace
}  // namespace korvanel::interface::plugin_chain_commands::testing
