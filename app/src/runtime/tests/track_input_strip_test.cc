// A track's input comes and goes through the commands the input commands send; the track's
// strip (its folder above all) stays where the page put it, on the audio thread and on the
// compile side alike.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/mixer/mixer.h"
#include "korvanel/runtime/command_compile.h"
#include "korvanel/runtime/command_submitter.h"
#include "runtime_test_support.h"

namespace korvanel::runtime {
namespace {

using daw::mixer::NodeRecord;
using daw::mixer::SourceChange;

constexpr NodeId kClip = 9;
constexpr std::uint8_t kFolder = 2;
const NodeId kFolderBus = daw::audio_graph::folder_bus_node_id(kFolder);

// The input's commands as the input commands send them: a source on the track's node from a
// return's output (its route, the link to its track, its output), or none.
std::vector<AudioCommand> input_on(NodeId home) {
  std::vector<AudioCommand> commands;
  commands.emplace_back(cmd::SetNodeRoute{
      home, NodeRecord{3, daw::mixer::make_shared_text("return-4")},
      SourceChange::set(std::make_unique<testing::ConstantSource>(0.0f)),
      daw::mixer::NodeParts::complete()});
  commands.emplace_back(cmd::AttachNode{home, daw::mixer::make_shared_text("t1"),
                                        daw::mixer::NodeParts::complete()});
  commands.emplace_back(cmd::SetNodeOutput{1, kFolder, home});
  return commands;
}
// set_track_input with the track's own content.
std::vector<AudioCommand> input_to_track_source(NodeId home) {
  std::vector<AudioCommand> commands;
  commands.emplace_back(cmd::SetNodeRoute{home, std::nullopt, SourceChange::remove(), {}});
  commands.emplace_back(cmd::RemoveLink{home});
  return commands;
}
// remove_track_input_runtime.
std::vector<AudioCommand> input_removed(NodeId home) {
  std::vector<AudioCommand> commands;
  commands.emplace_back(cmd::SetNodeRoute{home, std::nullopt, SourceChange::remove(),
                                          daw::mixer::NodeParts::complete()});
  return commands;
}

struct Road {
  const char* name;
  bool input_before;
  std::vector<AudioCommand> (*then)(NodeId);
};

class TrackInputRoads : public ::testing::TestWithParam<Road> {};

// The left output of a block once the strips have settled.
float settled_left(testing::Rig& rig) {
  for (int i = 0; i < 40; ++i) (void)rig.process(256);
  return rig.process(256)[0];
}

TEST_P(TrackInputRoads, TheTrackStaysInItsFolder) {
  const Road& road = GetParam();
  const NodeId home = daw::audio_graph::track_input_node_id("t1");
  auto [tx, rx] = CommandRing::create(kCommandRingSlots);
  CommandSubmitter submitter(daw::mixer::RenderPlanCompiler(daw::audio_graph::track_input_node_id),
                             std::move(tx));
  testing::Rig rig;
  // Clang 14 refuses a lambda that names a structured binding.
  auto& audio_side = rx;
  const auto submit = [&](AudioCommand command) {
    ASSERT_FALSE(submitter.submit(std::move(command)));
    while (auto taken = audio_side.pop()) rig.send(std::move(*taken));
  };
  // The clip at 0 dB, centre, unmuted, without sends, out through folder 2 at -6 dB.
  cmd::RegisterClipNode clip = testing::clip_registration(kClip, "t1");
  clip.strip = {0.0f, 0.0f, false, false, 1, kFolder};
  clip.sends.reset();
  submit(std::move(clip));
  submit(cmd::SetVolume{-6.0f, 0, kFolderBus});
  const float in_folder = settled_left(rig);
  ASSERT_NEAR(in_folder, std::sqrt(0.5f) * 0.5012f, 1e-3f);

  if (road.input_before) {
    for (AudioCommand& command : input_on(home)) submit(std::move(command));
  }
  for (AudioCommand& command : road.then(home)) submit(std::move(command));
  EXPECT_NEAR(settled_left(rig), in_folder, 1e-6f) << "the clip plays through the folder";
  EXPECT_EQ(rig.state->mixer.node_output(home), kFolder);
  EXPECT_EQ(rig.state->mixer.node_output(kClip), kFolder);
  {
    auto compiler = submitter.compiler().lock();
    const auto& folders = (**compiler).graph().node_folders;
    const auto folder = folders.find(home);
    EXPECT_TRUE(folder != folders.end() && folder->second == kFolder) << "the compile side's";
    EXPECT_EQ((**compiler).graph().strip_home(kClip), home);
  }

  // The folder's fader still reaches the clip, and the folder's solo counts it in.
  submit(cmd::SetVolume{-12.0f, 0, kFolderBus});
  EXPECT_NEAR(settled_left(rig), in_folder * 0.5012f, 1e-4f);
  submit(cmd::SetSolo{true, kFolderBus});
  EXPECT_NEAR(settled_left(rig), in_folder * 0.5012f, 1e-4f) << "soloed through its folder";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, TrackInputRoads,
    ::testing::Values(Road{"TrackSourceWithoutInput", false, &input_to_track_source},
                      Road{"TrackSourceAfterInput", true, &input_to_track_source},
                      Road{"RemovedWithoutInput", false, &input_removed},
                      Road{"RemovedAfterInput", true, &input_removed}),
    [](const ::testing::TestParamInfo<Road>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace korvanel::runtime
