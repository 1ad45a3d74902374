/*
 * Runs the two whole-file analyses as blocking jobs on the app's async runtime. Each body moves
 * its path into the job's lambda and gives the job its own failure constant. The lambda calls the
 * audio::media analysis with the process PCM cache and the app, and the body awaits the job and
 * returns its result unchanged.
 */
#include "korvanel/interface/media_commands/analysis_commands.h"

#include <utility>

#include "korvanel/audio/cache/audio_pcm_cache.h"
#include "korvanel/audio/media/analysis_commands.h"

namespace korvanel::interface::media_commands {

using audio::analysis::TempoAnalysis;
using audio::analysis::TransientAnalysis;

dispatch::Task<daw::Result<TempoAnalysis>> analyze_audio_source_tempo_body(
    std::string path, dispatch::AppHandle& app) {
  auto job = dispatch::run_blocking_job<daw::Result<TempoAnalysis>>(
      app.async_runtime(), audio::media::kTempoAnalysisTaskFailed, [&app, path = std::move(path)] {
        return audio::media::analyze_audio_source_tempo(audio::cache::PcmCache::global(), app,
                                                        path);
      });
  co_return co_await std::move(job);
}

dispatch::Task<daw::Result<TransientAnalysis>> analyze_audio_source_transients_body(
    std::string path, std::optional<double> sensitivity, dispatch::AppHandle& app) {
  auto job = dispatch::run_blocking_job<daw::Result<TransientAnalysis>>(
      app.async_runtime(), audio::media::kTransientAnalysisTaskFailed,
      [&app, path = std::move(path), sensitivity] {
        return audio::media::analyze_audio_source_transients(audio::cache::PcmCache::global(), app,
                                                             path, sensitivity);
      });
  co_return co_await std::move(job);
}

}  // namespace korvanel::interface::media_commands
