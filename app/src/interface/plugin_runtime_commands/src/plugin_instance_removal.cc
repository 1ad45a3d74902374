/*
 * Removes one live plug-in instance from the engine and from every registry that knows it. The
 * plan reads the instance's placement, the ids it covers and each one's page id, and the view
 * retirement runner closes their editors before handing the plan and the retired set to the apply
 * step. The apply step suspends the ARA runtimes, then sends the single engine command under the
 * engine state lock. If that fails, it restores the runtimes, discards the set and fails.
 * Otherwise it releases the factories, cleans up the ARA runtimes, instance map, parameters,
 * panic, latencies and track input, republishes delay compensation and logs any failures as
 * warnings. The command body runs all of this as a blocking job.
 */
#include "korvanel/interface/plugin_runtime_commands/plugin_instance_removal.h"

#include <utility>

#include "daw/core/runtime_id.h"
#include "korvanel/interface/device_commands/track_input_commands.h"
#include "korvanel/interface/dispatch/async_runtime.h"
#include "korvanel/interface/plugin_chain_commands/delay_compensation.h"
#include "korvanel/interface/plugin_retirement/view_retirement_runner.h"
#include "korvanel/runtime/plugin_chain_kinds.h"
#include "korvanel/runtime/audio_runtime.h"

namespace korvanel::interface::plugin_runtime_commands {
namespace {

namespace placement = plugin_instances::placement;
namespace cmd = runtime::cmd;

// An effect slot removes from its owner's effect chain at that slot, and a MIDI processor slot
// from the MIDI processor chain. Any other placement removes the whole node for the key.
runtime::AudioCommand engine_change(const PluginInstancePlacement& where, std::uint64_t key) {
  using runtime::RemovalChainKind;
  if (const auto* effect = std::get_if<placement::EffectSlot>(&where)) {
    return runtime::remove_plugin(RemovalChainKind::kEffect, effect->slot, effect->owner_key);
  }
  if (const auto* processor = std::get_if<placement::MidiProcessorSlot>(&where)) {
    return runtime::remove_plugin(RemovalChainKind::kMidiProcessor, processor->slot,
                                  processor->owner_key);
  }
  return cmd::RemoveNode{key};
}

// Under the "engine state" lock: the one audio command of the placement.
daw::Status submit_engine_change(const PluginRemoval& removal, const PluginInstancePlacement& where) {
  // A failed lock answers with the lock's error, and an empty slot with the not-started error.
  auto slot = removal.audio.runtime_slot().lock();
  if (!slot) return daw::fail(slot.error());
  runtime::AudioRuntime* running = slot->operator*().get();
  if (running == nullptr) return daw::fail(daw::AudioEngineError::not_started().to_string());
  return removal.audio.send_audio_command_locked(*running, engine_change(where, removal.key));
}

// Mirrors engine_change on the instance map: chained placements leave their owner's list, anything
// else removes the owner itself.
daw::Status remove_from_map(const PluginRemoval& removal, const PluginInstancePlacement& where) {
  if (const auto* effect = std::get_if<placement::EffectSlot>(&where)) {
    return removal.instances.remove_effect(effect->owner_key, removal.key);
  }
  if (const auto* processor = std::get_if<placement::MidiProcessorSlot>(&where)) {
    return removal.instances.remove_midi_processor(processor->owner_key, removal.key);
  }
  auto removed = removal.instances.remove_owner(removal.key);
  if (!removed) return daw::fail(std::move(removed).error());
  return {};
}

}  // namespace

daw::Result<PluginRemovalPlan> plan_plugin_instance_removal(const PluginRemoval& removal) {
  // An unknown key fails the plan, so nothing is retired or changed.
  auto where = removal.instances.placement_of(removal.key);
  if (!where) return daw::fail(std::move(where).error());
  // The ids are every instance the placement covers, for example an owner and its chained
  // instances, and named starts empty.
  PluginRemovalPlan plan{plugin_instances::instance_ids(*where, removal.key), std::move(*where),
                         {}, std::nullopt};
  const plugin_retirement::PluginRuntimeServices& services = removal.services;
  // Page ids are looked up in the window entry first, then the parameter entry, then the command's
  // own id for the key itself. A covered instance found in neither registry keeps nullopt.
  for (const std::uint64_t id : plan.instance_ids) {
    RemovedInstanceRef named{id, std::nullopt};
    if (auto entry = services.windows->get_entry(id)) {
      named.text_id = entry->instance_id;
    } else if (auto param = services.params->entry(id)) {
      named.text_id = param->instance_id;
    } else if (id == removal.key) {
      named.text_id = removal.instance_id;
    }
    plan.named.push_back(std::move(named));
  }
  // The editors of every covered instance retire. The runner compares whole plans, so any change
  // here between passes supersedes the run.
  plan.runtime_ids = plan.instance_ids;
  return plan;
}

daw::Status apply_plugin_instance_removal(const PluginRemoval& removal, PluginRemovalPlan plan,
                                          infra::plugin::RetiredWindowEntries retired) {
  const plugin_retirement::PluginRuntimeServices& services = removal.services;
  // The ARA runtimes are suspended before the engine change so that a failure can restore them.
  plugin_retirement::AraSuspension suspended =
      plugin_retirement::suspend_ara_runtimes(services, plan.instance_ids);
  if (auto changed = submit_engine_change(removal, plan.placement); !changed) {
    suspended.restore();
    // The retired set is discarded on failure.
    retired.discard();
    return changed;
  }

  // From here on nothing fails the removal; each failure is a warning line.
  std::vector<std::string> warnings;
  // Nothing is sent to the main thread when no editor retired.
  if (!retired.empty()) {
    auto released = infra::plugin::release_plugin_factory_on_main_thread(
        std::move(retired), services.window_app, *services.windows);
    if (!released) warnings.push_back(released.error().to_string());
  }
  // The instances the ARA registry removes are the ones whose runtimes are forgotten.
  plugin_retirement::forget_ara_runtimes(services,
                                         services.ara->remove_instances(plan.instance_ids));
  if (auto removed = remove_from_map(removal, plan.placement); !removed) {
    warnings.push_back(removed.error());
  }
  for (const RemovedInstanceRef& named : plan.named) {
    std::optional<std::string> unregistered = services.params->unregister(named.runtime_id);
    // An instance without a page id in the plan uses the one that unregistering its parameters
    // returned, if any.
    const std::optional<std::string>& text_id = named.text_id ? named.text_id : unregistered;
    if (text_id) services.panic->unregister(*text_id);
    services.latencies->remove(named.runtime_id);
  }
  // Only an owner placement that has a track id gives its track input back.
  if (const auto* owner = std::get_if<placement::Owner>(&plan.placement); owner && owner->track_id) {
    if (auto released = device_commands::release_track_input(removal.audio, removal.inputs,
                                                             *owner->track_id);
        !released) {
      warnings.push_back(released.error());
    }
  }
  // Delay compensation is republished only when an engine is present.
  if (services.engine) {
    plugin_chain_commands::publish_delay_compensation(*services.engine, removal.instances,
                                                      *services.latencies);
  }
  // Warnings are logged only after every cleanup step has run, so one failure doesn't skip the
  // rest.
  for (const std::string& warning : warnings) {
    plugin_retirement::log_post_remove_warning("[plugin] ", warning);
  }
  return {};
}

daw::Status remove_plugin_instance(std::string instance_id, runtime::AudioEngineState& audio,
                                   plugin_instances::PluginInstanceMap& instances,
                                   runtime::RealMixerInputSourceFactory& inputs,
                                   const plugin_retirement::PluginRuntimeServices& services) {
  const std::uint64_t key = daw::runtime_id_from_str(instance_id);
  // The runtime key is derived from the text id once, and the removal context holds both for the
  // steps.
  const PluginRemoval removal{std::move(instance_id), key, audio, instances, inputs, services};
  return plugin_retirement::with_plugin_view_retirement(
             plugin_retirement::operation_context(audio, instances, services),
             plugin_retirement::RuntimeLockMode::shared,
             plugin_retirement::close_retired_views_of(services.window_app),
             [&] { return plan_plugin_instance_removal(removal); },
             [](const PluginRemovalPlan& a, const PluginRemovalPlan& b) { return a == b; },
             [&](PluginRemovalPlan plan, infra::plugin::RetiredWindowEntries retired) {
               return apply_plugin_instance_removal(removal, std::move(plan), std::move(retired));
             })
      .answer();
}

dispatch::Task<daw::Status> plugin_instance_remove_body(
    std::string instance_id, std::shared_ptr<runtime::AudioEngineState> audio,
    std::shared_ptr<plugin_instances::PluginInstanceMap> instances,
    std::shared_ptr<runtime::RealMixerInputSourceFactory> inputs, dispatch::AppHandle& app) {
  // The runner blocks while editors close on the main thread, so it runs as a blocking job whose
  // failure text starts with kPluginRemoveJobFailure. The lambda holds the shared pointers,
  // keeping the state alive until the job ends.
  auto job = dispatch::run_blocking_job<daw::Status>(
      app.async_runtime(), kPluginRemoveJobFailure,
      [instance_id = std::move(instance_id), audio, instances, inputs,
       services = plugin_retirement::plugin_runtime_services(app, "plugin_instance_remove")] {
        return remove_plugin_instance(instance_id, *audio, *instances, *inputs, services);
      });
  co_return co_await std::move(job);
}

}  // namespace korvanel::interface::plugin_runtime_commands
