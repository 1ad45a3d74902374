/*
 * Turns project automation into sorted breakpoints for an offline render, and applies the audio
 * commands that come from them to an offline mixer. compile_offline_automation builds a compile
 * context from the tempo map, sample rate, instrument table and the track-input node id mapping,
 * then collects the render automation in sorted order. apply_offline_audio_command sends each
 * command variant to the matching mixer setter. Plugin parameter and bypass commands are first
 * resolved to a plugin instance through either a listed instrument node or the node's effect
 * chain. Commands whose target cannot be resolved change nothing.
 */
#include "korvanel/runtime/mixdown/offline_automation.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/engine/plugin_instrument_node.h"
#include "korvanel/playback/automation_breakpoints.h"
#include "korvanel/runtime/audio_thread.h"
#include "korvanel/runtime/plugin_chain_kinds.h"

namespace korvanel::runtime::mixdown {
namespace {

using daw::engine::PluginInstrumentNode;

// Only nodes in instrument_nodes are looked up, with a linear search. Any other node gives null
// without asking the mixer.
PluginInstrumentNode* listed_instrument(daw::mixer::Mixer& mixer,
                                        std::span<const std::uint64_t> instrument_nodes,
                                        std::uint64_t node) {
  if (std::find(instrument_nodes.begin(), instrument_nodes.end(), node) ==
      instrument_nodes.end()) {
    return nullptr;
  }
  daw::MixerSource* source = mixer.source_by_node_id(node);
  return source == nullptr ? nullptr : source->as_any().as<PluginInstrumentNode>();
}

// kInstrument resolves to the instrument itself, kMidiProcessor to the MIDI processor in c.slot,
// and kEffect to that slot of the node's effect chain. A command with no target resolves to null.
daw::plugin::PluginInstance* parameter_target(daw::mixer::Mixer& mixer,
                                              std::span<const std::uint64_t> instrument_nodes,
                                              const cmd::SetPluginParameter& c) {
  const std::optional<PluginTarget> target = parameter_target_of(c);
  if (!target) return nullptr;
  switch (*target) {
    case PluginTarget::kInstrument:
      if (auto* node = listed_instrument(mixer, instrument_nodes, c.node)) {
        return node->instrument_instance();
      }
      return nullptr;
    case PluginTarget::kMidiProcessor:
      if (auto* node = listed_instrument(mixer, instrument_nodes, c.node)) {
        return node->midi_processor_slot(c.slot);
      }
      return nullptr;
    case PluginTarget::kEffect:
      if (auto* chain = node_effect_processor(mixer, c.node)) {
        return chain->slot_instance(c.slot);
      }
      return nullptr;
  }
  // Reached only for an enum value that none of the cases name.
  return nullptr;
}

// A lane's bypass: an effect slot's saved bypass (set when the chain was built) stays what
// delay compensation counts, as live.
void set_bypass(daw::mixer::Mixer& mixer, std::span<const std::uint64_t> instrument_nodes,
                const cmd::SetPluginBypass& c) {
  // Effect bypass needs no instrument listing; it goes straight to the node's effect chain.
  const std::optional<PluginTarget> target = bypass_target_of(c);
  if (target == PluginTarget::kEffect) {
    if (auto* chain = node_effect_processor(mixer, c.node)) {
      chain->set_slot_playing_bypassed(c.slot, c.bypassed);
    }
    return;
  }
  // If the target is absent, the lookup still runs but neither branch below matches, so nothing
  // changes.
  PluginInstrumentNode* node = listed_instrument(mixer, instrument_nodes, c.node);
  if (node == nullptr) return;
  if (target == PluginTarget::kInstrument) {
    node->set_instrument_bypassed(c.bypassed);
  } else if (target == PluginTarget::kMidiProcessor) {
    node->set_midi_processor_bypassed(c.slot, c.bypassed);
  }
}

}  // namespace

std::vector<daw::scheduler::AutomationBreakpoint> compile_offline_automation(
    const project::ProjectModel& project, const daw::TempoMap& tempo_map,
    std::uint32_t sample_rate, const playback::InstrumentTable& instruments) {
  // track_input_node_id is the same mapping the offline mixer is built with, so breakpoint node
  // ids match the mixer's nodes.
  const playback::AutomationCompileContext context(tempo_map, sample_rate, instruments,
                                                   daw::audio_graph::track_input_node_id);
  return playback::collect_sorted_breakpoints(
      playback::compile_automation_for_render(project, context));
}

void apply_offline_audio_command(daw::mixer::Mixer& mixer,
                                 std::span<const std::uint64_t> instrument_nodes,
                                 AudioCommand& command) {
  std::visit(
      [&](auto& c) {
        using C = std::decay_t<decltype(c)>;
        // Each branch is picked at compile time from the payload's type. Each one forwards the
        // command's own frame or sample offset where the setter takes one.
        if constexpr (std::is_same_v<C, cmd::SetPluginParameter>) {
          if (auto* instance = parameter_target(mixer, instrument_nodes, c)) {
            instance->set_param_at(c.parameter, c.value, c.sample_offset);
          }
        } else if constexpr (std::is_same_v<C, cmd::SetPluginBypass>) {
          set_bypass(mixer, instrument_nodes, c);
        } else if constexpr (std::is_same_v<C, cmd::SetVolume>) {
          mixer.set_volume_db(c.node, c.db, c.frame_offset);
        } else if constexpr (std::is_same_v<C, cmd::SetPan>) {
          mixer.set_pan(c.node, c.pan, c.frame_offset);
        } else if constexpr (std::is_same_v<C, cmd::SetVolumeByKey>) {
          // By-key commands without a key are dropped.
          if (c.key) mixer.set_volume_db_by_key(*c.key, c.db, c.frame_offset);
        } else if constexpr (std::is_same_v<C, cmd::SetPanByKey>) {
          if (c.key) mixer.set_pan_by_key(*c.key, c.pan, c.frame_offset);
        } else if constexpr (std::is_same_v<C, cmd::SetGainTrim>) {
          mixer.set_gain_trim_db(c.node, c.db, c.frame_offset);
        } else if constexpr (std::is_same_v<C, cmd::SetGainTrimByKey>) {
          if (c.key) mixer.set_gain_trim_db_by_key(*c.key, c.db, c.frame_offset);
        } else if constexpr (std::is_same_v<C, cmd::SetSendLevel>) {
          // Send level and send trim carry no frame offset.
          mixer.set_send_level(c.node, c.target, c.level);
        } else if constexpr (std::is_same_v<C, cmd::SetSendTrim>) {
          mixer.set_send_trim(c.node, c.target, c.trim);
        } else if constexpr (std::is_same_v<C, cmd::SetMute>) {
          mixer.set_mute(c.node, c.muted);
        } else if constexpr (std::is_same_v<C, cmd::SetMuteByKey>) {
          // Payload types that no branch names fall through and have no effect offline.
          if (c.key) mixer.set_mute_by_key(*c.key, c.muted);
        }
      },
      command.payload);
}

}  // namespace korvanel::runtime::mixdown
