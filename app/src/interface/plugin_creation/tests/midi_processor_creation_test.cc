// The MIDI processor branch through the registered command on an engine over the in-memory
// device: slots restored in order with a placeholder for a missing plug-in, the refusals
// (each before any plug-in is loaded where the rule allows), and the registrations.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "creation_rig.h"
#include "daw/core/runtime_id.h"
#include "korvanel/panic_monitor/panic_monitor_registry.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/plugin_instances/plugin_latency_registry.h"
#include "korvanel/plugin_instances/plugin_param_registry.h"
#include "submitted_commands.h"

namespace korvanel::interface::plugin_creation {
namespace {

using korvanel::testing::CreationRig;
using korvanel::testing::kvl_gain_plugin_id;

// A plug-in id whose bundle path does not exist: with an instance id the creation holds its slot
// with a placeholder, and without one it fails as NotFound, as the cases below show.
const std::string kMissing = "/no/such/Missing.vst3|4B564C4741494E50524F434553534F52";

// Builds the members of a MIDI processor request on t-keys. `more` is appended as it stands, so
// when it is not empty it must begin with a comma, e.g. R"(,"instanceId":"x")".
std::string processor(const std::string& plugin_id, const std::string& more) {
  return R"("trackId":"t-keys","pluginId":")" + plugin_id + R"(","slot":"midiProcessor")" + more;
}

class MidiProcessorCreation : public ::testing::Test {
 protected:
  // A MIDI processor needs an instrument owner, so every test starts with an engine and the
  // instrument "keys" on t-keys. Naming keys_ makes submitted commands read "keys", and take()
  // drops the instrument's own submissions so each test sees only its own.
  MidiProcessorCreation() {
    rig_.start_engine();
    EXPECT_TRUE(rig_.create_synth("t-keys", "keys").resolved());
    submitted_.text.name(keys_, "keys");
    submitted_.take();
  }
  // The instrument's MIDI processor chain in order. A chain that is absent reads as empty.
  plugin_instances::RuntimeIds chain() {
    auto ids = rig_.instances->chain(plugin_instances::PluginChain::midi_processors, keys_);
    return ids ? *ids : plugin_instances::RuntimeIds{};
  }

  CreationRig rig_;
  const std::uint64_t keys_ = daw::runtime_id_from_str("keys");
  // Declared after rig_ because it is built from *rig_.audio, and members are constructed in
  // declaration order.
  korvanel::testing::SubmittedCommands submitted_{*rig_.audio};
};

TEST_F(MidiProcessorCreation, AMissingPluginRestoredUnderItsIdKeepsItsSlotEmpty) {
  struct Case {
    std::string plugin_id;
    std::string id;
    int index;
    std::string sent;
  };
  // Indices 0, 1 and 2 are given in order. The missing plug-in at 1 submits a reserve instead of
  // an insert, which keeps mp-2 at index 2.
  const std::vector<Case> cases = {{kvl_gain_plugin_id(), "mp-0", 0, "insert midi keys slot 0"},
                                   {kMissing, "mp-1", 1, "reserve midi keys slot 1"},
                                   {kvl_gain_plugin_id(), "mp-2", 2, "insert midi keys slot 2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto answer = rig_.create(processor(
        c.plugin_id, R"(,"index":)" + std::to_string(c.index) + R"(,"instanceId":")" + c.id + "\""));
    ASSERT_TRUE(answer.resolved()) << answer.error();
    EXPECT_EQ(answer.json(), "\"" + c.id + "\"");
    EXPECT_EQ(submitted_.take(), std::vector<std::string>{c.sent});
  }
  // The runtime id is derived from the instance id text, so the test can find the placeholder
  // without any answer from the engine.
  const std::uint64_t placeholder = daw::runtime_id_from_str("mp-1");
  EXPECT_EQ(chain(), (plugin_instances::RuntimeIds{daw::runtime_id_from_str("mp-0"), placeholder,
                                                   daw::runtime_id_from_str("mp-2")}));
  // The placeholder is in the map and nowhere else.
  const auto entry = rig_.instances->entry(placeholder);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(std::get<plugin_instances::plugin_entry::MidiProcessor>(*entry).owner_key, keys_);
  EXPECT_EQ(rig_.windows->get_entry(placeholder), nullptr);
  EXPECT_EQ(rig_.params->entry(placeholder), nullptr);
  EXPECT_FALSE(rig_.latencies->record(placeholder).has_value());
  // The live ones are registered everywhere but the panic monitor.
  const std::uint64_t live = daw::runtime_id_from_str("mp-2");
  EXPECT_NE(rig_.windows->get_entry(live), nullptr);
  EXPECT_NE(rig_.params->entry(live), nullptr);
  EXPECT_TRUE(rig_.latencies->record(live).has_value());
  // One entry after three processors: only the instrument is in the panic monitor.
  EXPECT_EQ(rig_.panic->snapshot()->size(), 1u);  // the instrument's
  // Runs the engine for four periods over the chain with the empty slot in it.
  rig_.play(4);
}

