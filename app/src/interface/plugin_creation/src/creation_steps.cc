// The steps every slot kind's branch shares: making the live instance, taking what it shares
// with the registries, and the best-effort steps right after the commit point.

#include <utility>

#include "daw/plugin_api/plugin_state_blobs.h"
#include "korvanel/infra/plugin/plugin_identifier_resolution.h"
#include "korvanel/interface/plugin_creation/creation_commit.h"

namespace korvanel::interface::plugin_creation {
namespace {

// Every failure in these shared steps, whether from instantiation, activation or restore, becomes
// an io AudioEngineError with the plug-in error's text.
daw::AudioEngineError plugin_failure(const daw::plugin::PluginError& error) {
  return daw::AudioEngineError::io(error.to_string());
}

}  // namespace

// Admission is checked before the host is asked, so a bundle this process may not load is never
// instantiated. Its failure never carries the not-found flag.
daw::Expected<LiveInstance, InstantiateFailure> instantiate_admitted(CreationCommit& commit) {
  if (auto admitted = infra::plugin::admit_plugin_bundle(commit.services.cache, commit.identifier,
                                                         commit.services.admission);
      !admitted) {
    return daw::Unexpected(InstantiateFailure{daw::AudioEngineError::io(admitted.error()), false});
  }
  auto made = commit.host->instantiate(commit.identifier);
  if (!made) {
    // The flag is set only for the host's NotFound kind, so callers can tell a missing plug-in
    // from other instantiation failures.
    const bool not_found = made.error().kind == daw::plugin::PluginErrorKind::NotFound;
    return daw::Unexpected(InstantiateFailure{plugin_failure(made.error()), not_found});
  }
  return std::move(*made);
}

daw::Expected<void, daw::AudioEngineError> activate_and_restore(CreationCommit& commit,
                                                                PluginInstance& instance) {
  // Activation comes before the state blobs here, the reverse of the ARA branch, which restores
  // first.
  if (auto active = instance.activate(commit.sample_rate, commit.max_block); !active) {
    return daw::Unexpected(plugin_failure(active.error()));
  }
  if (auto restored = daw::plugin::apply_plugin_state_blobs(instance, commit.component_state,
                                                            commit.controller_state);
      !restored) {
    return daw::Unexpected(plugin_failure(restored.error()));
  }
  return {};
}

daw::Expected<LiveInstance, daw::AudioEngineError> create_activated_instance(
    CreationCommit& commit) {
  auto made = instantiate_admitted(commit);
  // Only the error is kept; the not-found flag goes no further from this path.
  if (!made) return daw::Unexpected(std::move(made.error().error));
  LiveInstance instance = std::move(*made);
  // A failure from here on lets the instance go through its destructor alone.
  if (auto ready = activate_and_restore(commit, *instance); !ready) {
    return daw::Unexpected(std::move(ready.error()));
  }
  return instance;
}

InstanceShares take_instance_shares(PluginInstance& instance) {
  InstanceShares shares;
  // The view factory is detached now, so the shares keep it after the instance itself is moved
  // into the audio command.
  shares.view_factory = instance.detach_view_factory();
  shares.param_store = instance.param_store();
  const auto& descriptor = instance.descriptor();
  shares.params = descriptor.params;
  shares.gestures = instance.param_change_queue();
  // Latency and capabilities are copied from the descriptor as it stands at this moment.
  shares.latency = descriptor.latency_samples;
  shares.capabilities = descriptor.class_info.capabilities;
  return shares;
}

void write_back_capabilities(CreationCommit& commit,
                             const daw::plugin::PluginCapabilities& capabilities) {
  infra::plugin::write_back_plugin_capabilities(commit.services.cache, commit.services.cache_path,
                                                commit.identifier, capabilities);
}

void release_retired_views(CreationCommit& commit) {
  // With nothing retired, the main thread is not involved. A release failure only becomes a
  // warning, since this runs after the commit point.
  if (commit.retired.empty()) return;
  auto released = infra::plugin::release_plugin_factory_on_main_thread(
      std::move(commit.retired), commit.services.window_app, commit.services.windows);
  if (!released) commit.warning.keep(released.error().to_string());
}

void register_window_and_params(CreationCommit& commit, InstanceShares& shares) {
  commit.services.windows.register_instance(commit.runtime_id, commit.instance_id,
                                            commit.request.track_id,
                                            std::move(shares.view_factory));
  // The window is always registered, but the parameter registry gets an entry only when the
  // instance has a param store.
  if (shares.param_store) {
    commit.services.params.register_instance(commit.runtime_id, commit.instance_id,
                                             std::move(shares.param_store),
                                             std::move(shares.params), std::move(shares.gestures));
  }
}

daw::Status submit(CreationCommit& commit, runtime::AudioCommand command) {
  // Sends under the commit's runtime through the locked sender. Its failure is the refusal a
  // branch answers before anything is registered.
  return commit.services.audio.send_audio_command_locked(commit.runtime, std::move(command));
}

}  // namespace korvanel::interface::plugin_creation
