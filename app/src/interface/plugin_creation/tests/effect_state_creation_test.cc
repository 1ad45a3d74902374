// An effect created with a saved state plays exactly as the instance the state came from: a
// ZamCompX2 twin with its threshold, ratio and attack changed, its state captured as Base64,
// and two runs of the same engine on the stepped in-memory device, one with the twin put in
// the chain directly and one with the compressor created through the command from the state.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "creation_rig.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/engine/effect_processor.h"
#include "korvanel/infra/plugin/plugin_bundle_admission.h"
#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/plugin_chain_kinds.h"
#include "position_sine.h"
#include "zam_twins.h"

namespace korvanel::interface::plugin_creation {
namespace {

using korvanel::testing::CreationRig;

constexpr std::uint32_t kPeriod = 128;

using korvanel::testing::PositionSine;
using korvanel::testing::rms;

// The output of an engine whose audio track plays the sine, with `install` run at period 4.
std::vector<float> render(const std::function<void(CreationRig&, std::uint64_t)>& install) {
  CreationRig rig(kPeriod);
  rig.admission->scan_roots.push_back("/usr/lib/vst3");
  rig.start_engine();
  const std::uint64_t node = daw::audio_graph::track_input_node_id("t-audio");
  rig.audio->source_registry().register_track("t-audio");
  EXPECT_TRUE(rig.audio->send_audio_command(runtime::cmd::InsertSource{
      node, std::make_unique<PositionSine>(), daw::mixer::NodeParts::complete()}));
  rig.play(2);
  install(rig, node);
  rig.play(200);
  auto recorded = rig.recorded();
  rig.stop_engine();
  return recorded;
}

TEST(EffectStateCreation, ACompressorCreatedFromATwinsStateRendersExactlyAsTheTwin) {
  // The compressor squeezing hard: threshold -40 dB, ratio 20, fastest attack.
  auto twin = korvanel::testing::zam_twin("ZamCompX2",
                                          {{"Threshold", 0.5f}, {"Ratio", 1.0f}, {"Attack", 0.0f}});
  const std::string plugin_id = korvanel::testing::zam_plugin_id("ZamCompX2");
  const std::string squeezed = korvanel::testing::state_members(*twin);

  const std::vector<float> by_twin = render([&](CreationRig& rig, std::uint64_t node) {
    ASSERT_TRUE(rig.audio->send_audio_command(runtime::insert_plugin(
        runtime::InsertChainKind::kEffect, 0, node,
        daw::engine::EffectSlotParts::make(std::move(twin)))));
  });
  const auto create = [&](const std::string& state) {
    return render([&](CreationRig& rig, std::uint64_t) {
      const auto answer = rig.create(R"("trackId":"t-audio","pluginId":")" + plugin_id +
                                     R"(","slot":"insert","instanceId":"comp")" + state);
      ASSERT_TRUE(answer.resolved()) << answer.error();
    });
  };
  const std::vector<float> by_state = create(squeezed);
  const std::vector<float> by_default = create("");

  ASSERT_EQ(by_twin.size(), by_state.size());
  EXPECT_GT(rms(by_twin), 0.01);
  EXPECT_TRUE(by_twin == by_state) << "the created compressor differs from its twin";
  // The state is what made them equal: a default compressor squeezes far less.
  EXPECT_GT(rms(by_default), 1.5 * rms(by_twin));
}

}  // namespace
}  // namespace korvanel::interface::plugin_creation