TEST_F(MidiProcessorCreation, RefusalsNameTheirCauseAndLeaveEverythingAsItWas) {
  // Two processors make the next expected index 2, so the mismatch cases below test a requested
  // index both above it (3) and below it (1).
  ASSERT_TRUE(rig_.create(processor(kvl_gain_plugin_id(), R"(,"instanceId":"first")")).resolved());
  ASSERT_TRUE(rig_.create(processor(kvl_gain_plugin_id(), R"(,"instanceId":"second")")).resolved());
  submitted_.take();
  struct Case {
    std::string members;
    std::string error;  // the whole text, or its start when it ends in ": "
  };
  const std::vector<Case> cases = {
      {R"("trackId":"__master__","pluginId":")" + kvl_gain_plugin_id() +
           R"(","slot":"midiProcessor","instanceId":"x")",
       "cannot add MIDI processor to bus track __master__: an instrument owner is required"},
      {R"("trackId":"t-none","pluginId":")" + kvl_gain_plugin_id() +
           R"(","slot":"midiProcessor","instanceId":"x")",
       "cannot add MIDI processor for track t-none: no instrument is registered"},
      {processor(kvl_gain_plugin_id(), R"(,"index":3,"instanceId":"x")"),
       "MIDI processor restore index mismatch: expected=2 requested=3"},
      {processor(kvl_gain_plugin_id(), R"(,"index":1,"instanceId":"x")"),
       "MIDI processor restore index mismatch: expected=2 requested=1"},
      // Without an instance id a missing plug-in is an error, not a placeholder.
      {processor(kMissing, ""), "audio io error: NotFound: "},
      {processor(kMissing, R"(,"instanceId":null)"), "audio io error: NotFound: "},
      {processor(kvl_gain_plugin_id(), R"(,"instanceId":"first")"),
       "plugin instance id is already registered: first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    const auto answer = rig_.create(c.members);
    ASSERT_TRUE(answer.rejected());
    // Errors ending in ": " carry details after the prefix, such as the NotFound text, so only the
    // prefix is compared.
    if (c.error.ends_with(": ")) {
      EXPECT_EQ(answer.error().substr(0, c.error.size()), c.error);
    } else {
      EXPECT_EQ(answer.error(), c.error);
    }
    // Every case uses the id "x", so this shows that no refusal leaves a partial registration
    // behind.
    EXPECT_FALSE(rig_.registered_anywhere("x"));
  }
  // No case submitted a command, and the two processors from the start are still the whole chain.
  EXPECT_TRUE(submitted_.take().empty());
  EXPECT_EQ(chain().size(), 2u);
}

TEST_F(MidiProcessorCreation, TheSeventeenthIsRefusedBeforeAnyPluginIsLoaded) {
  // Sixteen slots, held by placeholders.
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(
        rig_.create(processor(kMissing, R"(,"instanceId":"empty-)" + std::to_string(i) + "\""))
            .resolved());
  }
  submitted_.take();
  // Were it loaded, the missing bundle would fail as NotFound; the full chain answers first.
  for (const std::string& more : {std::string(R"(,"instanceId":"x")"), std::string()}) {
    const auto answer = rig_.create(processor(kMissing, more));
    EXPECT_EQ(answer.error(), "MIDI processor chain is full (max 16)");
  }
  // Index 16 is the next index in order, so no mismatch would be reported. The full chain is still
  // the answer, which shows the cap is checked first.
  EXPECT_EQ(rig_.create(processor(kvl_gain_plugin_id(), R"(,"index":16,"instanceId":"x")")).error(),
            "MIDI processor chain is full (max 16)");
  EXPECT_TRUE(submitted_.take().empty());
  // None of the refused requests took a slot, so the chain still holds exactly the sixteen
  // placeholders.
  EXPECT_EQ(chain().size(), 16u);
}

}  // namespace
}  // namespace korvanel::interface::plugin_creation
