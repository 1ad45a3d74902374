/*
 * Works out what an audio command does to the render-plan compiler and what must be rebuilt
 * because of it. compile_command first uses may_change to skip kinds with no compile-side effect.
 * It rebuilds a mixer swap from scratch. Any other command runs through apply on a copy, and the
 * returned Outcome decides whether to build a plan, defer it, or build a tap layout; the copy
 * comes back as the new state. Parameter kinds go through command_params and apply_param, and
 * routing kinds through apply_routing. keep_automation_values writes queued automation values
 * straight into the caller's compiler, with no copy.
 */
#include "korvanel/runtime/command_compile.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include "daw/audio_graph/mixer_node_ids.h"
#include "korvanel/runtime/plugin_chain_kinds.h"

namespace korvanel::runtime {

using daw::audio_graph::NodeParams;
using daw::mixer::RenderPlanCompiler;

namespace {

constexpr NodeId kMaster = daw::audio_graph::kMasterNodeId;

// Converts decibels to linear amplitude as 10^(db/20): 0 dB gives 1.0, -20 dB gives 0.1, +6 dB
// about 1.995; negative infinity is mapped to silence explicitly.
float gain_from_db(float db) noexcept {
  if (std::isinf(db) && db < 0) return 0.0f;
  return std::pow(10.0f, db / 20.0f);
}

// What compile_command must produce after apply: kUnchanged drops the copy, kState keeps it with
// no plan, kPlan builds or defers a plan, kPlanAndLayout builds both plan and tap layout, kLayout
// only the tap layout.
enum class Outcome { kUnchanged, kState, kPlan, kPlanAndLayout, kLayout };

// Two steps' outcomes on one copy (a batch's members ask for no layout).
Outcome combined(Outcome a, Outcome b) {
  // kPlan outranks kState, which outranks kUnchanged: a volume (kState) and a solo (kPlan) in one
  // batch give kPlan; a layout outcome on either side would be lost here.
  if (a == Outcome::kPlan || b == Outcome::kPlan) return Outcome::kPlan;
  if (a == Outcome::kState || b == Outcome::kState) return Outcome::kState;
  return Outcome::kUnchanged;
}

// The strip part a parameter kind writes (none for the master gain).
std::uint8_t written_field(const AudioCommand& command) {
  namespace field = daw::mixer::strip_field;
  // The by-node and by-key form of each parameter map to the same strip_field bit; any other kind
  // yields 0.
  return std::visit(
      [](const auto& k) -> std::uint8_t {
        using K = std::remove_cvref_t<decltype(k)>;
        if constexpr (std::is_same_v<K, cmd::SetVolume> || std::is_same_v<K, cmd::SetVolumeByKey>) {
          return field::kVolume;
        } else if constexpr (std::is_same_v<K, cmd::SetPan> ||
                             std::is_same_v<K, cmd::SetPanByKey>) {
          return field::kPan;
        } else if constexpr (std::is_same_v<K, cmd::SetMute> ||
                             std::is_same_v<K, cmd::SetMuteByKey>) {
          return field::kMute;
        } else if constexpr (std::is_same_v<K, cmd::SetSolo> ||
                             std::is_same_v<K, cmd::SetSoloByKey>) {
          return field::kSolo;
        } else {
          return 0;
        }
      },
      command.payload);
}

// Applies one parameter kind to `compiler` and notes the strip part it wrote; false for other
// kinds.
bool apply_param(RenderPlanCompiler& compiler, const AudioCommand& command, bool stamped) {
  // command_params gives nullopt for non-parameter kinds, so nothing is written and the caller
  // gets false.
  auto change = command_params(compiler, command);
  if (!change) return false;
  // The stamped path is the one the solo steps take, each right after bump_generation.
  if (stamped) {
    compiler.apply_params_stamped(change->node, change->params);
  } else {
    compiler.apply_params(change->node, change->params);
  }
  // Recorded only after the params are written, and only when a ParamChange existed.
  compiler.note_strip_written(change->node, written_field(command));
  return true;
}

// The sends, output and bus-route kinds.
std::optional<bool> apply_routing(RenderPlanCompiler& c, const AudioCommand& command) {
  // Yields nullopt for kinds it does not handle, true for sends and output, and set_bus_route's
  // own result for a bus route; apply turns false or nullopt into kUnchanged.
  return std::visit(
      [&](const auto& k) -> std::optional<bool> {
        using K = std::remove_cvref_t<decltype(k)>;
        if constexpr (std::is_same_v<K, cmd::SetTrackSend>) {
          // A single optional send becomes a one-element SendList; an absent one is passed on as
          // nullopt.
          c.set_sends(k.node, k.send ? std::optional(daw::mixer::SendList{*k.send}) : std::nullopt);
          c.note_strip_written(k.node, daw::mixer::strip_field::kSends);
          return true;
        } else if constexpr (std::is_same_v<K, cmd::SetTrackSends>) {
          c.set_sends(k.node, k.sends);
          c.note_strip_written(k.node, daw::mixer::strip_field::kSends);
          return true;
        } else if constexpr (std::is_same_v<K, cmd::SetNodeOutput>) {
          c.set_node_output(k.node, k.kind, k.slot);
          c.note_strip_written(k.node, daw::mixer::strip_field::kOutput);
          return true;
        } else if constexpr (std::is_same_v<K, cmd::SetBusRoute>) {
          // Unlike sends and output, a bus route notes no strip field, since it is keyed by slot
          // rather than node.
          return c.set_bus_route(k.slot, k.enabled, k.target);
        } else {
          return std::nullopt;
        }
      },
      command.payload);
}

// Mutates c in place and reports what it needs; compile_command calls it on a copy, and it calls
// itself for each batch member.
Outcome apply(RenderPlanCompiler& c, const AudioCommand& command) {
  return std::visit(
      [&](const auto& k) -> Outcome {
        using K = std::remove_cvref_t<decltype(k)>;
        if constexpr (std::is_same_v<K, cmd::Batch>) {
          // Each member as it compiles alone, as the audio thread applies it: a fader, pan or
          // mute reaches its strip there, and only a solo, send or route wants a plan.
          Outcome outcome = Outcome::kUnchanged;
          for (const AudioCommand& member : k.list) {
            // Members that is_batch_member rejects are skipped entirely and add nothing to the
            // outcome.
            if (is_batch_member(member)) outcome = combined(outcome, apply(c, member));
          }
          return outcome;
        } else if constexpr (std::is_same_v<K, cmd::SetMasterGain> ||
                             std::is_same_v<K, cmd::SetVolume> || std::is_same_v<K, cmd::SetPan> ||
                             std::is_same_v<K, cmd::SetVolumeByKey> ||
                             std::is_same_v<K, cmd::SetPanByKey> ||
                             std::is_same_v<K, cmd::SetMuteByKey> ||
                             std::is_same_v<K, cmd::SetMute>) {
          // Every kind listed here has a case in command_params, so the ignored result is always
          // true; a plain parameter needs new state but no new plan.
          apply_param(c, command, false);
          return Outcome::kState;
        } else if constexpr (std::is_same_v<K, cmd::SetSolo> ||
                             std::is_same_v<K, cmd::SetSoloByKey>) {
          // The generation is bumped before the stamped write, and unlike the other parameters a
          // solo asks for a plan.
          c.bump_generation();
          apply_param(c, command, true);
          return Outcome::kPlan;
        } else if constexpr (std::is_same_v<K, cmd::InsertSource> ||
                             std::is_same_v<K, cmd::InsertClipSource>) {
          // A null source counts as zero latency; false here and true for instrument inserts is
          // the only difference between the two add_track_node calls.
          c.add_track_node(k.node, k.source ? k.source->latency_frames() : 0, false);
          return Outcome::kPlan;
        } else if constexpr (std::is_same_v<K, cmd::RegisterClipNode>) {
          // The steps of the commands it stands for, in their order, on one copy: of the
          // track's strip only the parts the submission left it, as the mixer does.
          namespace field = daw::mixer::strip_field;
          // A missing key becomes an empty view for both the field lookup and add_named_node.
          const std::string_view key = k.key ? std::string_view(*k.key) : std::string_view();
          // The submission narrowed the command's own to these; the same decision here keeps
          // a direct compile of a registration in step with it.
          const std::uint8_t fields = k.strip_fields & c.unwritten_strip_fields(key);
          // The node is added and named before the strip steps, so the steps below write to a node
          // that already exists.
          c.add_track_node(k.node, k.source ? k.source->latency_frames() : 0, false);
          c.add_named_node(k.node, key);
          if ((fields & field::kVolume) != 0) {
            // Strip values are wrapped as ordinary commands so they pass through command_params
            // and note their field exactly as a standalone command would.
            apply_param(c, AudioCommand(cmd::SetVolume{k.strip.volume_db, 0, k.node}), false);
          }
          if ((fields & field::kPan) != 0) {
            apply_param(c, AudioCommand(cmd::SetPan{k.strip.pan, 0, k.node}), false);
          }
          if ((fields & field::kMute) != 0) {
            apply_param(c, AudioCommand(cmd::SetMute{k.strip.muted, k.node}), false);
          }
          if ((fields & field::kSolo) != 0) {
            // Same order as a standalone solo: bump the generation, then the stamped write.
            c.bump_generation();
            apply_param(c, AudioCommand(cmd::SetSolo{k.strip.soloed, k.node}), true);
          }
          if ((fields & field::kSends) != 0) {
            c.set_sends(k.node, k.sends);
            c.note_strip_written(k.node, field::kSends);
          }
          if ((fields & field::kOutput) != 0) {
            c.set_node_output(k.node, k.strip.output_kind, k.strip.output_slot);
            c.note_strip_written(k.node, field::kOutput);
          }
          // Always kPlan, even when no strip field is applied, because a node was added.
          return Outcome::kPlan;
        } else if constexpr (std::is_same_v<K, cmd::AttachNode>) {
          c.add_named_node(k.node, k.key ? std::string_view(*k.key) : std::string_view());
          return Outcome::kPlan;
        } else if constexpr (std::is_same_v<K, cmd::RemoveLink>) {
          c.remove_link(k.node);
          return Outcome::kPlan;
        } else if constexpr (std::is_same_v<K, cmd::RemoveNode>) {
          // remove_node's result picks whether the tap layout must be rebuilt too; detach_node
          // below works the same way.
          return c.remove_node(k.node) ? Outcome::kPlanAndLayout : Outcome::kPlan;
        } else if constexpr (std::is_same_v<K, cmd::DetachNode>) {
          return c.detach_node(k.node) ? Outcome::kPlanAndLayout : Outcome::kPlan;
        } else if constexpr (std::is_same_v<K, cmd::InsertInstrumentNode>) {
          c.add_track_node(k.node, 0, true);
          // link_node_key is tried only when a key is present; its success adds a layout rebuild.
          const bool moved = k.key && c.link_node_key(*k.key, k.node);
          return moved ? Outcome::kPlanAndLayout : Outcome::kPlan;
        } else if constexpr (std::is_same_v<K, cmd::InsertPlugin>) {
          // Only effect-chain inserts that carry an instance touch the compiler; anything else
          // leaves the copy to be dropped.
          if (insert_chain_of(k) != InsertChainKind::kEffect || !k.slot.instance) {
            return Outcome::kUnchanged;
          }
          const std::uint32_t latency = k.slot.instance->descriptor().latency_samples;
          // The plugin descriptor's reported latency feeds compensation; a false from
          // push_effect_latency means no change.
          return c.push_effect_latency(k.node, latency) ? Outcome::kPlan : Outcome::kUnchanged;
        } else if constexpr (std::is_same_v<K, cmd::RemovePlugin>) {
          if (removal_chain_of(k) != RemovalChainKind::kEffect) return Outcome::kUnchanged;
          return c.remove_effect_latency(k.node, k.slot) ? Outcome::kPlan : Outcome::kUnchanged;
        } else if constexpr (std::is_same_v<K, cmd::ReorderPlugins>) {
          // The latencies follow the chain's slots, so a later bypass by index marks the
          // slot that now stands there.
          if (reorder_chain_of(k) != ReorderChainKind::kEffect) return Outcome::kUnchanged;
          return c.reorder_effect_latencies(k.node, k.order) ? Outcome::kPlan
                                                             : Outcome::kUnchanged;
        } else if constexpr (std::is_same_v<K, cmd::SwapMixer>) {
          if (!k.state) return Outcome::kUnchanged;
          // compile_command rebuilds a swap that has state itself, so this replacement runs only
          // for a swap reached as a batch member.
          c = RenderPlanCompiler::from_mixer(k.state->mixer);
          return Outcome::kPlanAndLayout;
        } else if constexpr (std::is_same_v<K, cmd::SetPluginBypass>) {
          if (bypass_target_of(k) != PluginTarget::kEffect) return Outcome::kUnchanged;
          return c.set_effect_bypassed(k.node, k.slot, k.bypassed) ? Outcome::kPlan
                                                                    : Outcome::kUnchanged;
        } else if constexpr (std::is_same_v<K, cmd::SetSendTrim>) {
          c.set_send_trim(k.node, k.target, k.trim);
          return Outcome::kPlan;
        } else if constexpr (std::is_same_v<K, cmd::SetSendLevel>) {
          c.set_send_level(k.node, k.target, k.level);
          return Outcome::kPlan;
        } else if constexpr (std::is_same_v<K, cmd::SetTrackSend> ||
                             std::is_same_v<K, cmd::SetTrackSends> ||
                             std::is_same_v<K, cmd::SetNodeOutput> ||
                             std::is_same_v<K, cmd::SetBusRoute>) {
          // value_or(false) turns both a refused bus route and a kind apply_routing does not
          // handle into kUnchanged.
          return apply_routing(c, command).value_or(false) ? Outcome::kPlan : Outcome::kUnchanged;
        } else if constexpr (std::is_same_v<K, cmd::SetNodeRoute>) {
          // Kinds other than kSet and kRemove pass this default-constructed change through
          // unchanged.
          daw::audio_graph::RouteSourceChange change;
          using SK = daw::mixer::SourceChange::Kind;
          if (k.change.kind == SK::kSet) {
            change = daw::audio_graph::RouteSourceChange::register_source(
                k.change.source ? k.change.source->latency_frames() : 0);
          } else if (k.change.kind == SK::kRemove) {
            change.kind = daw::audio_graph::RouteSourceChange::Kind::kUnregister;
          }
          c.set_node_route(k.node, k.route, change);
          return Outcome::kPlan;
        } else if constexpr (std::is_same_v<K, cmd::SetNodeInput>) {
          c.set_node_input(k.node, k.input);
          return Outcome::kPlan;
        } else if constexpr (std::is_same_v<K, cmd::AddTrackTap>) {
          // A tap that add_track_tap refuses leaves the compiler as it was.
          return c.add_track_tap(k.node) ? Outcome::kPlanAndLayout : Outcome::kUnchanged;
        } else if constexpr (std::is_same_v<K, cmd::InsertTap>) {
          c.insert_tap_id(k.id);
          return Outcome::kPlan;
        } else if constexpr (std::is_same_v<K, cmd::RemoveTap>) {
          c.remove_tap_id(k.id);
          return Outcome::kPlan;
        } else if constexpr (std::is_same_v<K, cmd::AddReturnTap>) {
          // Return taps change only the layout, never the plan.
          return c.add_return_tap(k.slot) ? Outcome::kLayout : Outcome::kUnchanged;
        } else if constexpr (std::is_same_v<K, cmd::PruneTaps>) {
          const daw::mixer::PrunedTaps pruned = c.prune_taps();
          // Dropping any track tap needs plan and layout; dropping only return taps needs the
          // layout alone.
          if (pruned.track_taps != 0) return Outcome::kPlanAndLayout;
          return pruned.return_taps != 0 ? Outcome::kLayout : Outcome::kUnchanged;
        } else if constexpr (std::is_same_v<K, cmd::SwapGraphSnapshot>) {
          // A snapshot without tables is a no-op.
          if (!k.tables) return Outcome::kUnchanged;
          c.install_routed_outputs(RenderPlanCompiler::snapshot_graph_tables(*k.tables));
          return Outcome::kPlan;
        } else {
          return Outcome::kUnchanged;
        }
      },
      command.payload);
}

// Kinds whose compile side is a no-op go without a copy; a prune goes without one when there
// is no tap it could drop.
bool may_change(const RenderPlanCompiler& compiler, const AudioCommand& command) {
  // The listed kinds and the empty kind return false, so compile_command hands back an empty
  // result without copying the compiler.
  switch (command.kind()) {
    case 1: case 2: case 3: case 4: case 11: case 13: case 14: case 17: case 19: case 20:
    case 21:
    case 22:
    case 23:
    case 25:
    case 33:
    case 34:
    case 45:
    case 46:
    case 47:
    case 56:
    case 57:
    case AudioCommand::kEmptyKind:
      return false;
    case 52:
      // True as soon as either tap list holds an entry; with both empty there is nothing to prune.
      return !compiler.track_taps().empty() || !compiler.return_taps().empty();
    default:
      return true;
  }
}

}  // namespace

// Writes the lasting values of queued automation directly into the given compiler; changes marked
// ends_only are skipped.
void keep_automation_values(RenderPlanCompiler& compiler, const cmd::QueueAutomation& automation) {
  using Kind = cmd::AutomationChange::Kind;
  for (const cmd::AutomationChange& change : automation.changes) {
    if (change.ends_only) continue;
    switch (change.kind) {
      case Kind::kMute: {
        // A keyed change resolves its node through track_home and keeps the stored fixed flag; an
        // unkeyed one recomputes fixed from the node id, as by_node does.
        const NodeId node = change.key ? compiler.track_home(*change.key) : change.node;
        NodeParams params = compiler.node_params(node);
        // Values are thresholded at 0.5: 0.49 unmutes, 0.5 and above mutes.
        params.mute = change.value >= 0.5f;
        if (!change.key) params.fixed = daw::audio_graph::is_fixed_node_id(node);
        compiler.apply_params(node, params);
        break;
      }
      case Kind::kSendLevel:
        compiler.set_send_level(change.node, change.target, change.value);
        break;
      case Kind::kSendTrim:
        compiler.set_send_trim(change.node, change.target, change.value);
        break;
      // These kinds leave the compiler's values untouched.
      case Kind::kVolume:
      case Kind::kPan:
      case Kind::kGainTrim:
      case Kind::kPluginParameter:
      case Kind::kPluginBypass:  // what the slot plays: compensation counts the page's alone
        break;
    }
  }
}

// Starts from the node's current params so that only the one field the command names changes;
// other kinds give nullopt.
std::optional<ParamChange> command_params(const RenderPlanCompiler& compiler,
                                          const AudioCommand& command) {
  return std::visit(
      [&](const auto& k) -> std::optional<ParamChange> {
        using K = std::remove_cvref_t<decltype(k)>;
        // by_node recomputes fixed from the node id, while by_key keeps whatever fixed value is
        // stored.
        auto by_node = [&](NodeId node) {
          ParamChange change{node, compiler.node_params(node)};
          change.params.fixed = daw::audio_graph::is_fixed_node_id(node);
          return change;
        };
        auto by_key = [&](const SharedText& key) {
          // A null key is looked up as an empty string.
          const NodeId node = compiler.track_home(key ? std::string_view(*key) : "");
          return ParamChange{node, compiler.node_params(node)};
        };
        if constexpr (std::is_same_v<K, cmd::SetMasterGain>) {
          ParamChange change{kMaster, compiler.node_params(kMaster)};
          // The master gain is linear, not dB: NaN becomes 0, and 5.0 clamps to 4.0 while -1.0
          // clamps to 0.
          change.params.gain = std::isnan(k.gain) ? 0.0f : std::clamp(k.gain, 0.0f, 4.0f);
          // The master node is always marked fixed.
          change.params.fixed = true;
          return change;
        } else if constexpr (std::is_same_v<K, cmd::SetVolume>) {
          auto change = by_node(k.node);
          // Converted from dB: -20 dB stores 0.1, 0 dB stores 1.0.
          change.params.gain = gain_from_db(k.db);
          return change;
        } else if constexpr (std::is_same_v<K, cmd::SetPan>) {
          auto change = by_node(k.node);
          change.params.pan = k.pan;
          return change;
        } else if constexpr (std::is_same_v<K, cmd::SetMute>) {
          auto change = by_node(k.node);
          change.params.mute = k.muted;
          return change;
        } else if constexpr (std::is_same_v<K, cmd::SetSolo>) {
          auto change = by_node(k.node);
          change.params.solo = k.soloed;
          return change;
        } else if constexpr (std::is_same_v<K, cmd::SetVolumeByKey>) {
          auto change = by_key(k.key);
          change.params.gain = gain_from_db(k.db);
          return change;
        } else if constexpr (std::is_same_v<K, cmd::SetPanByKey>) {
          auto change = by_key(k.key);
          change.params.pan = k.pan;
          return change;
        } else if constexpr (std::is_same_v<K, cmd::SetMuteByKey>) {
          auto change = by_key(k.key);
          change.params.mute = k.muted;
          return change;
        } else if constexpr (std::is_same_v<K, cmd::SetSoloByKey>) {
          auto change = by_key(k.key);
          change.params.solo = k.soloed;
          return change;
        } else {
          return std::nullopt;
        }
      },
      command.payload);
}

// Never modifies compiler; the result carries an optional new state, plan and tap layout, and
// defer_plan affects only a kPlan outcome.
CompiledCommand compile_command(const RenderPlanCompiler& compiler, const AudioCommand& command,
                                bool defer_plan) {
  CompiledCommand out;
  // An empty result: no state, no plan, no layout.
  if (!may_change(compiler, command)) return out;
  // A swap with state always builds both plan and layout, whatever defer_plan says.
  if (const auto* swap = std::get_if<cmd::SwapMixer>(&command.payload); swap && swap->state) {
    // The whole state is rebuilt from the replacement: copying the old one would be waste.
    RenderPlanCompiler rebuilt = RenderPlanCompiler::from_mixer(swap->state->mixer);
    out.plan = rebuilt.build_plan();
    out.tap_layout = rebuilt.build_tap_layout();
    out.state.emplace(std::move(rebuilt));
    return out;
  }
  // The caller's compiler stays untouched; the submitter installs the returned state only after
  // the ring accepts the command.
  RenderPlanCompiler copy = compiler;
  switch (apply(copy, command)) {
    case Outcome::kUnchanged:
      // The copy is discarded, so the caller's state stays as it was.
      return out;
    case Outcome::kState:
      break;
    case Outcome::kPlan:
      // When deferred, only the flag is set; the submitter builds the owed plan with a later
      // command that does not defer.
      if (defer_plan) {
        out.plan_deferred = true;
      } else {
        out.plan = copy.build_plan();
      }
      break;
    case Outcome::kPlanAndLayout:
      // Plan and layout are built here even when defer_plan is set.
      out.plan = copy.build_plan();
      out.tap_layout = copy.build_tap_layout();
      break;
    case Outcome::kLayout:
      out.tap_layout = copy.build_tap_layout();
      break;
  }
  out.state.emplace(std::move(copy));
  return out;
}

}  // namespace korvanel::runtime
