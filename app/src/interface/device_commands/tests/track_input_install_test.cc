// What set_track_input installs on an instrument track's node, applied by the audio thread:
// the hardware source becomes the instrument's input, and no source takes it out again.

#include <gtest/gtest.h>

#include <memory>

#include "daw/engine/plugin_instrument_node.h"
#include "korvanel/interface/device_commands/track_input_commands.h"
#include "runtime_test_support.h"
#include "test_plugins.h"

namespace korvanel::interface::device_commands {
namespace {

using runtime::AudioCommand;
using runtime::ReclaimItem;
using runtime::testing::ConstantSource;
using runtime::testing::Rig;

constexpr std::uint64_t kInstrument = 6;

TEST(TrackInputInstall, AnInstrumentTakesTheSourceAsItsInputAndLetsItGoWithoutOne) {
  Rig rig;
  rig.transport->sample_rate = 48000;
  rig.send(AudioCommand(runtime::cmd::InsertInstrumentNode{
      kInstrument,
      std::make_unique<daw::engine::PluginInstrumentNode>(
          std::make_unique<korvanel::testing::NoteRecordingInstrument>(0.5f, 0, 64), 4096,
          "synth"),
      daw::mixer::make_shared_text("t6"), daw::mixer::NodeParts::complete(), {}}));
  rig.process(64);
  rig.drain_tags();

  rig.send(track_input_install_command(kInstrument, std::make_unique<ConstantSource>(), true));
  rig.process(64);
  // Kept by the node: nothing comes back.
  EXPECT_TRUE(rig.drain_tags().empty());
  EXPECT_NE(rig.state->mixer.node_input(kInstrument), nullptr);

  rig.send(track_input_install_command(kInstrument, nullptr, true));
  rig.process(64);
  // The source comes back for freeing, with the node's input record.
  EXPECT_EQ(rig.drain_tags(),
            (std::vector<std::size_t>{ReclaimItem::Tag::kBoxedObject, ReclaimItem::Tag::kLeftover}));
  EXPECT_EQ(rig.state->mixer.node_input(kInstrument), nullptr);
}

}  // namespace
}  // namespace korvanel::interface::device_commands
