// Nodes coming and going on a running engine, with the device thread under the real-time
// guard: the mixer's node tables start with room for a few nodes and a latent source makes
// every plan compensate, yet the callback never allocates or frees while it takes them in.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "daw/audio_graph/mixer_node_ids.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/engine_mixer_state.h"
#include "runtime_test_support.h"
#include "stepped_fake_device.h"

namespace korvanel::runtime {
namespace {

using testing::ConstantSource;

constexpr std::uint32_t kPeriod = 256;
constexpr float kLevel = 1.0f / 1024.0f;

// A constant that reports the latency of a hardware input: plans compensate around it.
class LatentSource final : public daw::MixerSource {
 public:
  void render_at(std::uint64_t, std::uint32_t, std::span<float> out) override {
    for (float& sample : out) sample += kLevel;
  }
  std::string_view name() const override { return "latent"; }
  std::uint32_t latency_frames() const override { return 512; }
};

class NodeRoomOnTheDevice : public ::testing::Test {
 protected:
  // The device runs freely before the runtime that may still hold its stream goes.
  ~NodeRoomOnTheDevice() override { device_.open(); }

  // The runtime on the device, its mix going to the device's first two channels.
  void start() {
    auto started = testing::start_on_speakers(device_.make_backend(), kPeriod);
    ASSERT_TRUE(started) << started.error().to_string();
    runtime_ = std::move(*started);
    ASSERT_NO_FATAL_FAILURE(play(2));
  }
  // Lets `periods` periods run and hands back what they displaced, as the engine thread does.
  void play(std::uint32_t periods) {
    ASSERT_NO_FATAL_FAILURE(device_.play_periods(periods));
    (void)runtime_->drain_reclaimed();
  }
  void send(AudioCommand command) {
    const auto refused = runtime_->submit_audio_command(std::move(command));
    ASSERT_FALSE(refused) << refused->to_string();
  }
  // The left channel of the last period.
  float level() {
    const std::vector<float> recorded = device_.stream()->recorded();
    return recorded.size() < 2 ? 0.0f : recorded[recorded.size() - 2];
  }

