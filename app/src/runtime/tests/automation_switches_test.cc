// A turn's automation on the compile side and on the audio thread: what the compiler keeps of
// it, and plug-in bypasses that wait for their blocks with the plan that moves compensation.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "daw/audio_graph/mixer_node_ids.h"
#include "korvanel/runtime/audio_thread.h"
#include "korvanel/runtime/command_compile.h"
#include "korvanel/runtime/command_submitter.h"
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

// The compiler of a mixer whose return 1 runs an effect reporting 100 frames, and one without.
RenderPlanCompiler compiler_with_return_effects() {
  RenderPlanCompiler compiler(daw::audio_graph::track_input_node_id);
  EXPECT_TRUE(compiler.push_effect_latency(kReturn1, 100));
  EXPECT_TRUE(compiler.push_effect_latency(kReturn1, 0));
  return compiler;
}

// Only a bypass that moves compensation costs a copy of the compiler and a plan, and the plan
// lands with the list's last such bypass; every other list compiles to nothing.
TEST(CompileAutomation, OnlyABypassThatMovesCompensationBringsAPlan) {
  const RenderPlanCompiler compiler = compiler_with_return_effects();
  struct Row {
    const char* name;
    std::vector<cmd::AutomationChange> changes;
    std::optional<std::size_t> lands_with;
  };
  const std::vector<Row> rows = {
      {"faders and a mute", {change(Kind::kVolume, kNode, -6.0f), change(Kind::kMute, kNode, 1.0f)}, std::nullopt},
      {"the effect without latency", {bypass(kReturn1, 1, true, 10)}, std::nullopt},
      {"the effect already active", {bypass(kReturn1, 0, false, 10)}, std::nullopt},
      {"the effect with latency", {change(Kind::kVolume, kNode, -6.0f), bypass(kReturn1, 0, true, 10)}, 1},
      {"on, off and on again", {bypass(kReturn1, 0, true, 10), bypass(kReturn1, 0, false, 20), bypass(kReturn1, 0, true, 30)}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CompiledCommand compiled = compile_command(compiler, automation(row.changes));
    EXPECT_EQ(compiled.plan_lands_with, row.lands_with);
    EXPECT_EQ(compiled.plan != nullptr, row.lands_with.has_value());
    EXPECT_EQ(compiled.state.has_value(), row.lands_with.has_value());
    if (compiled.plan) {
      EXPECT_EQ(compiled.plan->max_return_latency(), 0u);
      EXPECT_TRUE(compiled.state->graph().effect_latencies_of(kReturn1)->front().bypassed);
    }
  }
}

// The compiler keeps the mutes and the sends a turn hands out, so that a later stamp carries
// them; ends-only changes set nothing.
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
  EXPECT_EQ(compiler.node_params(kNode).mute_generation, 0u) << "no stamp";
  const auto& sends = compiler.graph().sends.at(kNode);
  EXPECT_EQ(sends.front().gain, 0.25f);
  EXPECT_EQ(sends.front().trim, 0.75f);
}

// The audio thread: a return whose first effect reports 100 frames of latency.
struct BypassRig : testing::Rig {
  BypassRig() {
    daw::engine::EffectProcessor* effects = state->mixer.effect_processor_mut(kReturn1);
    EXPECT_NE(effects, nullptr);
    effects->append(daw::engine::EffectSlotParts::make(
        std::make_unique<korvanel::testing::GainEffect>(1.0f, 100)));
    RenderPlanCompiler compiler = RenderPlanCompiler::from_mixer(state->mixer);
    (void)state->mixer.install_render_plan(compiler.build_plan());
  }
  // One callback of `frames` frames under the allocation guard.
  void process_guarded(std::size_t frames) {
    std::vector<float> buffer(2 * frames, 0.0f);
    korvanel::testing::RealtimeGuard guard;
    const daw::AudioThreadScope audio_role;
    audio_thread_process(*state, 48000, frames, buffer);
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.deallocations(), 0u);
  }
  bool bypassed() { return state->mixer.effect_processor_mut(kReturn1)->slot_latencies()[0].bypassed; }
  // The list with the plan it brings, as the submitter sends it.
  void send_bypass_at(std::uint32_t at) {
    RenderPlanCompiler compiler = RenderPlanCompiler::from_mixer(state->mixer);
    AudioThreadCommand record;
    record.command = automation({bypass(kReturn1, 0, true, at)});
    CompiledCommand compiled = compile_command(compiler, record.command);
    ASSERT_EQ(compiled.plan_lands_with, std::optional<std::size_t>(0));
    std::get<cmd::QueueAutomation>(record.command.payload).changes[0].parameter =
        cmd::kBypassLandsPlan;
    record.plan = std::move(compiled.plan);
    record.delay_lines.resize(17);  // the buses' lines, as a first compensating plan brings
    send(std::move(record));
  }
};

