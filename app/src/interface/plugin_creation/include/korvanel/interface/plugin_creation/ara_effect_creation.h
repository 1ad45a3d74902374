#pragma once

// The variations of effect creation for an effect that an ARA binding desires on its bridge
// track. The ARA branch (commit_ara_effect) runs the effect branch with these at four steps:
//   instance      instantiate_ara_effect: through the bridge factory, which also builds the
//                 bridge (or, when the engine thread cannot be reached, a plain instance);
//   preparation   prepare_ara_effect: the saved state first, then the activation;
//   audio command report_ara_effect_enqueue_failure when the engine refused the effect;
//   registered    commit_ara_effect_runtime: the bridge committed to the registry and its
//                 musical context handed to the engine.
// Every failure is also published as the binding's status ("ara:bridge-status"); from the
// registration on nothing fails the creation, only the binding's status changes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/page_event_emitter.h"
#include "daw/plugin_api/plugin_host.h"
#include "daw/plugin_api/plugin_instance.h"
#include "korvanel/ara/bridge_factory.h"
#include "korvanel/ara/bridge_registry.h"
#include "korvanel/runtime/engine/engine.h"

namespace korvanel::interface::plugin_creation {

// What the ARA variant works with, borrowed from the creation's commit.
struct AraEffectServices {
  daw::PageEventEmitter& page;
  ara::AraBridgeRuntimeRegistry& registry;
  runtime::Engine* engine;  // none counts as an engine that is not started
  ara::AraBridgeFactory& factory;
  daw::plugin::PluginHost& host;  // the plain instance when there is no engine thread
};

// A desired effect's instance and what its bridge leaves for the registration step.
struct AraEffectInstance {
  std::unique_ptr<daw::plugin::PluginInstance> instance;
  std::shared_ptr<ara::AraBridgeHandle> bridge;        // none when no bridge was built
  std::shared_ptr<std::atomic<bool>> liveness;         // the transport actor's flag, or none
  protocol::AraBridgeStatus pending;                   // published when nothing is committed
};

// Fails with the factory's text, or with "audio io error: " and the plug-in error when the
// plain instantiation fails.
daw::Result<AraEffectInstance> instantiate_ara_effect(const AraEffectServices& services,
                                                      const ara::AraBridgePlanEntry& desired,
                                                      const ara::AraStreamFormat& format);

// The saved states, then the activation; a failure releases the instance and fails with
// "audio io error: " and the plug-in error.
daw::Status prepare_ara_effect(const AraEffectServices& services,
                               const ara::AraBridgePlanEntry& desired, AraEffectInstance& effect,
                               const std::optional<std::vector<std::uint8_t>>& component_state,
                               const std::optional<std::vector<std::uint8_t>>& controller_state,
                               std::uint32_t sample_rate, std::uint32_t max_block);

// Publishes the refusal as the binding's status; answers the refusal's text for the creation.
std::string report_ara_effect_enqueue_failure(const AraEffectServices& services,
                                              const ara::AraBridgePlanEntry& desired,
                                              std::string refusal);

// After the effect is registered. `registration_skipped`: the instance map's entry or chain
// step found its lock poisoned.
void commit_ara_effect_runtime(const AraEffectServices& services,
                               const ara::AraBridgePlanEntry& desired, AraEffectInstance effect,
                               bool registration_skipped);

}  // namespace korvanel::interface::plugin_creation
