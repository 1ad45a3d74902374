/*
 * Holds the engine-side and source-side steps of removing a track input runtime, plus the registry
 * cleanup for removed plugin instance ids. The teardown calls remove_track_from_engine first,
 * since it is the only step allowed to fail the teardown. Afterwards it calls remove_track_sources
 * and cleanup_removed_instances.
 */
#include "korvanel/interface/device_commands/track_runtime_removal.h"

#include <optional>
#include <string>

#include "daw/audio_graph/mixer_node_ids.h"
#include "korvanel/interface/device_commands/track_input_commands.h"
#include "korvanel/runtime/audio_runtime.h"

namespace korvanel::interface::device_commands {

namespace cmd = runtime::cmd;

daw::Status remove_track_from_engine(const protocol::RemoveTrackInputRuntimeArgs& args,
                                     runtime::AudioEngineState& audio,
                                     plugin_instances::PluginInstanceMap& instances) {
  // If the runtime slot lock fails, the removal fails with that error.
  auto slot = audio.runtime_slot().lock();
  if (!slot) return daw::fail(slot.error());
  runtime::AudioRuntime* running = slot->operator*().get();
  // Without a running runtime there is no graph to edit, so this counts as success.
  if (running == nullptr) return {};
  std::optional<runtime::AudioCommand> command;
  // An instrument's node is removed by its owner key, and a track without one sends no command. An
  // audio track's input node is detached by its id instead.
  if (args.track_kind == protocol::InputTrackKind::instrument) {
    if (auto owner = instances.find_owner_key_by_track_id(args.track_id)) {
      command = cmd::RemoveNode{*owner};
    }
  } else {
    command = cmd::DetachNode{daw::audio_graph::track_input_node_id(args.track_id)};
  }
  if (!command) return {};
  // The command is sent while the slot lock is still held, so the runtime cannot be swapped out
  // between lookup and send.
  return audio.send_audio_command_locked(*running, std::move(*command));
}

// release_track_input runs even when the registry step fails. If both fail, the registry error is
// the one returned.
daw::Status remove_track_sources(const protocol::RemoveTrackInputRuntimeArgs& args,
                                 runtime::AudioEngineState& audio,
                                 runtime::RealMixerInputSourceFactory& factory) {
  daw::Status registry;
  if (args.track_kind == protocol::InputTrackKind::audio) {
    runtime::SourceRegistry& sources = audio.source_registry();
    sources.remove_track_input(args.track_id);
    // The registry's own answer tells a poisoned lock from an absent track.
    if (auto known = sources.known_track_ids(); !known) {
      registry = daw::fail(known.error());
    } else {
      // A track is forgotten only when the registry could list its known ids.
      sources.forget_track(args.track_id);
    }
  }
  daw::Status released = release_track_input(audio, factory, args.track_id);
  if (!registry) return registry;
  return released;
}

// For each removed id, a page id is taken from the window entry, or else from the param entry.
// Window and param entries are removed with their results ignored. The panic monitor is
// unregistered only when a page id was found, and the latency entry is always dropped.
void cleanup_removed_instances(const plugin_instances::RuntimeIds& removed,
                               infra::plugin::PluginWindowRegistry& windows,
                               plugin_instances::PluginParamRegistry& params,
                               panic_monitor::PanicMonitorRegistry& panic,
                               plugin_instances::PluginLatencyRegistry& latencies) {
  for (const std::uint64_t id : removed) {
    std::optional<std::string> page_id;
    if (auto entry = windows.get_entry(id)) {
      page_id = entry->instance_id;
    } else if (auto param = params.entry(id)) {
      page_id = param->instance_id;
    }
    (void)windows.remove_viewless_entry(id);
    (void)params.unregister(id);
    if (page_id) panic.unregister(*page_id);
    latencies.remove(id);
  }
}

}  // namespace korvanel::interface::device_commands
