// Nodes coming and going on a running engine, with the device thread under the real-time
// guard: the mixer's node tables start with room for a few nodes and a latent source makes
// every plan compensate, yet the callback never allocates or frees while it takes them in.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "daw/audio_device/fake_audio_backend.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/engine_mixer_state.h"
#include "realtime_guard.h"
#include "runtime_test_support.h"

namespace korvanel::runtime {
namespace {

using daw::audio_device::AudioDeviceDirection;
using daw::audio_device::FakeAudioBackend;
using daw::audio_device::FakeDeviceOptions;
using testing::ConstantSource;
using namespace std::chrono_literals;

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
  NodeRoomOnTheDevice() {
    FakeDeviceOptions options;
    options.devices = {{"Speakers", AudioDeviceDirection::Output, 2, {48000}, true}};
    options.periods = {kPeriod};
    options.record_samples = std::size_t{kPeriod} * 2 * 4000;
    options.before_period = daw::audio_device::FakeDeviceSteps::hook(steps_);
    options.on_thread_start = [this] {
      guard_ = std::make_unique<korvanel::testing::RealtimeGuard>();
    };
    options.on_thread_end = [this] {
      allocations_ = guard_->allocations();
      deallocations_ = guard_->deallocations();
      report_ = guard_->report();
      guard_.reset();
    };
    backend_ = std::make_shared<FakeAudioBackend>(options);
  }
  ~NodeRoomOnTheDevice() override { steps_->open(); }

  // Lets `periods` periods run and hands back what they displaced, as the engine thread does.
  void play(std::uint32_t periods) {
    const std::uint32_t total = steps_->release(periods);
    ASSERT_TRUE(backend_->last_stream()->wait_for_callbacks(total, 10s));
    (void)runtime_->drain_reclaimed();
  }
  void send(AudioCommand command) {
    const auto refused = runtime_->submit_audio_command(std::move(command));
    ASSERT_FALSE(refused) << refused->to_string();
  }
  // The left channel of the last period.
  float level() {
    const std::vector<float> recorded = backend_->last_stream()->recorded();
    return recorded.size() < 2 ? 0.0f : recorded[recorded.size() - 2];
  }

  std::shared_ptr<daw::audio_device::FakeDeviceSteps> steps_ =
      std::make_shared<daw::audio_device::FakeDeviceSteps>();
  std::shared_ptr<FakeAudioBackend> backend_;
  std::unique_ptr<korvanel::testing::RealtimeGuard> guard_;
  std::size_t allocations_ = SIZE_MAX;
  std::size_t deallocations_ = SIZE_MAX;
  std::string report_;
  std::unique_ptr<AudioRuntime> runtime_;
};

TEST_F(NodeRoomOnTheDevice, ManyNodesAndACompensatingPlanComeInWithoutTheCallbackAllocating) {
  const std::vector<daw::mixer::DeviceRoutingEntry> routing{
      {std::string("main"), daw::mixer::DeviceRoutingEntry::Master{}}};
  const daw::mixer::LogicalPortTable ports{
      {"main", daw::audio_engine::OutputMapping::stereo(0, 1)}};
  auto started = AudioRuntime::start(std::make_unique<FakeAudioBackend>(*backend_), std::nullopt,
                                     "name:v1:out:Speakers", {}, {48000, kPeriod, 2}, routing,
                                     ports);
  ASSERT_TRUE(started) << started.error().to_string();
  runtime_ = std::move(*started);
  ASSERT_NO_FATAL_FAILURE(play(2));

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

  steps_->open();
  runtime_.reset();  // stops the device thread, which reads its guard out
  EXPECT_EQ(allocations_, 0u) << report_;
  EXPECT_EQ(deallocations_, 0u) << report_;
}

}  // namespace
}  // namespace korvanel::runtime
