/*
 * Resets the plug-in runtime for a project load. The job runs as a blocking job inside the plug-in
 * view retirement wrapper, under an exclusive runtime lock. It suspends every ARA runtime, builds
 * a fresh mixer seeded with the request's track strips and swaps it onto the running audio
 * runtime. If the swap fails, it restores the suspension and returns the failure. Once the swap
 * succeeds, nothing fails the reset: it bumps the project generation, drops carried strips and
 * clears the inputs, sources and plug-in registries.
 */
#include "korvanel/interface/plugin_runtime_commands/project_runtime_reset.h"

#include <utility>

#include "korvanel/engine_config/plugin_runtime_clear.h"
#include "korvanel/interface/dispatch/async_runtime.h"
#include "korvanel/interface/plugin_retirement/view_retirement_runner.h"
#include "korvanel/runtime/audio_runtime.h"

namespace korvanel::interface::plugin_runtime_commands {
namespace {

using runtime::PluginRetireQueue;

// Builds the mixer from the running runtime, the request's track ids and the current output
// routing, then applies each audio track strip's gain, pan, mute and solo. The values are in the
// state before the swap command carries it to the audio thread. The tests see a1 at
// gain_from_db(-6) ≈ 0.501 in the SwapMixer itself.
std::unique_ptr<runtime::MixerState> fresh_mixer(const ProjectRuntimeReset& reset,
                                                 const runtime::AudioRuntime& running) {
  std::unique_ptr<runtime::MixerState> state = runtime::build_engine_mixer_state(
      running, reset.args.track_ids, reset.audio.output_routing());
  runtime::register_fixed_owner_gates(state->mixer, *reset.audio.owner_gates());
  for (const protocol::ProjectRuntimeTrackStrip& strip : reset.args.audio_track_strips) {
    state->mixer.ensure_track_strip(strip.track_id);  // a track the request does not list too
    state->mixer.set_volume_db_by_key_now(strip.track_id, strip.gain_db);
    state->mixer.set_pan_by_key_now(strip.track_id, strip.pan);
    state->mixer.set_mute_by_key(strip.track_id, strip.mute);
    state->mixer.set_solo_by_key(strip.track_id, strip.solo);
  }
  // services.meters is dereferenced without a check, so a reset needs a meter registry in its
  // services.
  runtime::attach_bus_meter_cells(state->mixer, *reset.services.meters);
  return state;
}

// A failed slot lock (a poisoned engine state) becomes the reset's failure. An empty slot means
// the engine is stopped, so nothing is sent and the reset goes on to clear the registries anyway.
daw::Status exchange_mixer(const ProjectRuntimeReset& reset) {
  auto slot = reset.audio.runtime_slot().lock();
  if (!slot) return daw::fail(slot.error());
  runtime::AudioRuntime* running = slot->operator*().get();
  if (running == nullptr) return {};  // no mixer to replace
  runtime::AudioCommand swap = runtime::cmd::SwapMixer{fresh_mixer(reset, *running)};
  PluginRetireQueue* retirement = reset.services.retirement.get();
  // The kMixerReplacement hold is taken before sending, so it is in place whenever the audio
  // thread acts on the swap. On success this function leaves it taken.
  if (retirement != nullptr) retirement->take_hold(PluginRetireQueue::kMixerReplacement);
  // Uses the locked variant because the slot lock is still held. A full command ring fails here
  // ("audio command queue is full"), and the hold is given back so its count returns to 0.
  if (auto sent = reset.audio.send_audio_command_locked(*running, std::move(swap)); !sent) {
    if (retirement != nullptr) retirement->release_hold(PluginRetireQueue::kMixerReplacement);
    return sent;
  }
  return {};
}

}  // namespace

// On a failed exchange, the retired entries are discarded and no owner is released. After a
// successful exchange, the owners are released; a release failure is only logged, so the reset
// still succeeds.
daw::Status rebuild_mixer_configuration(const ProjectRuntimeReset& reset,
                                        infra::plugin::RetiredWindowEntries retired) {
  if (auto exchanged = exchange_mixer(reset); !exchanged) {
    retired.discard();
    return exchanged;
  }
  if (auto released = plugin_retirement::release_retired_owners(reset.services, std::move(retired));
      !released) {
    plugin_retirement::log_post_remove_warning("[plugin] ", released.error());
  }
  return {};
}

// The ARA suspension is restored only when the rebuild fails. On success the suspended runtimes
// are forgotten below, along with what the ARA registry's reset returns.
daw::Status apply_project_runtime_reset(const ProjectRuntimeReset& reset,
                                        infra::plugin::RetiredWindowEntries retired) {
  const plugin_retirement::PluginRuntimeServices& services = reset.services;
  plugin_retirement::AraSuspension suspended = plugin_retirement::suspend_every_ara_runtime(services);
  if (auto rebuilt = rebuild_mixer_configuration(reset, std::move(retired)); !rebuilt) {
    suspended.restore();
    return rebuilt;
  }

  // From here on nothing fails the reset.
  reset.audio.project_generation()->fetch_add(1);
  // Strips a failed restart left waiting belong to the project before: no later start may
  // play this one on them.
  reset.audio.drop_carried_strips();
  plugin_retirement::forget_ara_runtimes(services, services.ara->reset());
  // The input factory is optional, and its result is ignored because no step after the exchange
  // may fail the reset.
  if (services.inputs) (void)services.inputs->release_all_inputs();
  // Clears even through a poisoned lock, for the same reason.
  reset.audio.last_input_per_track().lock_ignoring_poison()->clear();
  // Keeps only the request's track ids: trackIds a1, a2, i9 leave exactly those known.
  reset.audio.source_registry().reset_keeping_tracks(reset.args.track_ids);
  // The last member stays empty unless an engine exists.
  engine_config::PluginRuntimeRegistries registries{services.params.get(), services.panic.get(),
                                                    services.latencies.get(), &reset.instances,
                                                    {}};
  if (services.engine) {
    // Sends a default-constructed SetDelayCompensation to the engine, ignoring whether the send
    // succeeds.
    registries.clear_delay_compensation = [engine = services.engine] {
      (void)engine->send(runtime::engine_command::SetDelayCompensation{});
    };
  }
  // Track meters of the request's audio track ids are kept. In the tests, track:a1 and master
  // survive and track:i1 does not.
  engine_config::clear_plugin_runtime(
      registries, engine_config::KeptTrackMeters{services.meters.get(), &reset.args.audio_track_ids});
  return {};
}

// The plan factory always yields an empty RetirementPlanProjectReset, which the equality function
// compares. The retired window entries the wrapper hands over go to apply_project_runtime_reset.
daw::Status reset_plugin_runtime_for_project_load(
    const protocol::ProjectRuntimeResetArgs& args, runtime::AudioEngineState& audio,
    plugin_instances::PluginInstanceMap& instances,
    const plugin_retirement::PluginRuntimeServices& services) {
  const ProjectRuntimeReset reset{args, audio, instances, services};
  return plugin_retirement::with_plugin_view_retirement(
             plugin_retirement::operation_context(audio, instances, services),
             plugin_retirement::RuntimeLockMode::exclusive,
             plugin_retirement::close_retired_views_of(services.window_app),
             [] { return daw::Result<infra::plugin::RetirementPlanProjectReset>(
                      infra::plugin::RetirementPlanProjectReset{}); },
             &infra::plugin::retirement_plan_eq_project_reset,
             [&](infra::plugin::RetirementPlanProjectReset, infra::plugin::RetiredWindowEntries retired) {
               return apply_project_runtime_reset(reset, std::move(retired));
             })
      .answer();
}

// The arguments move into the job, and the shared pointers are copied into it, so the engine state
// and instance map live as long as the job. The services are resolved from the app when the lambda
// is made, before the job runs.
dispatch::Task<daw::Status> plugin_runtime_reset_for_project_load_body(
    protocol::ProjectRuntimeResetArgs args, std::shared_ptr<runtime::AudioEngineState> audio,
    std::shared_ptr<plugin_instances::PluginInstanceMap> instances, dispatch::AppHandle& app) {
  auto job = dispatch::run_blocking_job<daw::Status>(
      app.async_runtime(), kProjectResetJobFailure,
      [args = std::move(args), audio, instances,
       services = plugin_retirement::plugin_runtime_services(
           app, "plugin_runtime_reset_for_project_load")] {
        return reset_plugin_runtime_for_project_load(args, *audio, *instances, services);
      });
  co_return co_await std::move(job);
}

}  // namespace korvanel::interface::plugin_runtime_commands
