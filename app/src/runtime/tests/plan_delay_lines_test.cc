// A plan that compensates reaches the device thread with the delay lines of the nodes that
// have none yet, whichever command carries it: the callback, under the real-time guard, never
// builds a line, and a clip registered while plans were deferred is held back like every
// other path once its plan lands.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daw/audio_graph/mixer_node_ids.h"
#include "korvanel/runtime/audio_runtime.h"
#include "runtime_test_support.h"
#include "stepped_fake_device.h"
#include "test_plugins.h"

namespace korvanel::runtime {
namespace {

constexpr std::uint32_t kPeriod = 256;
constexpr std::uint32_t kLatency = 512;  // two periods
constexpr float kLevel = 1.0f / 1024.0f;
constexpr float kClipLevel = 1.0f / 8.0f;
constexpr NodeId kLatentNode = 1000;
constexpr NodeId kClip = 2000;
const NodeId kReturn1 = daw::audio_graph::return_bus_node_id(1);

// A constant that reports an input's latency: every plan from then on compensates.
class LatentSource final : public daw::MixerSource {
 public:
  void render_at(std::uint64_t, std::uint32_t, std::span<float> out) override {
    for (float& sample : out) sample += kLevel;
  }
  std::string_view name() const override { return "latent"; }
  std::uint32_t latency_frames() const override { return kLatency; }
};

// A clip as the clip jobs register it, heard at its own level through the master.
cmd::RegisterClipNode clip(NodeId node) {
  cmd::RegisterClipNode c;
  c.node = node;
  c.source = std::make_unique<testing::ConstantSource>(kClipLevel);
  c.parts = daw::mixer::NodeParts::complete();
  c.key = daw::mixer::make_shared_text("track-" + std::to_string(node));
  c.link_parts = daw::mixer::NodeParts::complete();
  c.meter = std::make_shared<daw::mixer::MeterCell>();
  return c;
}

// The effect slot 0 of return 1 bypassed by a lane at `at` frames from the next block; its
// latency stays counted.
AudioCommand bypass_return_effect(std::uint32_t at) {
  cmd::AutomationChange change;
  change.kind = cmd::AutomationChange::Kind::kPluginBypass;
  change.node = kReturn1;
  change.value = 1.0f;
  change.frame_offset = at;
  change.target = 2;  // the effect chain
  change.slot = 0;
  return AudioCommand(cmd::QueueAutomation{{change}, cmd::kFromNextBlock});
}

// The runtime on a stepped device whose thread runs under the real-time guard, with a latent
// input playing.
struct GuardedRuntime {
  GuardedRuntime() {
    auto started = testing::start_on_speakers(device.make_backend(), kPeriod);
    EXPECT_TRUE(started) << started.error().to_string();
    if (started) runtime = std::move(*started);
  }
  // The device runs freely before the runtime that may still hold its stream goes.
  ~GuardedRuntime() { device.open(); }

  void play(std::uint32_t periods) {
    ASSERT_NO_FATAL_FAILURE(device.play_periods(periods));
    played += periods;
    (void)runtime->drain_reclaimed();
  }
  void send(AudioCommand command, bool defer_plan = false) {
    const auto refused = runtime->submit_audio_command(std::move(command), defer_plan);
    ASSERT_FALSE(refused) << refused->to_string();
  }
  void flush() {
    const auto refused = runtime->submitter().flush_deferred_plan();
    ASSERT_FALSE(refused) << refused->to_string();
  }
  // Frames from the start of period `from` until the clip is first heard; -1 if never.
  long clip_heard_after(std::uint32_t from) const {
    const std::vector<float> recorded = device.stream()->recorded();
    const std::size_t first = std::size_t{from} * kPeriod;
    if (2 * first >= recorded.size()) return -1;
    const float before = recorded[2 * first];
    for (std::size_t frame = first; 2 * frame < recorded.size(); ++frame) {
      if (recorded[2 * frame] > before + 0.25f * kClipLevel) {
        return static_cast<long>(frame - first);
      }
    }
    return -1;
  }
  // Stops the device thread, which reads its guard out.
  const korvanel::testing::SteppedFakeDevice::GuardCounts& stop() {
    device.open();
    runtime.reset();
    return device.guard_counts();
  }