// A bypass handed out for frame 300 switches at the start of the block that holds it (256),
// and the plan that drops its latency is installed then, not when the list arrives.
TEST(WaitingBypasses, ABypassAndItsPlanLandAtTheBlockThatHoldsItsFrame) {
  BypassRig rig;
  ASSERT_EQ(rig.state->mixer.installed_plan().max_return_latency(), 100u);
  rig.send_bypass_at(300);
  rig.process_guarded(256);
  EXPECT_FALSE(rig.bypassed());
  EXPECT_EQ(rig.state->mixer.installed_plan().max_return_latency(), 100u);
  rig.process_guarded(256);
  EXPECT_TRUE(rig.bypassed());
  EXPECT_EQ(rig.state->mixer.installed_plan().max_return_latency(), 0u);
  EXPECT_TRUE(rig.state->waiting_bypasses.empty());
}

// A jump ends the stretch the bypass was handed out for: it lands at once with its plan (the
// compiler counted it), and the new place's lane values follow.
TEST(WaitingBypasses, AJumpLandsWhatWaitsAtOnce) {
  BypassRig rig;
  rig.send_bypass_at(5000);
  rig.process(256);
  EXPECT_FALSE(rig.bypassed());
  rig.send(cmd::Seek{48000});
  rig.process(256);
  EXPECT_TRUE(rig.bypassed());
  EXPECT_EQ(rig.state->mixer.installed_plan().max_return_latency(), 0u);
  EXPECT_TRUE(rig.state->waiting_bypasses.empty());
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
    rig.send_bypass_at(300);
    rig.send(row.hand());
    rig.process_guarded(256);
    rig.process_guarded(256);
    EXPECT_FALSE(rig.bypassed());
    EXPECT_TRUE(rig.state->waiting_bypasses.empty()) << "the plan it was to bring is installed";
  }
}

// The audio thread fed through the submitter, as the engine feeds it: every command's plan is
// the compile side's. The return's effect counts its latency (the page has not bypassed it).
struct SubmittedBypassRig : BypassRig {
  CommandSubmitter submitter{RenderPlanCompiler::from_mixer(state->mixer), std::move(commands)};
  std::shared_ptr<korvanel::testing::FakePluginProbe> probe = effect_probe();

  std::shared_ptr<korvanel::testing::FakePluginProbe> effect_probe() {
    auto* effect = dynamic_cast<korvanel::testing::FakePlugin*>(
        state->mixer.effect_processor_mut(kReturn1)->slot_instance(0));
    return effect == nullptr ? nullptr : effect->probe();
  }
  void submit(AudioCommand command) { ASSERT_EQ(submitter.submit(std::move(command)), std::nullopt); }
  // Whether the effect processed a callback of `frames` frames (under the allocation guard).
  bool effect_processes(std::size_t frames) {
    const std::uint64_t before = probe->process_calls.load();
    process_guarded(frames);
    return probe->process_calls.load() != before;
  }
};

// While a lane's bypass of the return's effect waits for its block, a newer plan arrives: after
// the switch that plan still holds, and the compensation is what the page's bypass state says.
TEST(WaitingBypasses, ANewerPlanHoldsAfterTheLanesSwitchLands) {
  constexpr NodeId kClip = 9;
  struct Row {
    const char* name;
    std::function<AudioCommand()> newer;
    std::function<bool(const daw::audio_graph::RenderPlan&)> holds;
  };
  const std::vector<Row> rows = {
      {"the page's solo of a track",
       [] { return AudioCommand(cmd::SetSolo{true, kNode}); },
       [](const daw::audio_graph::RenderPlan& plan) { return plan.any_solo(); }},
      {"a clip's registration",
       [] { return AudioCommand(testing::clip_registration(kClip, "t1")); },
       [](const daw::audio_graph::RenderPlan& plan) { return plan.params().contains(kClip); }},
      {"a strip batch's fader",
       [] {
         cmd::Batch batch;
         batch.list.emplace_back(cmd::SetVolume{-6.0f, 0, kNode});
         return AudioCommand(std::move(batch));
       },
       [](const daw::audio_graph::RenderPlan& plan) {
         const daw::audio_graph::NodeParams* params = plan.params().find(kNode);
         return params != nullptr && std::fabs(params->gain - 0.501187f) < 1e-4f;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SubmittedBypassRig rig;
    ASSERT_NE(rig.probe, nullptr);
    // A track sending to the return, so that the return runs its effect every block.
    rig.submit(cmd::InsertSource{kNode, std::make_unique<testing::ConstantSource>(),
                                 daw::mixer::NodeParts::complete()});
    daw::mixer::SendList storage;
    storage.reserve(1);
    rig.submit(cmd::SetTrackSends{kNode, daw::mixer::SendList{{1.0f, 1.0f, 1, true}},
                                  std::move(storage)});
    rig.process(256);
    rig.submit(automation({bypass(kReturn1, 0, true, 300)}));
    rig.submit(row.newer());
    EXPECT_TRUE(rig.effect_processes(256)) << "the switch waits for the block holding 300";
    EXPECT_TRUE(row.holds(rig.state->mixer.installed_plan())) << "the newer plan, at once";
    EXPECT_FALSE(rig.effect_processes(256)) << "the switch lands on its block";
    EXPECT_TRUE(row.holds(rig.state->mixer.installed_plan())) << "after the switch";
    EXPECT_EQ(rig.state->mixer.installed_plan().max_return_latency(), 100u);
    EXPECT_TRUE(rig.state->waiting_bypasses.empty());
  }
}

}  // namespace
}  // namespace korvanel::runtime
