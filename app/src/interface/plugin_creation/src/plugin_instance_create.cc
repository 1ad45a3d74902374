// The creation's frame: the instance id, the run inside the view retirement runner, and the
// commit's common steps around the slot kinds' branches.

#include "korvanel/interface/plugin_creation/plugin_instance_create.h"

#include <utility>

#include "daw/core/base64.h"
#include "daw/core/log.h"
#include "daw/core/runtime_id.h"
#include "daw/core/utf8.h"
#include "daw/core/uuid.h"
#include "korvanel/ara/bridge_status_publish.h"
#include "korvanel/infra/plugin/plugin_identifier_resolution.h"
#include "korvanel/interface/plugin_creation/creation_delay_compensation.h"
#include "korvanel/interface/plugin_retirement/view_retirement_runner.h"

namespace korvanel::interface::plugin_creation {
namespace {

// Published as the degraded binding's message when a desired ARA entry does not match the request;
// the creation itself still goes on.
inline constexpr std::string_view kAraCreationMismatch =
    "ARA desired effect does not match the generic plugin reconcile request";

// The maximum block: the stream's buffer frames above 4096, else 4096.
std::uint32_t maximum_block(std::uint32_t buffer_frames) {
  // For example, 256 buffer frames give a 4096 block and 8192 give 8192, so the block is never
  // below 4096.
  return buffer_frames > 4096 ? buffer_frames : 4096;
}

// An empty text counts as absent; anything else must be canonical padded Base64.
daw::Result<SavedState> decode_saved_state(const std::optional<std::string>& text,
                                           std::string_view name) {
  // Both an absent and an empty text give an empty SavedState. A text that fails to decode fails
  // the creation, with the field name in the message, e.g. "invalid plugin state_base64: ...".
  if (!text || text->empty()) return SavedState{};
  auto bytes = daw::base64_decode_explained(*text);
  if (!bytes) return daw::fail("invalid plugin " + std::string(name) + ": " + bytes.error());
  return SavedState{std::move(*bytes)};
}

// The ARA binding that desires this instance, kept only when the request creates exactly
// that effect on the binding's bridge track; otherwise the binding is degraded and the
// creation goes on as a plain one.
std::optional<ara::AraBridgePlanEntry> desired_ara_entry(CreationCommit& commit) {
  // The binding is looked up by both the instance id and the runtime id. With no entry the
  // creation is plain and nothing is published.
  auto entry = commit.services.ara.desired_plan_for_instance(commit.instance_id, commit.runtime_id);
  if (!entry) return std::nullopt;
  // All three must hold: an insert slot, the request's track equal to the bridge track, and the
  // resolved identifier equal to the binding's plugin.
  if (commit.request.slot == kSlotInsert && commit.request.track_id == entry->bridge_audio_track_id &&
      commit.identifier == entry->plugin_identifier) {
    return entry;
  }
  auto status = ara::degraded_status(entry->binding_id, protocol::AraBridgeReasonCode::invalid_binding,
                                     std::string(kAraCreationMismatch));
  // Flagged recoverable before publishing. Any other slot kind that a binding desires also ends up
  // here, so the status is published even when the dispatch below then rejects an unknown slot.
  status.recoverable = true;
  ara::publish_ara_bridge_status(commit.services.events, commit.services.ara, std::move(status));
  return std::nullopt;
}

// An insert with a kept ARA entry takes the ARA effect branch. An unrecognised slot string fails
// with that string, after desired_ara_entry has run.
daw::Status dispatch_slot_kind(CreationCommit& commit) {
  const std::string& slot = commit.request.slot;
  if (slot == kSlotInsert) {
    return commit.ara_entry ? commit_ara_effect(commit) : commit_effect(commit);
  }
  if (slot == kSlotInstrument) return commit_instrument(commit);
  if (slot == kSlotMidiProcessor) return commit_midi_processor(commit);
  return daw::fail("unknown slot kind: " + slot);
}

}  // namespace

std::string creation_instance_id(const std::optional<std::string>& requested,
                                 std::string_view plugin_id) {
  // A requested id with any non-white-space character is kept verbatim, untrimmed. Otherwise the
  // id is the plugin id, "#" and a fresh UUID v4, so two creations without ids never share one.
  if (requested && !daw::trim_unicode_white_space(*requested).empty()) return *requested;
  return std::string(plugin_id) + "#" + daw::new_uuid_v4();
}

// The host, the started runtime, the identifier and both saved states are all settled before
// dispatch_slot_kind. A failure in any of them returns before a slot-kind branch runs.
daw::Result<std::string> apply_plugin_instance_creation(PluginCreationPlan plan,
                                                        infra::plugin::RetiredWindowEntries retired,
                                                        const PluginCreateRequest& request,
                                                        std::string instance_id,
                                                        PluginCreationServices& services) {
  auto host = services.host_state.host();
  if (!host) return daw::fail(host.error());

  // `slot` lives until the function returns, and audio_runtime is a reference through it. The
  // inner check catches a slot that holds no runtime yet.
  auto slot = services.audio.runtime_slot().lock();
  if (!slot) return daw::fail(slot.error());
  if (!**slot) return daw::fail("audio engine not started");
  runtime::AudioRuntime& audio_runtime = ***slot;
  const auto format = audio_runtime.stream_format();

  auto identifier = infra::plugin::resolve_missing_bundle_by_class_id(
      services.cache, infra::plugin::plugin_identifier_from_plugin_id(request.plugin_id));
  auto component = decode_saved_state(request.state_base64, "state_base64");
  if (!component) return daw::fail(component.error());
  auto controller = decode_saved_state(request.controller_state_base64, "controller_state_base64");
  if (!controller) return daw::fail(controller.error());

  // Derived from the id string in the same way as in create_plugin_instance, so the plan and the
  // commit name the same runtime id.
  const std::uint64_t runtime_id = daw::runtime_id_from_str(instance_id);
  CreationCommit commit{services,
                        request,
                        std::move(instance_id),
                        runtime_id,
                        std::move(*host),
                        audio_runtime,
                        format.sample_rate,
                        maximum_block(format.buffer_frames),
                        std::move(identifier),
                        std::move(*component),
                        std::move(*controller),
                        std::move(plan),
                        std::move(retired),
                        std::nullopt,
                        {}};
  // Decided only once the commit exists, because the match reads the request, the resolved
  // identifier and both ids from it.
  commit.ara_entry = desired_ara_entry(commit);
  // A failed branch returns here, before delay compensation is published and before any warning is
  // logged.
  if (auto committed = dispatch_slot_kind(commit); !committed) return daw::fail(committed.error());

  publish_creation_delay_compensation(commit);
  // Warnings kept after a branch's commit point are only logged. The creation still answers with
  // its id.
  if (const auto& warning = commit.warning.text()) {
    daw::log_line("[plugin] ", "post-commit cleanup warning: " + *warning);
  }
  return std::move(commit.instance_id);
}

daw::Result<std::string> create_plugin_instance(const PluginCreateRequest& request,
                                                PluginCreationServices& services) {
  // The id is fixed once, before the retirement run. Its runtime id goes to the planner, and the
  // apply lambda passes a copy of the same string to the commit.
  std::string instance_id = creation_instance_id(request.instance_id, request.plugin_id);
  const std::uint64_t runtime_id = daw::runtime_id_from_str(instance_id);
  const plugin_retirement::PluginOperationContext context{services.audio, services.instances,
                                                          services.windows};
  // Runs under a shared runtime lock. The planning lambda builds the plan,
  // retirement_plan_eq_plugin_create compares plans, and the apply lambda receives the plan with
  // the retired window entries; answer() yields the result.
  return plugin_retirement::with_plugin_view_retirement(
             context, plugin_retirement::RuntimeLockMode::shared,
             plugin_retirement::close_retired_views_of(services.window_app),
             [&] {
               return plan_plugin_instance_creation(services.instances, runtime_id, request.slot,
                                                    instance_id, services.windows,
                                                    services.params);
             },
             &infra::plugin::retirement_plan_eq_plugin_create,
             [&](PluginCreationPlan plan, infra::plugin::RetiredWindowEntries retired) {
               return apply_plugin_instance_creation(std::move(plan), std::move(retired), request,
                                                     instance_id, services);
             })
      .answer();
}

daw::Result<std::string> plugin_instance_create_body(
    std::string track_id, std::string plugin_id, std::string slot,
    std::optional<std::uint8_t> index, std::optional<std::string> state_base64,
    std::optional<std::string> instance_id, std::optional<std::string> controller_state_base64,
    dispatch::AppHandle& app) {
  // A missing managed state fails here, before the request is built.
  auto services = plugin_creation_services(app);
  if (!services) return daw::fail(services.error());
  const PluginCreateRequest request{std::move(track_id),       std::move(plugin_id),
                                    std::move(slot),           index,
                                    std::move(state_base64),   std::move(instance_id),
                                    std::move(controller_state_base64)};
  return create_plugin_instance(request, *services);
}

}  // namespace korvanel::interface::plugin_creation
