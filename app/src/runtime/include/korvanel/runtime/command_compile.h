#pragma once

// The compile side of a command: tried on a copy of the render-plan compiler, which becomes
// the new state only when the command is queued. Kinds that cannot change the compiler (the
// transport, MIDI, gain trims, meters, a no-op tap prune) are answered without a copy.

#include <cstdint>
#include <memory>
#include <optional>

#include "daw/audio_graph/render_graph.h"
#include "daw/mixer/render_plan_compiler.h"
#include "korvanel/runtime/audio_command.h"

namespace korvanel::runtime {

struct ParamChange {
  NodeId node = 0;
  daw::audio_graph::NodeParams params;
};

// The node a parameter kind addresses and the record to store for it; none for other kinds.
std::optional<ParamChange> command_params(const daw::mixer::RenderPlanCompiler& compiler,
                                          const AudioCommand& command);

struct CompiledCommand {
  std::unique_ptr<daw::audio_graph::RenderPlan> plan;
  std::unique_ptr<daw::mixer::TapLayout> tap_layout;
  std::optional<daw::mixer::RenderPlanCompiler> state;  // none: the compiler stays as it is
  bool plan_deferred = false;  // the state wants a new plan that was not built
};

// Reads the command (it travels unchanged) and the compiler; never changes either. With
// `defer_plan`, a command that changes only the plan leaves building it to a later one. A
// turn's automation compiles to nothing: a lane's plug-in bypass moves no compensation.
CompiledCommand compile_command(const daw::mixer::RenderPlanCompiler& compiler,
                                const AudioCommand& command, bool defer_plan = false);

// What the compiler keeps of a turn's automation, in place: the mutes and the sends' levels and
// trims, so that its copy of the strips (which plans carry, and a strip never takes back) stays
// what plays. Faders and pans it leaves, as their commands do, and plug-in bypasses, which
// compensation does not count.
void keep_automation_values(daw::mixer::RenderPlanCompiler& compiler,
                            const cmd::QueueAutomation& automation);

}  // namespace korvanel::runtime
