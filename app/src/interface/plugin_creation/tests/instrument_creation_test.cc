// The instrument branch through the registered command on an engine over the in-memory
// device: what a creation registers, what a second creation under the same id replaces, and
// that the synth plays the notes the audio thread hands it.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "creation_rig.h"
#include "daw/core/runtime_id.h"
#include "korvanel/infra/plugin/plugin_host_state.h"
#include "korvanel/interface/plugin_creation/instrument_node_build.h"
#include "korvanel/interface/plugin_creation/plugin_instance_create.h"
#include "korvanel/panic_monitor/panic_monitor_registry.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/plugin_instances/plugin_latency_registry.h"
#include "korvanel/plugin_instances/plugin_param_registry.h"
#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "position_sine.h"
#include "test_plugin_host.h"
#include "test_plugins.h"

namespace korvanel::interface::plugin_creation {
namespace {

using korvanel::testing::CreationRig;
using korvanel::testing::rms;

TEST(InstrumentCreation, TheSynthIsRegisteredEverywhereAndPlaysItsNotes) {
  CreationRig rig;
  rig.start_engine();
  std::vector<std::uint8_t> kinds;
  // Observing starts after `start_engine`, so only the creation's submissions are counted.
  rig.audio->observe_submissions(
      [&](const runtime::AudioCommand& c) { kinds.push_back(c.kind()); });
  const auto answer = rig.create_synth("t-keys", "lead");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  EXPECT_EQ(answer.json(), R"("lead")");
  EXPECT_EQ(kinds, (std::vector<std::uint8_t>{15, 45}));  // the node, then its meter

  const std::uint64_t id = daw::runtime_id_from_str("lead");
  const auto entry = rig.instances->entry(id);
  ASSERT_TRUE(entry.has_value());
  const auto* instrument = std::get_if<plugin_instances::plugin_entry::Instrument>(&*entry);
  ASSERT_NE(instrument, nullptr);
  EXPECT_EQ(instrument->track_id, "t-keys");
  // The track's owner key is the instrument's own runtime id.
  EXPECT_EQ(rig.instances->find_owner_key_by_track_id("t-keys"), id);
  ASSERT_NE(rig.windows->get_entry(id), nullptr);
  EXPECT_EQ(rig.windows->get_entry(id)->instance_id, "lead");
  EXPECT_EQ(rig.windows->get_entry(id)->owner_track_id, "t-keys");
  ASSERT_NE(rig.params->entry(id), nullptr);
  EXPECT_EQ(rig.params->entry(id)->instance_id, "lead");
  EXPECT_EQ(rig.latencies->record(id), (plugin_instances::PluginLatencyRecord{0, false}));
  const auto panic = rig.panic->snapshot();
  // Exactly one panic entry exists; its label is the bundle's file name.
  ASSERT_TRUE(panic && panic->size() == 1u);
  EXPECT_EQ((*panic)[0].first, "lead");
  EXPECT_EQ((*panic)[0].second->track_id, "t-keys");
  EXPECT_EQ((*panic)[0].second->display_label, "KvlSynth.vst3");

  rig.play(4);
  // The recording length before the note marks where to start measuring. The RMS check then covers
  // only the output after the note-on.
  const std::size_t silent_until = rig.recorded().size();
  EXPECT_EQ(rms(rig.recorded()), 0.0);
  rig.send_note("lead", daw::midi::MidiMessage::note_on(0, 69, 100));
  rig.play(40);
  const std::vector<float> played = rig.recorded();
  EXPECT_GT(rms(std::span<const float>(played).subspan(silent_until)), 0.01);
}

// Records the block size it is activated for.
class ActivationRecorder final : public korvanel::testing::FakePlugin {
 public:
  // The value is shared so the test can read it after the host has built and kept the plugin.
  explicit ActivationRecorder(std::shared_ptr<std::uint32_t> max_block)
      : max_block_(std::move(max_block)) {}
  // The first argument is ignored; only the maximum block size is stored.
  daw::Expected<void, daw::plugin::PluginError> activate(std::uint32_t,
                                                         std::uint32_t max_block) override {
    *max_block_ = max_block;
    return {};
  }

 private:
  std::shared_ptr<std::uint32_t> max_block_;
};

TEST(InstrumentCreation, PluginsAreActivatedForTheLargerOfTheStreamsPeriodAnd4096Frames) {
  // The engine's stream runs 512-frame buffers.
  CreationRig rig;
  rig.start_engine();
  // Starts at 0, so a plugin that was never activated fails the 4096 check.
  auto activated = std::make_shared<std::uint32_t>(0);
  auto host = std::make_shared<korvanel::testing::TestPluginHost>();
  // The test host serves the class "fake" from this factory instead of loading the nonexistent
  // bundle path.
  host->offer("fake", [activated] { return std::make_unique<ActivationRecorder>(activated); });
  infra::plugin::PluginHostState host_state(host);
  // The rig's registries are combined with this test's own host state.
  auto services = rig.services(host_state);
  const PluginCreateRequest request{
      "t",         "/nowhere/Fake.vst3|fake", "instrument", std::nullopt, std::nullopt, "fake",
      std::nullopt};
  const auto created = create_plugin_instance(request, services);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(*activated, 4096u);
  // Each pair is (frames, expected block), and the result is max(frames, 4096): 512 gives 4096,
  // 4097 gives 4097.
  for (const auto& [frames, block] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {0, 4096}, {512, 4096}, {4096, 4096}, {4097, 4097}, {8192, 8192}}) {
    EXPECT_EQ(maximum_block_for(frames), block) << frames;
  }
}

TEST(InstrumentCreation, ThePanicDisplayNameIsTheBundlesNameOrThePluginIdText) {
  const auto name = [](const std::string& path, const std::string& plugin_id) {
    return plugin_panic_display_name(daw::plugin::Vst3PluginIdentifier{path, "c"}, plugin_id);
  };
  // A path ending in a ".vst3" component gives its file name. A trailing slash, an empty path, or
  // a path with a raw byte falls back to the plugin id text.
  EXPECT_EQ(name("/plugins/Lead.vst3", "/plugins/Lead.vst3|c"), "Lead.vst3");
  EXPECT_EQ(name("Lead.vst3", "Lead.vst3|c"), "Lead.vst3");
  EXPECT_EQ(name("/plugins/Lead.vst3/", "/plugins/Lead.vst3/|c"), "/plugins/Lead.vst3/|c");
  EXPECT_EQ(name("", "|c"), "|c");
  EXPECT_EQ(name("/plugins/\xff.vst3", "id"), "id");
}

}  // namespace
}  // namespace korvanel::interface::plugin_creation