  korvanel::testing::SteppedFakeDevice device_{{kPeriod, 48000, std::size_t{kPeriod} * 4000, true}};
  std::unique_ptr<AudioRuntime> runtime_;
};

TEST_F(NodeRoomOnTheDevice, ManyNodesAndACompensatingPlanComeInWithoutTheCallbackAllocating) {
  ASSERT_NO_FATAL_FAILURE(start());

  // Far more nodes than the tables start with room for, a few at a time as a page would add
  // them; one of them latent, so that every plan from then on compensates.
  constexpr NodeId kFirst = 1000;
  constexpr std::size_t kNodes = 6 * kMixerNodeReserve;
  for (std::size_t i = 0; i < kNodes; ++i) {
    std::unique_ptr<daw::MixerSource> source;
    if (i == 2) {
      source = std::make_unique<LatentSource>();
    } else {
      source = std::make_unique<ConstantSource>(kLevel);
    }
    ASSERT_NO_FATAL_FAILURE(send(cmd::InsertSource{kFirst + i, std::move(source),
                                                   daw::mixer::NodeParts::complete()}));
    if (i % 5 == 4) {
      ASSERT_NO_FATAL_FAILURE(play(1));
    }
  }
  // Nodes leave and others come in their place, over and over.
  for (std::size_t round = 0; round < 4; ++round) {
    for (std::size_t i = 0; i < kMixerNodeReserve; ++i) {
      const NodeId leaving = kFirst + (round + 1) * kMixerNodeReserve + i;
      ASSERT_NO_FATAL_FAILURE(send(cmd::RemoveNode{leaving}));
      ASSERT_NO_FATAL_FAILURE(send(cmd::InsertSource{leaving + 10000,
                                                     std::make_unique<ConstantSource>(kLevel),
                                                     daw::mixer::NodeParts::complete()}));
    }
    ASSERT_NO_FATAL_FAILURE(play(2));
  }
  ASSERT_NO_FATAL_FAILURE(play(8));  // past the latent node's delay
  EXPECT_NEAR(level(), static_cast<float>(kNodes) * kLevel, 1e-5f) << "every node plays";

  device_.open();
  runtime_.reset();  // stops the device thread, which reads its guard out
  EXPECT_EQ(device_.guard_counts().allocations, 0u) << device_.guard_counts().report;
  EXPECT_EQ(device_.guard_counts().deallocations, 0u) << device_.guard_counts().report;
}

// The project mirror pushes a whole project's strips as one batch. 150 tracks with a send
// each, pushed twice (the second displaces every list of the first): far more hand-backs than
// the callback's backlog holds one by one, yet each batch is taken, goes back whole, and every
// send is heard, without the callback allocating or freeing.
TEST_F(NodeRoomOnTheDevice, AProjectsStripBatchIsTakenWholeWithoutTheCallbackAllocating) {
  ASSERT_NO_FATAL_FAILURE(start());

  constexpr NodeId kFirst = 1000;
  constexpr std::size_t kTracks = 150;
  for (std::size_t i = 0; i < kTracks; ++i) {
    ASSERT_NO_FATAL_FAILURE(send(cmd::InsertSource{
        kFirst + i, std::make_unique<ConstantSource>(kLevel), daw::mixer::NodeParts::complete()}));
    if (i % 5 == 4) {
      ASSERT_NO_FATAL_FAILURE(play(1));
    }
  }
  // The first push has no sends; the next two bring one to return 1 on every track.
  float alone = 0.0f;
  for (const float send_level : {0.0f, 0.5f, 1.0f}) {
    std::vector<AudioCommand> strips;
    for (std::size_t i = 0; i < kTracks; ++i) {
      daw::mixer::SendList sends;
      if (send_level != 0.0f) sends.push_back({send_level, 1.0f, 1, true});
      strips.emplace_back(cmd::SetVolume{0.0f, 0, kFirst + i});
      strips.emplace_back(cmd::SetTrackSends{kFirst + i, std::move(sends)});
    }
    ASSERT_NO_FATAL_FAILURE(send(cmd::Batch{std::move(strips)}));
    ASSERT_NO_FATAL_FAILURE(play(12));  // the send's ramp settles
    if (send_level == 0.0f) alone = level();
    ASSERT_GT(alone, 0.0f);
    EXPECT_NEAR(level(), (1.0f + send_level) * alone, 1e-5f) << "sends at " << send_level;
  }

  device_.open();
  runtime_.reset();
  EXPECT_EQ(device_.guard_counts().allocations, 0u) << device_.guard_counts().report;
  EXPECT_EQ(device_.guard_counts().deallocations, 0u) << device_.guard_counts().report;
}

// A project's first strip push reaches tracks no node plays yet (the page opens a project
// before its clips and instruments arrive): every member of the batch makes its track's
// record, send list or output entry. The batch brings room for all of them, though the tables
// hold only the reserve, and a node that joins a track later plays the track's values.
TEST_F(NodeRoomOnTheDevice, AStripBatchForTracksWithoutNodesBringsRoomForEveryEntry) {
  ASSERT_NO_FATAL_FAILURE(start());

  constexpr std::size_t kTracks = 100;
  const auto key_of = [](std::size_t i) { return "t" + std::to_string(i); };
  std::vector<AudioCommand> strips;
  for (std::size_t i = 0; i < kTracks; ++i) {
    const NodeId home = daw::audio_graph::track_input_node_id(key_of(i));
    strips.emplace_back(cmd::SetVolumeByKey{-6.0f, 0, daw::mixer::make_shared_text(key_of(i))});
    strips.emplace_back(cmd::SetNodeOutput{0, 0, home});
    strips.emplace_back(cmd::SetTrackSends{home, daw::mixer::SendList{{1.0f, 1.0f, 1, true}}});
  }
  ASSERT_NO_FATAL_FAILURE(send(cmd::Batch{std::move(strips)}));
  ASSERT_NO_FATAL_FAILURE(play(2));

  // A clip of track t7 arrives: it plays at the track's -6 dB, centre, and its send.
  constexpr NodeId kClip = 5000;
  ASSERT_NO_FATAL_FAILURE(send(cmd::InsertSource{kClip, std::make_unique<ConstantSource>(kLevel),
                                                 daw::mixer::NodeParts::complete()}));
  ASSERT_NO_FATAL_FAILURE(send(cmd::AttachNode{kClip, daw::mixer::make_shared_text(key_of(7)),
                                               daw::mixer::NodeParts::complete()}));
  ASSERT_NO_FATAL_FAILURE(play(12));  // past the strip's first ramp
  const float centre = std::sqrt(0.5f);
  EXPECT_NEAR(level(), 2.0f * kLevel * std::pow(10.0f, -6.0f / 20.0f) * centre, 1e-6f);

  device_.open();
  runtime_.reset();
  EXPECT_EQ(device_.guard_counts().allocations, 0u) << device_.guard_counts().report;
  EXPECT_EQ(device_.guard_counts().deallocations, 0u) << device_.guard_counts().report;
}

}  // namespace
}  // namespace korvanel::runtime
