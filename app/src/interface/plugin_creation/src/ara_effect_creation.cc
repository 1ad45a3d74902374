// The "insert" branch for an effect an ARA binding desires: the effect branch with its
// instance from the bridge factory, its state restored before the activation, its failures
// reported as the binding's status, and after the registration the bridge committed to the
// bridge registry and handed to the engine.

#include "korvanel/interface/plugin_creation/ara_effect_creation.h"

#include <algorithm>
#include <string>
#include <utility>

#include "korvanel/ara/bridge_status_publish.h"
#include "korvanel/infra/plugin/plugin_bundle_admission.h"
#include "korvanel/interface/plugin_creation/effect_creation.h"

namespace korvanel::interface::plugin_creation {
namespace {

// Whether the instance map's entry and chain steps of the registration both took effect.
bool effect_registered(plugin_instances::PluginInstanceMap& instances, std::uint64_t owner,
                       std::uint64_t runtime_id) {
  if (!instances.entry(runtime_id)) return false;
  const auto chain = instances.effect_chain_ids(owner);
  return chain && std::find(chain->begin(), chain->end(), runtime_id) != chain->end();
}

}  // namespace

daw::Status commit_ara_effect(CreationCommit& commit) {
  const ara::AraBridgePlanEntry& desired = *commit.ara_entry;
  PluginCreationServices& services = commit.services;
  auto owner = effect_creation_owner(commit);
  if (!owner) return daw::fail(owner.error());

  // The platform's factory over the creation's host when the application manages none.
  ara::UnavailableAraBridgeFactory platform_factory(
      [host = commit.host](const daw::plugin::PluginIdentifier& identifier) {
        return host->instantiate(identifier);
      });
  ara::AraBridgeFactory& factory =
      services.ara_host != nullptr && services.ara_host->factory != nullptr
          ? *services.ara_host->factory
          : platform_factory;
  const AraEffectServices ara_services{services.events, services.ara, services.engine, factory,
                                       *commit.host};

  // A bundle this process may not load is refused here as for any effect.
  if (auto admitted =
          infra::plugin::admit_plugin_bundle(services.cache, commit.identifier, services.admission);
      !admitted) {
    std::string text = daw::AudioEngineError::io(admitted.error()).to_string();
    ara::publish_ara_bridge_status(
        services.events, services.ara,
        ara::degraded_status(desired.binding_id, protocol::AraBridgeReasonCode::plugin_unavailable,
                             "ARA plug-in could not be instantiated: " + text));
    return daw::fail(std::move(text));
  }

  const auto stream = commit.runtime.stream_format();
  auto effect = instantiate_ara_effect(
      ara_services, desired,
      ara::AraStreamFormat{static_cast<double>(commit.sample_rate), commit.max_block,
                           stream.channels});
  if (!effect) return daw::fail(effect.error());
  if (auto prepared = prepare_ara_effect(ara_services, desired, *effect, commit.component_state,
                                         commit.controller_state, commit.sample_rate,
                                         commit.max_block);
      !prepared) {
    return prepared;
  }
  if (auto installed = install_effect(commit, *owner, std::move(effect->instance)); !installed) {
    return daw::fail(report_ara_effect_enqueue_failure(ara_services, desired, installed.error()));
  }
  const bool skipped = !effect_registered(services.instances, *owner, commit.runtime_id);
  commit_ara_effect_runtime(ara_services, desired, std::move(*effect), skipped);
  return {};
}

}  // namespace korvanel::interface::plugin_creation
