#pragma once

// Bodies of the two analysis commands, which analyse an audio file named by its absolute
// path: analyze_audio_source_tempo and analyze_audio_source_transients. Each decodes the
// file through the PCM cache (every time, also when the analysis cache will answer), looks
// the result up in the analysis cache by the file's content hash, runs the analysis on a
// miss and stores the new result. The bodies block; the dispatcher runs them on a blocking
// worker.

#include <filesystem>
#include <optional>
#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/audio/analysis/analysis_records.h"
#include "korvanel/audio/media/app_folders.h"
#include "korvanel/audio/cache/audio_pcm_cache.h"

namespace korvanel::audio::media {

// What a failed analysis job answers, followed by the failure's description.
inline constexpr std::string_view kTempoAnalysisTaskFailed = "tempo analysis task failed: ";
inline constexpr std::string_view kTransientAnalysisTaskFailed =
    "transient analysis task failed: ";

// The jobs: decode ("decode <path>: <error>"), refuse a rate of 0, then with a cache folder
// hash the file (its "open"/"read" error is the job's error), read the cache, and on a miss
// analyse and write the cache (whose outcome is ignored).
daw::Result<analysis::TempoAnalysis> run_tempo_analysis_job(
    audio::cache::PcmCache& cache, std::string_view absolute_path,
    const std::optional<std::filesystem::path>& cache_dir);

// `sensitivity` already clamped to 0..1.
daw::Result<analysis::TransientAnalysis> run_transient_analysis_job(
    audio::cache::PcmCache& cache, std::string_view absolute_path,
    const std::optional<std::filesystem::path>& cache_dir, double sensitivity);

// The command bodies: resolve the cache folder (none: nothing is cached), clamp the
// sensitivity (absent: 0.5) and run the job. A job that throws answers "tempo analysis task
// failed: <what>" / "transient analysis task failed: <what>".
daw::Result<analysis::TempoAnalysis> analyze_audio_source_tempo(audio::cache::PcmCache& cache,
                                                                const AppBaseFolders& folders,
                                                                std::string_view absolute_path);

daw::Result<analysis::TransientAnalysis> analyze_audio_source_transients(
    audio::cache::PcmCache& cache, const AppBaseFolders& folders, std::string_view absolute_path,
    std::optional<double> sensitivity);

}  // namespace korvanel::audio::media
