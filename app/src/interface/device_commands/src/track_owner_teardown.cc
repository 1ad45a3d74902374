/*
 * Tears down a track's runtime owner, meaning its engine node, input sources, plugin instances and
 * their registry entries, as a plan step followed by an apply step.
 * destroy_track_runtime_owner_body runs retire_track_plugin_views on a blocking worker. That
 * function builds one TrackOwnerTeardown and passes plan and apply callbacks to
 * with_view_retirement_destroy_owner. The plan gathers the owner's plugin instances. The apply
 * step suspends their ARA runtimes, may take a hold on the owner-removal retire queue, and sends
 * the engine removal. If that removal fails, the apply step undoes its earlier steps and returns
 * the error. Any later failure only becomes a logged warning.
 */
#include "korvanel/interface/device_commands/track_owner_teardown.h"

#include <algorithm>
#include <string>
#include <utility>

#include "daw/audio_graph/mixer_node_ids.h"
#include "korvanel/engine_config/track_owner_retirement.h"
#include "korvanel/interface/device_commands/track_input_commands.h"
#include "korvanel/interface/device_commands/track_runtime_removal.h"
#include "korvanel/interface/dispatch/async_runtime.h"
#include "korvanel/interface/plugin_chain_commands/delay_compensation.h"
#include "korvanel/interface/plugin_retirement/view_retirement_runner.h"

