/*
 * The steps of the ARA effect branch, in the order the caller runs them: make the instance,
 * restore and activate it, install it, then commit the bridge. A failing step publishes a degraded
 * status for the binding, to the page and the bridge registry, before it answers its text. With an
 * engine command channel, the instance comes from the bridge factory with the engine's transport
 * channel and shared timeline. Without one, it is a plain instance whose pending status already
 * says why. After the registration, the bridge goes to the bridge registry and its musical-context
 * sink goes to the engine.
 */
#include "korvanel/interface/plugin_creation/ara_effect_creation.h"

#include <utility>
#include <variant>

#include "daw/plugin_api/plugin_state_blobs.h"
#include "korvanel/ara/bridge_status_publish.h"

namespace korvanel::interface::plugin_creation {
namespace {

using protocol::AraBridgeReasonCode;

// Builds the binding's degraded status from a reason and a message, then publishes it through both
// the page emitter and the bridge registry.
void publish_degraded(const AraEffectServices& services, const ara::AraBridgePlanEntry& desired,
                      AraBridgeReasonCode reason, std::string message) {
  ara::publish_ara_bridge_status(
      services.page, services.registry,
      ara::degraded_status(desired.binding_id, reason, std::move(message)));
}

// Gives a plug-in failure the same "audio io error" text form that the plain effect branch
// answers.
std::string plugin_io_error(const daw::plugin::PluginError& error) {
  return daw::AudioEngineError::io(error.to_string()).to_string();
}

}  // namespace

daw::Result<AraEffectInstance> instantiate_ara_effect(const AraEffectServices& services,
                                                      const ara::AraBridgePlanEntry& desired,
                                                      const ara::AraStreamFormat& format) {
  // With no engine, a failed result carrying the engine-not-started text stands in for the
  // channel. A missing engine and a failing command sender then both take the plain path below.
  auto channel = services.engine != nullptr
                     ? services.engine->command_sender()
                     : daw::Result<std::shared_ptr<runtime::EngineTransportSink>>(
                           daw::fail(std::string(runtime::kEngineNotStartedText)));
  if (!channel) {
    // No engine thread to follow: the effect runs as a plain one and the binding says why.
    auto instance = services.host.instantiate(desired.plugin_identifier);
    // Even the plain fallback cannot be made, so the binding is reported as plugin_unavailable and
    // creation fails with the same text.
    if (!instance) {
      std::string text = plugin_io_error(instance.error());
      publish_degraded(services, desired, AraBridgeReasonCode::plugin_unavailable, text);
      return daw::fail(std::move(text));
    }
    // No bridge and no liveness here. commit_ara_effect_runtime therefore later publishes this
    // pending status, degraded as runtime_unavailable, as it stands.
    return AraEffectInstance{std::move(instance).value(), nullptr, nullptr,
                             ara::degraded_status(desired.binding_id,
                                                  AraBridgeReasonCode::runtime_unavailable,
                                                  "ARA transport actor is unavailable: " +
                                                      channel.error())};
  }

  ara::AraBridgeRequest request;
  request.plugin_identifier = desired.plugin_identifier;
  request.binding_id = desired.binding_id;
  request.document_name = desired.document_name;
  request.archive_restore = desired.archive_restore;
  request.shared_timeline = services.engine->shared_timeline();
  request.transport_actor.channel = std::move(channel).value();
  request.stream_format = format;
  ara::AraBridgeCreation creation = services.factory.create(request);
  // The factory answers a variant. On failure, its message becomes both the degraded status text
  // and the creation's failure text.
  if (const auto* failed = std::get_if<ara::AraBridgeInstantiationFailed>(&creation)) {
    publish_degraded(services, desired, AraBridgeReasonCode::plugin_unavailable,
                     "ARA plug-in could not be instantiated: " + failed->message);
    return daw::fail(failed->message);
  }
  // The pending status is computed from the whole creation before the created instance and control
  // are moved out of it below.
  protocol::AraBridgeStatus pending = ara::ara_bridge_creation_status(desired, creation);
  auto& created = std::get<ara::AraBridgeCreated>(creation);
  // Liveness is the request's transport_actor.active, read after the factory has had the request.
  return AraEffectInstance{std::move(created.instance), std::move(created.control),
                           request.transport_actor.active, std::move(pending)};
}

daw::Status prepare_ara_effect(const AraEffectServices& services,
                               const ara::AraBridgePlanEntry& desired, AraEffectInstance& effect,
                               const std::optional<std::vector<std::uint8_t>>& component_state,
                               const std::optional<std::vector<std::uint8_t>>& controller_state,
                               std::uint32_t sample_rate, std::uint32_t max_block) {
  // The state goes in before the activation, so a bridge sees its document restored first.
  auto prepared =
      daw::plugin::apply_plugin_state_blobs(*effect.instance, component_state, controller_state);
  // Activation runs only when the restore succeeded, so the error reported is the first one met.
  if (prepared) prepared = effect.instance->activate(sample_rate, max_block);
  if (prepared) return {};
  std::string text = plugin_io_error(prepared.error());
  publish_degraded(services, desired, AraBridgeReasonCode::model_failed,
                   "ARA companion VST3 lifecycle failed: " + text);
  // Only the instance is released on failure. The rest of the effect value stays with the caller.
  effect.instance.reset();
  return daw::fail(std::move(text));
}

// The refusal text passes through unchanged, so the creation fails with the audio command's own
// text while the binding shows it prefixed.
std::string report_ara_effect_enqueue_failure(const AraEffectServices& services,
                                              const ara::AraBridgePlanEntry& desired,
                                              std::string refusal) {
  publish_degraded(services, desired, AraBridgeReasonCode::runtime_unavailable,
                   "ARA effect graph enqueue failed: " + refusal);
  return refusal;
}

void commit_ara_effect_runtime(const AraEffectServices& services,
                               const ara::AraBridgePlanEntry& desired, AraEffectInstance effect,
                               bool registration_skipped) {
  // The graph holds the effect but the instance map does not. The bridge is not committed and goes
  // away with `effect` when this returns.
  if (registration_skipped) {
    publish_degraded(services, desired, AraBridgeReasonCode::runtime_unavailable,
                     "ARA effect graph committed but plugin registry commit failed");
    return;
  }
  // This is the plain path, including the no-engine fallback whose pending status is already
  // degraded.
  if (effect.bridge == nullptr || effect.liveness == nullptr) {
    ara::publish_ara_bridge_status(services.page, services.registry, std::move(effect.pending));
    return;
  }
  // The sink is taken before the bridge is moved into the registry, because `effect.bridge` is
  // empty after that move.
  std::shared_ptr<ara::AraMusicalContextSink> sink = effect.bridge->musical_context_sink();
  auto committed = services.registry.commit_runtime(desired, std::move(effect.bridge),
                                                    std::move(effect.pending), effect.liveness);
  if (!committed) {
    publish_degraded(services, desired, AraBridgeReasonCode::runtime_unavailable,
                     std::move(committed).error());
    return;
  }
  // Runtimes the registry dropped while committing are detached on the engine. Each send's result
  // is ignored.
  for (const ara::AraEngineKey& key : committed->dropped) {
    (void)services.engine->send(runtime::engine_command::DetachPluginRuntime{key});
  }
  ara::publish_ara_bridge_status(services.page, services.registry, committed->status);
  // A bridge without a sink fails here. It takes the same runtime_failed path as an engine that
  // refuses the attach command.
  daw::Status sent = sink == nullptr
                         ? daw::fail(std::string("the bridge has no musical context"))
                         : services.engine->send(
                               runtime::engine_command::AttachPluginRuntime{sink, committed->key});
  if (sent) return;
  // runtime_failed may answer nothing, and then no further status is published.
  if (auto ended = services.registry.runtime_failed(
          committed->key, "ARA musical-context sink registration failed: " + sent.error())) {
    ara::publish_ara_bridge_status(services.page, services.registry, std::move(*ended));
  }
}

}  // namespace korvanel::interface::plugin_creation
