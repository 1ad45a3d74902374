/*
 * Runs tempo and transient analysis over a decoded audio file, reusing a result stored on disk
 * when one matches. Each public entry point resolves the analysis cache folder, then runs a job
 * inside a guard that turns any exception into a failure carrying the task's prefix. The job
 * decodes through the PCM cache, keys the disk cache by the file's SHA-256 hash, the analysis
 * kind, the analysis version and the source rate, and writes each fresh result back under that
 * key.
 */
#include "korvanel/audio/media/analysis_commands.h"

#include <algorithm>
#include <exception>
#include <string>
#include <variant>

#include "daw/core/sha256.h"
#include "korvanel/audio/analysis/analysis_request.h"
#include "korvanel/audio/cache/analysis_cache.h"

namespace korvanel::audio::media {
namespace {

namespace fs = std::filesystem;
using analysis::AnalysisRequest;
using analysis::TempoAnalysis;
using analysis::TransientAnalysis;

// One analysis job of either kind; `Record` is the answer's type.
template <typename Record>
daw::Result<Record> run_analysis_job(audio::cache::PcmCache& cache, std::string_view path,
                                     const std::optional<fs::path>& cache_dir,
                                     std::string_view kind, const AnalysisRequest& request,
                                     std::string_view zero_rate_error) {
  auto decoded = cache.get_or_decode(path, std::nullopt);
  if (!decoded) {
    return daw::fail("decode " + std::string(path) + ": " + decoded.error().to_string());
  }
  const std::uint32_t rate = decoded->source_sample_rate;
  // A zero rate is refused before any hashing or cache lookup, so no cache key is ever built with
  // rate 0.
  if (rate == 0) return daw::fail(std::string(zero_rate_error));

  // The key stays empty without a cache folder: no hash is computed and nothing is read from or
  // written to disk. A hash failure fails the whole job instead of running uncached.
  std::optional<audio::cache::AnalysisCacheKey> key;
  if (cache_dir) {
    auto hash = daw::sha256_file_hex(fs::path(path));
    if (!hash) return daw::fail(std::move(hash).error());
    key = audio::cache::AnalysisCacheKey{std::move(hash).value(), std::string(kind),
                                         analysis::kAnalysisCacheVersion, rate};
    if (auto hit = audio::cache::read_cached_analysis(*cache_dir, *key)) {
      // A hit whose stored variant is not Record falls through to a fresh analysis, which is then
      // written under the same key.
      if (auto* record = std::get_if<Record>(&*hit)) return std::move(*record);
    }
  }
  const auto& samples = *decoded->samples;
  // The span is cut to two floats per stored frame, the interleaved stereo layout.
  analysis::AnalysisResult result = analysis::analyze_pcm_region(
      std::span<const float>(samples).first(2 * decoded->stored_frames()), rate, request);
  // The write's outcome is not checked, so a cache that cannot be written still answers the fresh
  // result.
  if (key) audio::cache::write_cached_analysis(*cache_dir, *key, result);
  // std::get throws if the result holds the other record kind; run_guarded turns that into a
  // failure.
  return std::get<Record>(std::move(result));
}

// Calls job and turns a thrown exception into a failure whose text is the prefix followed by
// what() or "unknown failure"; the return type is the job's own.
template <typename Job>
auto run_guarded(std::string_view failure_prefix, Job job) -> decltype(job()) {
  try {
    return job();
  } catch (const std::exception& failure) {
    return daw::fail(std::string(failure_prefix) + failure.what());
  } catch (...) {
    return daw::fail(std::string(failure_prefix) + "unknown failure");
  }
}

}  // namespace

daw::Result<TempoAnalysis> run_tempo_analysis_job(audio::cache::PcmCache& cache,
                                                  std::string_view absolute_path,
                                                  const std::optional<fs::path>& cache_dir) {
  return run_analysis_job<TempoAnalysis>(cache, absolute_path, cache_dir,
                                         analysis::kTempoAnalysisKind, analysis::TempoRequest{},
                                         "tempo analysis requires a non-zero sample rate");
}

daw::Result<TransientAnalysis> run_transient_analysis_job(audio::cache::PcmCache& cache,
                                                          std::string_view absolute_path,
                                                          const std::optional<fs::path>& cache_dir,
                                                          double sensitivity) {
  // The cache kind is derived from the sensitivity, so the key can tell results at different
  // sensitivities apart.
  return run_analysis_job<TransientAnalysis>(
      cache, absolute_path, cache_dir, analysis::transient_analysis_kind(sensitivity),
      analysis::TransientRequest{sensitivity, analysis::kMaxTransients},
      "transient analysis requires a non-zero sample rate");
}

daw::Result<TempoAnalysis> analyze_audio_source_tempo(audio::cache::PcmCache& cache,
                                                      const AppBaseFolders& folders,
                                                      std::string_view absolute_path) {
  // Resolved outside the guard; nullopt turns caching off for this run.
  const std::optional<fs::path> cache_dir = analysis_cache_dir(folders);
  return run_guarded(kTempoAnalysisTaskFailed,
                     [&] { return run_tempo_analysis_job(cache, absolute_path, cache_dir); });
}

daw::Result<TransientAnalysis> analyze_audio_source_transients(audio::cache::PcmCache& cache,
                                                               const AppBaseFolders& folders,
                                                               std::string_view absolute_path,
                                                               std::optional<double> sensitivity) {
  const std::optional<fs::path> cache_dir = analysis_cache_dir(folders);
  // max then min, as the page's value arrives: NaN cannot come from JSON.
  const double clamped = std::min(std::max(sensitivity.value_or(0.5), 0.0), 1.0);
  return run_guarded(kTransientAnalysisTaskFailed, [&] {
    return run_transient_analysis_job(cache, absolute_path, cache_dir, clamped);
  });
}

}  // namespace korvanel::audio::media
