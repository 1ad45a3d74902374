/*
 * Builds the shared starting point of every offline render: it takes the gate, clears the stop
 * request, resolves the audio folders, turns the page's options into render options, reads the
 * engine's rate and copies the plug-in host handle. It also supplies the clip loader that every
 * render uses. On a failure after the gate is taken, the gate is released here, because no
 * MixdownGateRelease guard exists yet.
 */
#include "korvanel/interface/mixdown_commands/mixdown_job.h"

#include <filesystem>
#include <utility>

#include "korvanel/audio/media/clip_command_services.h"
#include "korvanel/audio/media/app_folders.h"
#include "korvanel/audio/cache/audio_pcm_cache.h"

namespace korvanel::interface::mixdown_commands {

runtime::mixdown::MixdownRenderOptions mixdown_render_options(
    const std::optional<protocol::MixdownExportOptions>& options) {
  runtime::mixdown::MixdownRenderOptions render;
  // Absent options leave every render default in place.
  if (!options) return render;
  if (options->range) render.range = {{options->range->start_beat, options->range->end_beat}};
  if (options->tail_seconds) render.tail_seconds = *options->tail_seconds;
  return render;
}

daw::Result<MixdownJob> start_offline_render_job(
    const dispatch::AppHandle& app, MixdownState& state, runtime::AudioEngineState& engine,
    infra::plugin::PluginHostState& plugin_host,
    const std::optional<protocol::MixdownExportOptions>& options) {
  bool idle = false;
  // Succeeds only if `running` was false, so two starts can never both take the gate.
  if (!state.running()->compare_exchange_strong(idle, true)) {
    return daw::fail("mixdown export is already running");
  }
  // Cleared only after the gate is taken, so a stale request cannot stop this job and a request to
  // another job is not lost to a refused start.
  state.cancel()->store(false);

  MixdownJob job;
  std::optional<std::filesystem::path> project_file;
  if (options && options->project_path) project_file = std::filesystem::path(*options->project_path);
  // The project path, when given, is passed into folder resolution alongside the application
  // folders.
  job.folders = audio::media::resolve_audio_dirs(app, std::move(project_file));
  job.options = mixdown_render_options(options);
  // A poisoned engine lock reads as no engine: the default rate.
  job.sample_rate = engine.current_sample_rate();

  auto host = plugin_host.host();
  if (!host) {
    // Releases the gate here, since the caller gets an error rather than a job to guard.
    state.running()->store(false);
    // The render's own word for the shared lock (the recovery commands say "host state").
    return daw::fail("plugin host lock poisoned");
  }
  job.host = std::move(*host);
  // The job shares the state's flags, so the guard and the worker act on the gate and the cancel
  // request that the commands see.
  job.running = state.running();
  job.cancel = state.cancel();
  return job;
}

runtime::mixdown::OfflineClipLoader cached_clip_loader() {
  // Every render loads clips through the process-wide PCM cache at the render's rate, with
  // high-quality conversion.
  return [](const project::AudioFileRef& ref, const runtime::mixdown::MixdownAudioFolders& folders,
            std::uint32_t sample_rate) {
    return audio::media::load_audio_ref_pcm(audio::cache::PcmCache::global(), ref, folders,
                                            sample_rate, /*high_quality=*/true);
  };
}

}  // namespace korvanel::interface::mixdown_commands
