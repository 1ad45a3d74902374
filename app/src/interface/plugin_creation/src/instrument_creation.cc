// The "instrument" branch of the creation commit: the node built and installed as the track's
// source, then the registrations, the replaced instrument and its chains forgotten.

#include <filesystem>
#include <utility>

#include "daw/core/log.h"
#include "daw/core/utf8.h"
#include "daw/engine/plugin_instrument_node.h"
#include "daw/mixer/mixer_parts.h"
#include "korvanel/interface/device_commands/track_input_commands.h"
#include "korvanel/interface/plugin_creation/instrument_node_build.h"
#include "korvanel/plugin_instances/bus_track_ids.h"

namespace korvanel::interface::plugin_creation {

daw::Result<InstrumentNodeBuild> build_instrument_node(CreationCommit& commit,
                                                       std::string source_label) {
  auto instance = create_activated_instance(commit);
  if (!instance) return daw::fail(instance.error().to_string());
  InstrumentNodeBuild build;
  build.shares = take_instance_shares(**instance);
  // The node sizes (and zero-fills) its buffers for the maximum block here, off the audio
  // thread.
  auto node = std::make_unique<daw::engine::PluginInstrumentNode>(std::move(*instance),
                                                                  commit.max_block,
                                                                  std::move(source_label));
  build.panic_counter = node->instrument_failure_counter();
  auto sent = submit(commit, runtime::AudioCommand(runtime::cmd::InsertInstrumentNode{
                                 commit.runtime_id, std::move(node),
                                 daw::mixer::make_shared_text(commit.request.track_id),
                                 daw::mixer::NodeParts::complete(), {}}));
  if (!sent) return daw::fail(sent.error());
  return build;
}

std::string plugin_panic_display_name(const daw::plugin::PluginIdentifier& identifier,
                                      std::string_view plugin_id) {
  const std::filesystem::path bundle(std::get<daw::plugin::Vst3PluginIdentifier>(identifier).path);
  const std::string name = bundle.filename().string();
  if (!name.empty() && daw::is_valid_utf8(name)) return name;
  return std::string(plugin_id);
}

namespace {

// An input the track got before it had an instrument plays from the track's own mixer input
// node, which the instrument node does not replace, and its source keeps its share of the
// hardware input: the node's source goes too, so that the track sounds only through the
// instrument. A failure becomes the clean-up warning.
void silence_audio_track_input(CreationCommit& commit) {
  const std::string& track_id = commit.request.track_id;
  runtime::SourceRegistry& sources = commit.services.audio.source_registry();
  const auto tables = sources.snapshot();
  if (!tables) return;
  const auto input = tables->track_inputs.find(track_id);
  if (input == tables->track_inputs.end()) return;
  auto removed = submit(commit, device_commands::track_input_install_command(input->second, nullptr,
                                                                             /*instrument=*/false));
  if (!removed) commit.warning.keep(removed.error());
  sources.remove_track_input(track_id);
}

}  // namespace

daw::Status commit_instrument(CreationCommit& commit) {
  const std::string& track_id = commit.request.track_id;
  if (plugin_instances::bus_node_id_for_track_id(track_id)) {
    return daw::fail("cannot add instrument to bus track " + track_id +
                     ": bus has effects chain only");
  }
  auto build = build_instrument_node(commit, "plugin");
  if (!build) return daw::fail(build.error());

  // The commit point is behind: nothing below fails the creation.
  PluginCreationServices& services = commit.services;
  write_back_capabilities(commit, build->shares.capabilities);
  release_retired_views(commit);
  if (auto removed = services.instances.remove_owner(commit.runtime_id); !removed) {
    commit.warning.keep(removed.error());
  }
  for (const auto& [runtime_id, text_id] : commit.plan.slots) {
    std::optional<std::string> unregistered = services.params.unregister(runtime_id);
    const std::optional<std::string>& known = text_id ? text_id : unregistered;
    if (known) services.panic.unregister(*known);
    services.latencies.remove(runtime_id);
  }
  if (auto released = device_commands::release_track_input(services.audio, services.inputs, track_id);
      !released) {
    commit.warning.keep(released.error());
  }
  silence_audio_track_input(commit);
  const std::uint32_t latency = build->shares.latency;
  register_window_and_params(commit, build->shares);
  services.instances.register_instrument(commit.runtime_id, track_id, commit.identifier,
                                         services.latencies);

  auto cell = services.meters.meter_for(daw::mixer::StripMeterKey::track(track_id));
  if (auto metered = submit(commit, runtime::AudioCommand(runtime::cmd::SetNodeMeter{
                                        commit.runtime_id, std::move(cell)}));
      !metered) {
    daw::log_line("[meter] ", "RegisterTrackMeter failed: " + metered.error());
  }
  services.panic.register_instance(commit.instance_id, track_id,
                                   plugin_panic_display_name(commit.identifier, commit.request.plugin_id),
                                   build->panic_counter);
  services.latencies.insert(commit.runtime_id, latency);
  return {};
}

}  // namespace korvanel::interface::plugin_creation
