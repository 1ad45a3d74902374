// A turn's automation on the compile side and on the audio thread: what the compiler keeps of
// it, and plug-in bypasses that wait for their blocks and leave delay compensation alone.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "daw/audio_graph/mixer_node_ids.h"
#include "korvanel/runtime/audio_thread.h"
#include "korvanel/runtime/command_compile.h"
#include "korvanel/runtime/command_submitter.h"
#include "korvanel/runtime/transport_reading.h"
#include "realtime_guard.h"
#include "runtime_test_support.h"
#include "test_plugins.h"

namespace korvanel::runtime {
namespace {

using daw::mixer::RenderPlanCompiler;
using Kind = cmd::AutomationChange::Kind;

const NodeId kReturn1 = daw::audio_graph::return_bus_node_id(1);
constexpr NodeId kNode = 5;
constexpr std::uint8_t kEffectChain = 2;  // the bypass numbering's effect slot

cmd::AutomationChange change(Kind kind, NodeId node, float value, std::uint32_t at = 0) {
  cmd::AutomationChange c;
  c.kind = kind;
  c.node = node;
  c.value = value;
  c.frame_offset = at;
  return c;
}

cmd::AutomationChange bypass(NodeId node, std::uint8_t slot, bool on, std::uint32_t at) {
  cmd::AutomationChange c = change(Kind::kPluginBypass, node, on ? 1.0f : 0.0f, at);
  c.target = kEffectChain;
  c.slot = slot;
  return c;
}

AudioCommand automation(std::vector<cmd::AutomationChange> changes) {
  return AudioCommand(cmd::QueueAutomation{std::move(changes), cmd::kFromNextBlock});
}

// A turn's automation compiles to nothing, whatever it switches: a lane's bypass of an effect
// that reports latency moves no compensation, so it costs no copy of the compiler and no plan.
TEST(CompileAutomation, ALanesBypassBringsNoPlan) {
  RenderPlanCompiler compiler(daw::audio_graph::track_input_node_id);
  ASSERT_TRUE(compiler.push_effect_latency(kReturn1, 100));
  ASSERT_TRUE(compiler.push_effect_latency(kReturn1, 0));
  struct Row {
    const char* name;
    std::vector<cmd::AutomationChange> changes;
  };
  const std::vector<Row> rows = {
      {"faders and a mute", {change(Kind::kVolume, kNode, -6.0f), change(Kind::kMute, kNode, 1.0f)}},
      {"the effect without latency", {bypass(kReturn1, 1, true, 10)}},
      {"the effect with latency", {change(Kind::kVolume, kNode, -6.0f), bypass(kReturn1, 0, true, 10)}},
      {"on, off and on again", {bypass(kReturn1, 0, true, 10), bypass(kReturn1, 0, false, 20), bypass(kReturn1, 0, true, 30)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CompiledCommand compiled = compile_command(compiler, automation(row.changes));
    EXPECT_EQ(compiled.plan, nullptr);
    EXPECT_FALSE(compiled.state.has_value());
  }
}

// The compiler keeps the mutes and the sends a turn hands out, so that its copy of the strips
// stays what plays; ends-only changes set nothing.
TEST(CompileAutomation, TheCompilerKeepsTheTurnsMutesAndSends) {
  RenderPlanCompiler compiler(daw::audio_graph::track_input_node_id);
  compiler.add_track_node(kNode, 0, false);
  compiler.set_sends(kNode, daw::mixer::SendList{{0.5f, 1.0f, 1, true}});
  cmd::AutomationChange level = change(Kind::kSendLevel, kNode, 0.25f, 100);
  level.target = 1;
  cmd::AutomationChange trim = change(Kind::kSendTrim, kNode, 0.75f, 100);
  trim.target = 1;
  cmd::AutomationChange ended = change(Kind::kMute, kNode, 0.0f);
  ended.ends_only = true;
  cmd::QueueAutomation list{{change(Kind::kMute, kNode, 1.0f, 50), level, trim, ended},
                            cmd::kFromNextBlock};
  keep_automation_values(compiler, list);
  EXPECT_TRUE(compiler.node_params(kNode).mute);
  const auto& sends = compiler.graph().sends.at(kNode);
  EXPECT_EQ(sends.front().gain, 0.25f);
  EXPECT_EQ(sends.front().trim, 0.75f);
}

// The audio thread fed through the submitter, as the engine feeds it: every command's plan is
// the compile side's. Return 1's first effect reports 100 frames of latency, which counts (the
// page has not bypassed it), and track kNode sends to the return, so that the return runs its
// effects every block.
struct BypassRig : testing::Rig {
  BypassRig() {
    (void)state->mixer.insert_source(kNode, std::make_unique<testing::ConstantSource>(),
                                     daw::mixer::NodeParts::complete());
    (void)state->mixer.set_track_sends(kNode, daw::mixer::SendList{{1.0f, 1.0f, 1, true}});
    daw::engine::EffectProcessor* effects = state->mixer.effect_processor_mut(kReturn1);
    EXPECT_NE(effects, nullptr);
    auto effect = std::make_unique<korvanel::testing::GainEffect>(1.0f, 100);
    probe = effect->probe();
    effects->append(daw::engine::EffectSlotParts::make(std::move(effect)));
    RenderPlanCompiler compiler = RenderPlanCompiler::from_mixer(state->mixer);
    (void)state->mixer.install_render_plan(compiler.build_plan());
    submitter.emplace(std::move(compiler), std::move(commands));
  }
  void submit(AudioCommand command) {
    ASSERT_EQ(submitter->submit(std::move(command)), std::nullopt);
  }
  // Whether the effect ran in one callback of `frames` frames, under the allocation guard.
  bool effect_processes(std::size_t frames) {
    const std::uint64_t before = probe->process_calls.load();
    std::vector<float> buffer(2 * frames, 0.0f);
    {
      korvanel::testing::RealtimeGuard guard;
      const daw::AudioThreadScope audio_role;
      audio_thread_process(*state, 48000, frames, buffer);
      EXPECT_EQ(guard.allocations(), 0u);
      EXPECT_EQ(guard.deallocations(), 0u);
    }
    return probe->process_calls.load() != before;
  }
  std::uint32_t compensation() const { return state->mixer.installed_plan().max_return_latency(); }

  std::shared_ptr<korvanel::testing::FakePluginProbe> probe;
  std::optional<CommandSubmitter> submitter;
};

// A lane's bypass handed out for frame 300 switches the effect off at the start of the block
// that holds it (256); compensation stays the page's: the effect's 100 frames still count.
TEST(WaitingBypasses, ALanesBypassSwitchesAtTheBlockThatHoldsItsFrame) {
  BypassRig rig;
  ASSERT_EQ(rig.compensation(), 100u);
  rig.submit(automation({bypass(kReturn1, 0, true, 300)}));
  EXPECT_TRUE(rig.effect_processes(256));
  EXPECT_FALSE(rig.effect_processes(256));
  EXPECT_EQ(rig.compensation(), 100u);
  EXPECT_TRUE(rig.state->waiting_bypasses.empty());
}

// A jump ends the stretch a waiting bypass was handed out for, and a list counted in another
// jump's samples was handed out for one that has ended: the switch is dropped, as every other
// kind's waiting change is, and the chase after the jump sets the lane's value at the new place.
TEST(WaitingBypasses, AJumpOrAStaleListDropsTheSwitch) {
  struct Row {
    const char* name;
    std::function<void(BypassRig&)> send;
  };
  const std::vector<Row> rows = {
      {"waiting at a seek",
       [](BypassRig& rig) {
         rig.submit(automation({bypass(kReturn1, 0, true, 5000)}));
         EXPECT_TRUE(rig.effect_processes(256));
         rig.submit(cmd::Seek{48000});
       }},
      {"in a list counted in another jump's samples",
       [](BypassRig& rig) {
         rig.submit(AudioCommand(cmd::QueueAutomation{{bypass(kReturn1, 0, true, 0)},
                                                      jump_loop_base(1) + 256}));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BypassRig rig;
    row.send(rig);
    EXPECT_TRUE(rig.effect_processes(256));
    EXPECT_TRUE(rig.state->waiting_bypasses.empty());
    for (int block = 0; block < 20; ++block) {
      ASSERT_TRUE(rig.effect_processes(256)) << "block " << block;
    }
    EXPECT_EQ(rig.compensation(), 100u);
  }
}

// A bypass for now (the page's command, a lane's value at its frame, a write lock's end) ends
// the plug-in's switches still waiting: the older switch never lands after it.
TEST(WaitingBypasses, ABypassForNowEndsTheWaitingOnes) {
  struct Row {
    const char* name;
    std::function<AudioCommand()> hand;
  };
  const std::vector<Row> rows = {
      {"the page's command", [] { return AudioCommand(cmd::SetPluginBypass{false, kEffectChain, 0, kReturn1}); }},
      {"a lane's value for now", [] { return automation({bypass(kReturn1, 0, false, 0)}); }},
      {"a write lock on a lane without a value", [] {
         cmd::AutomationChange ended = bypass(kReturn1, 0, true, 0);
         ended.ends_only = true;
         return automation({ended});
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BypassRig rig;
    rig.submit(automation({bypass(kReturn1, 0, true, 300)}));
    rig.submit(row.hand());
    EXPECT_TRUE(rig.effect_processes(256));
    EXPECT_TRUE(rig.effect_processes(256));
    EXPECT_TRUE(rig.state->waiting_bypasses.empty());
    EXPECT_EQ(rig.compensation(), 100u);
  }
}

// While a lane's bypass waits for its block, a newer plan (or a strip batch, whose fader
// reaches the strip at once) arrives: after the switch it still holds, and compensation is
// what the page's bypass state says.
TEST(WaitingBypasses, ANewerPlanHoldsAfterTheLanesSwitchLands) {
  constexpr NodeId kClip = 9;
  using daw::mixer::Mixer;
  struct Row {
    const char* name;
    std::function<AudioCommand()> newer;
    std::function<bool(const Mixer&)> holds;
  };
  const std::vector<Row> rows = {
      {"the page's solo of a track",
       [] { return AudioCommand(cmd::SetSolo{true, kNode}); },
       [](const Mixer& mixer) { return mixer.installed_plan().any_solo(); }},
      {"a clip's registration",
       [] { return AudioCommand(testing::clip_registration(kClip, "t1")); },
       [](const Mixer& mixer) {
         // The registration's strip is its track's.
         return mixer.installed_plan().params().contains(
             daw::audio_graph::track_input_node_id("t1"));
       }},
      {"a strip batch's fader",
       [] {
         cmd::Batch batch;
         batch.list.emplace_back(cmd::SetVolume{-6.0f, 0, kNode});
         return AudioCommand(std::move(batch));
       },
       [](const Mixer& mixer) {
         const daw::mixer::StripState* strip = mixer.strip(kNode);
         return strip != nullptr && std::fabs(strip->volume - 0.501187f) < 1e-4f;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BypassRig rig;
    rig.submit(automation({bypass(kReturn1, 0, true, 300)}));
    rig.submit(row.newer());
    EXPECT_TRUE(rig.effect_processes(256)) << "the switch waits for the block holding 300";
    EXPECT_TRUE(row.holds(rig.state->mixer)) << "the newer change, at once";
    EXPECT_FALSE(rig.effect_processes(256)) << "the switch lands on its block";
    EXPECT_TRUE(row.holds(rig.state->mixer)) << "after the switch";
    EXPECT_EQ(rig.compensation(), 100u);
    EXPECT_TRUE(rig.state->waiting_bypasses.empty());
  }
}

}  // namespace
}  // namespace korvanel::runtime
