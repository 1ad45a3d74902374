/*
 * Runs a clip bounce as an offline render job. It takes the gate, fixes the time stamp and the
 * tail, and renders the track's chosen clips on a blocking worker. When the render completes, the
 * reply carries a new audio clip that points at the written file. A cancelled bounce replies
 * without a clip, and every failure after the gate is taken releases it again.
 */
#include <memory>
#include <span>
#include <utility>

#include "korvanel/audio/media/clip_command_services.h"
#include "korvanel/interface/mixdown_commands/bounce_steps.h"
#include "korvanel/interface/mixdown_commands/mixdown_commands.h"
#include "korvanel/interface/mixdown_commands/mixdown_job.h"
#include "korvanel/runtime/mixdown/clip_bounce.h"

namespace korvanel::interface::mixdown_commands {

dispatch::Task<daw::Result<protocol::BounceClipsResult>> bounce_clips_to_audio_body(
    project::Project project, std::string track_id, std::vector<std::string> clip_ids,
    double start_beat, double end_beat, std::optional<std::string> clip_name,
    std::optional<std::string> project_path, std::optional<double> tail_seconds,
    MixdownState& state, runtime::AudioEngineState& engine,
    infra::plugin::PluginHostState& plugin_host, dispatch::AppHandle& app) {
  // The bounce's tail is its own: the options carry only the project path.
  protocol::MixdownExportOptions options;
  // The bounce uses only the project path of the export options, to resolve the audio folders;
  // range and tail travel in the bounce request instead.
  options.project_path = std::move(project_path);
  auto started = start_offline_render_job(app, state, engine, plugin_host, options);
  if (!started) co_return daw::fail(std::move(started).error());
  // From here on, every early co_return releases the gate through this guard's destructor.
  MixdownGateRelease gate(started->running);
  // Copied now because `*started` is moved into the worker below.
  const std::uint32_t sample_rate = started->sample_rate;

  // Read once, so the file stem written by the worker and the clip id and path in the reply use
  // the same stamp.
  const std::uint64_t millis = audio::media::unix_millis_now();
  if (!started->folders.app_audio_dir) co_return daw::fail("app audio dir unavailable");
  const double tail = bounce_tail_seconds(project.model, track_id, tail_seconds);
  // Computed before the worker takes ownership of `project`, since the tempo map comes from the
  // model.
  const double tail_beats = bounce_tail_beats(project.model, end_beat, tail);

  auto job = app.async_runtime().blocking(
      [job = std::move(*started), project = std::move(project), track_id,
       clip_ids = std::move(clip_ids), start_beat, end_beat, tail,
       millis]() -> daw::Result<runtime::mixdown::BounceOutcome> {
        // Renders at the engine's rate into the application audio folder under the stamped stem,
        // watching the shared cancel flag.
        const runtime::mixdown::BounceRequest request{project.model,
                                                      track_id,
                                                      std::span<const std::string>(clip_ids),
                                                      job.host,
                                                      job.folders,
                                                      job.sample_rate,
                                                      start_beat,
                                                      end_beat,
                                                      tail,
                                                      runtime::mixdown::kBounceWarmupSeconds,
                                                      *job.folders.app_audio_dir,
                                                      bounce_file_stem(millis),
                                                      *job.cancel,
                                                      cached_clip_loader()};
        return runtime::mixdown::bounce_clips(request);
      });
  auto outcome = co_await job;
  // Opens the gate as soon as the worker is done, before the reply is built.
  gate.release();
  // An error here means the blocking worker itself failed, not the bounce.
  if (!outcome) co_return daw::fail("bounce worker failed: " + outcome.error());
  daw::Result<runtime::mixdown::BounceOutcome> bounced = std::move(outcome).value();
  // Errors reported by bounce_clips itself are passed on unchanged.
  if (!bounced) co_return daw::fail(std::move(bounced).error());
  // A cancelled bounce returns no clip, so the page places nothing.
  if (bounced->render.was_cancelled()) {
    co_return protocol::BounceClipsResult{protocol::MixdownStatus::cancelled, std::move(track_id),
                                          std::nullopt, sample_rate};
  }
  // The render's suffix joins the time stamp, so the clip matches the file bounce_clips wrote.
  co_return protocol::BounceClipsResult{
      protocol::MixdownStatus::completed, std::move(track_id),
      bounced_audio_clip(millis, bounced->suffix, start_beat, end_beat, tail_beats, clip_name),
      sample_rate};
}

}  // namespace korvanel::interface::mixdown_commands