namespace korvanel::interface::device_commands {
namespace {

using infra::plugin::RetirementPlanDestroyOwner;
using runtime::PluginRetireQueue;

// Whether the engine step hands a removed node back: the hold of kind 1 waits for it. An
// audio track's detach returns its node only when the mixer has one (a known track); an
// instrument's removal only when the track has an instrument.
bool hands_back_a_node(const TrackOwnerTeardown& teardown) {
  // A stopped engine hands nothing back, so no hold is taken and there is nothing to wait for.
  if (!teardown.audio.running()) return false;
  if (teardown.args.track_kind == protocol::InputTrackKind::instrument) {
    // An instrument track counts only if the instance map has an owner key for this track id, the
    // same lookup remove_track_from_engine uses to build its RemoveNode.
    return teardown.instances.find_owner_key_by_track_id(teardown.args.track_id).has_value();
  }
  // If the registry cannot answer, the track counts as unknown, so no hold is taken.
  auto known = teardown.audio.source_registry().known_track_ids();
  if (!known) return false;
  return std::find(known->begin(), known->end(), teardown.args.track_id) != known->end();
}

}  // namespace

// Splits the collected instances into the plan. The planned owners become owner_ids, which apply
// suspends and removes. The instances become runtime_ids. A collection error is returned
// unchanged.
daw::Result<RetirementPlanDestroyOwner> plan_track_owner_teardown(
    const TrackOwnerTeardown& teardown) {
  auto retiring = engine_config::collect_track_owner_plugin_instances(
      teardown.args.track_kind, teardown.args.track_id, teardown.audio_owner, teardown.instances);
  if (!retiring) return daw::fail(std::move(retiring).error());
  RetirementPlanDestroyOwner plan;
  plan.owner_ids = std::move(retiring->planned);
  plan.runtime_ids = std::move(retiring->instances);
  return plan;
}

daw::Status apply_track_runtime_owner_teardown(const TrackOwnerTeardown& teardown,
                                               RetirementPlanDestroyOwner plan,
                                               infra::plugin::RetiredWindowEntries retired) {
  const plugin_retirement::PluginRuntimeServices& services = teardown.services;
  const plugin_instances::RuntimeIds& ids = plan.owner_ids;
  // ARA runtimes are suspended before the engine is touched, so they can be restored if the
  // removal fails.
  plugin_retirement::AraSuspension suspended = plugin_retirement::suspend_ara_runtimes(services, ids);
  // A hold is taken only when a retirement service exists and the engine will return a node.
  // Holding with no node coming back would leave the queue waiting.
  const bool held = services.retirement && hands_back_a_node(teardown);
  if (held) services.retirement->take_hold(PluginRetireQueue::kOwnerRemoval);
  // The engine removal is the only step that can fail the teardown. On failure the hold is
  // released, the ARA suspension restored and the retired window entries discarded, undoing the
  // steps before it, and the engine's error is returned.
  if (auto removed = remove_track_from_engine(teardown.args, teardown.audio, teardown.instances);
      !removed) {
    if (held) services.retirement->release_hold(PluginRetireQueue::kOwnerRemoval);
    suspended.restore();
    retired.discard();
    return removed;
  }

  // From here on nothing fails the teardown: the first failure is its one warning.
  std::optional<std::string> warning;
  // Retired owners are released first, so their error becomes the warning if it occurs.
  if (auto released = plugin_retirement::release_retired_owners(services, std::move(retired));
      !released) {
    warning = released.error();
  }
  // The ARA service drops these owner ids, and whatever it reports removed is forgotten by the
  // retirement services.
  plugin_retirement::forget_ara_runtimes(services, services.ara->remove_instances(ids));
  // Source errors become the warning only when no earlier step already set one.
  if (auto sources = remove_track_sources(teardown.args, teardown.audio, teardown.factory);
      !sources && !warning) {
    warning = sources.error();
  }
  // Starts as an empty success, so an instrument with no owner ids cleans up nothing and adds no
  // warning.
  daw::Result<plugin_instances::RuntimeIds> removed = plugin_instances::RuntimeIds{};
  if (teardown.args.track_kind == protocol::InputTrackKind::instrument) {
    // An instrument track's instances are removed through its first owner id.
    if (!ids.empty()) removed = teardown.instances.remove_owner(ids.front());
  } else {
    // An audio track's effect chain is keyed by its input node id. That id is always set for audio
    // tracks in retire_track_plugin_views.
    removed = teardown.instances.remove_effect_chain(*teardown.audio_owner);
  }
  // Only the ids the map actually removed have their window, param, panic and latency entries
  // cleared.
  if (removed) {
    cleanup_removed_instances(*removed, *services.windows, *services.params, *services.panic,
                              *services.latencies);
  } else if (!warning) {
    warning = removed.error();
  }
  // The track's meter strip is removed whatever happened to the instances.
  services.meters->remove(daw::mixer::StripMeterKey::track(teardown.args.track_id));
  // Delay compensation is republished after the instances are gone, so it reflects only the
  // plugins that remain.
  if (services.engine) {
    plugin_chain_commands::publish_delay_compensation(*services.engine, teardown.instances,
                                                      *services.latencies);
  }
  // The teardown reports success even with a warning; the warning is only logged.
  if (warning) plugin_retirement::log_post_remove_warning("[mixer] ", *warning);
  return {};
}

daw::Status retire_track_plugin_views(protocol::RemoveTrackInputRuntimeArgs args,
                                      runtime::AudioEngineState& audio,
                                      plugin_instances::PluginInstanceMap& instances,
                                      runtime::RealMixerInputSourceFactory& factory,
                                      const plugin_retirement::PluginRuntimeServices& services) {
  // Only audio tracks have an input node id as owner; instrument tracks leave it empty.
  std::optional<std::uint64_t> audio_owner;
  if (args.track_kind == protocol::InputTrackKind::audio) {
    audio_owner = daw::audio_graph::track_input_node_id(args.track_id);
  }
  // The teardown holds references to audio, instances and factory, and both callbacks below
  // capture it by reference.
  const TrackOwnerTeardown teardown{std::move(args), audio_owner, audio, instances, factory,
                                    services};
  return plugin_retirement::with_view_retirement_destroy_owner(
      plugin_retirement::operation_context(audio, instances, services), services.window_app,
      [&] { return plan_track_owner_teardown(teardown); },
      [&](RetirementPlanDestroyOwner plan, infra::plugin::RetiredWindowEntries retired) {
        return apply_track_runtime_owner_teardown(teardown, std::move(plan), std::move(retired));
      });
}

// Runs the teardown on a blocking worker. The job's lambda captures the shared pointers, keeping
// the engine state, factory and instance map alive until retire_track_plugin_views returns.
dispatch::Task<daw::Status> destroy_track_runtime_owner_body(
    protocol::RemoveTrackInputRuntimeArgs args, std::shared_ptr<AudioEngineState> audio,
    std::shared_ptr<RealMixerInputSourceFactory> factory,
    std::shared_ptr<plugin_instances::PluginInstanceMap> instances, dispatch::AppHandle& app) {
  // The runner waits for editors to close on the main thread: a blocking worker, never a
  // task thread.
  auto job = dispatch::run_blocking_job<daw::Status>(
      app.async_runtime(), kTrackTeardownJobFailure,
      [args = std::move(args), audio, factory, instances,
       services = plugin_retirement::plugin_runtime_services(app, "destroy_track_runtime_owner")] {
        return retire_track_plugin_views(args, *audio, *instances, *factory, services);
      });
  // The coroutine resumes with whatever Status the blocking job produced.
  co_return co_await std::move(job);
}

}  // namespace korvanel::interface::device_commands