  korvanel::testing::SteppedFakeDevice device{{kPeriod, 48000, std::size_t{kPeriod} * 64, true}};
  std::unique_ptr<AudioRuntime> runtime;
  std::uint32_t played = 0;
};

TEST(PlanDelayLines, EveryCompensatingPlanBringsTheLinesOfTheNodesWithout) {
  struct Row {
    const char* name;
    // Sends the clip's registration and whatever brings its plan, which lands in the period
    // after the last one played.
    std::function<void(GuardedRuntime&)> register_clip;
    // Compensation beyond the latent node's: a return effect's latency, which a lane's bypass
    // leaves counted.
    std::uint32_t return_latency = 0;
  };
  const std::vector<Row> rows = {
      {"a registration with its plan", [](GuardedRuntime& r) { r.send(clip(kClip)); }},
      {"deferred, then flushed",
       [](GuardedRuntime& r) {
         r.send(clip(kClip), true);
         r.play(1);
         r.flush();
       }},
      {"deferred, then a command that builds no plan of its own",
       [](GuardedRuntime& r) {
         r.send(clip(kClip), true);
         r.play(1);
         r.send(cmd::SetMute{false, kLatentNode});
       }},
      {"deferred, then a turn's automation",
       [](GuardedRuntime& r) {
         r.send(clip(kClip), true);
         r.play(1);
         cmd::AutomationChange fader;
         fader.kind = cmd::AutomationChange::Kind::kVolume;
         fader.node = kLatentNode;
         fader.frame_offset = 100;
         r.send(AudioCommand(cmd::QueueAutomation{{fader}, cmd::kFromNextBlock}));
       }},
      {"removed, then registered again under its id, deferred",
       [](GuardedRuntime& r) {
         r.send(clip(kClip));
         r.play(4);
         r.send(cmd::RemoveNode{kClip});
         r.play(1);
         r.send(clip(kClip), true);
         r.play(1);
         r.flush();
       }},
      {"deferred while a lane's bypass of a latent return effect waits",
       [](GuardedRuntime& r) {
         // A return effect with latency, switched off a period into the next list.
         r.send(cmd::InsertPlugin{0, 2, kReturn1,
                                  daw::engine::EffectSlotParts::make(
                                      std::make_unique<korvanel::testing::GainEffect>(1.0f, 100))});
         r.play(2);
         r.send(bypass_return_effect(kPeriod + 10));
         r.send(clip(kClip), true);
         r.play(3);  // the switch lands in the second period
         r.flush();
       },
       100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GuardedRuntime r;
    ASSERT_TRUE(r.runtime);
    // A latent input: every plan from here on compensates.
    ASSERT_NO_FATAL_FAILURE(r.send(cmd::InsertSource{
        kLatentNode, std::make_unique<LatentSource>(), daw::mixer::NodeParts::complete()}));
    ASSERT_NO_FATAL_FAILURE(r.play(2));
    ASSERT_NO_FATAL_FAILURE(row.register_clip(r));
    const std::uint32_t landed = r.played;
    ASSERT_NO_FATAL_FAILURE(r.play(6));
    EXPECT_EQ(r.clip_heard_after(landed), static_cast<long>(kLatency + row.return_latency))
        << "held back by the plan's compensation, as every other path";
    const auto& counts = r.stop();
    EXPECT_EQ(counts.allocations, 0u) << counts.report;
    EXPECT_EQ(counts.deallocations, 0u) << counts.report;
  }
}

}  // namespace
}  // namespace korvanel::runtime
