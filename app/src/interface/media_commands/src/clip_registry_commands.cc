/*
 * Turns each clip command into a job under the one process-wide clip operation lock. Register and
 * unregister hand their inputs to start functions and answer at once. Placement builds its task
 * while the command runs, which takes its turn in the lock in send order, then spawns the task and
 * drops its outcome. Shape returns its task, so the page's answer waits for the job.
 */
#include "korvanel/interface/media_commands/clip_registry_commands.h"

#include <utility>

#include "korvanel/audio/cache/audio_pcm_cache.h"
#include "korvanel/interface/clip_jobs/clip_registration_jobs.h"
#include "korvanel/interface/dispatch/clip_operation_lock.h"

namespace korvanel::interface::media_commands {
namespace {

// A placement's outcome has no one to go to: the command answered when it was sent.
dispatch::Task<void> discard_outcome(dispatch::Task<daw::Status> job) {
  // Awaiting inside a catch-all try keeps both an error Status and any exception from escaping the
  // spawned task.
  try {
    (void)co_await std::move(job);
  } catch (...) {
  }
}

}  // namespace

daw::Status register_audio_clip_body(protocol::RegisterAudioClipInput input,
                                     runtime::AudioEngineState& state,
                                     daw::mixer::MeterRegistry& meters, dispatch::AppHandle& app) {
  // The services hold the engine state, the meter registry, the process PCM cache and the app
  // handle twice, in the order ClipRegistrationServices declares its members.
  clip_jobs::ClipRegistrationServices services{state, &meters, &audio::cache::PcmCache::global(),
                                               &app, &app};
  // The start call takes ownership of the services and input; a later failure comes back as an
  // event, not through this return.
  clip_jobs::start_register_audio_clip(app.async_runtime(), dispatch::process_clip_operation_lock(),
                                       std::move(services), std::move(input));
  // An empty status: the command succeeds as soon as the job is started.
  return {};
}

daw::Status unregister_audio_clip_body(std::string clip_id, runtime::AudioEngineState& state,
                                       dispatch::AppHandle& app) {
  clip_jobs::start_unregister_audio_clip(
      app.async_runtime(), dispatch::process_clip_operation_lock(), state, std::move(clip_id));
  return {};
}

daw::Status update_audio_clip_placement_body(protocol::UpdateAudioClipPlacementInput input,
                                             runtime::AudioEngineState& state,
                                             dispatch::AppHandle& app) {
  // The turn is taken here, while the command runs, not when the task first runs.
  dispatch::Task<daw::Status> job = clip_jobs::update_audio_clip_placement_task(
      app.async_runtime(), dispatch::process_clip_operation_lock(), state, std::move(input));
  // The runtime owns the job from here; discard_outcome gives its Status somewhere to end.
  app.async_runtime().spawn(discard_outcome(std::move(job)));
  return {};
}

dispatch::Task<daw::Status> update_audio_clip_shape_body(protocol::UpdateAudioClipShapeInput input,
                                                         runtime::AudioEngineState& state,
                                                         dispatch::AppHandle& app) {
  // Returning the task unawaited lets the async command resolve only when the shape job finishes.
  return clip_jobs::update_audio_clip_shape_task(
      app.async_runtime(), dispatch::process_clip_operation_lock(), state, std::move(input));
}

}  // namespace korvanel::interface::media_commands
