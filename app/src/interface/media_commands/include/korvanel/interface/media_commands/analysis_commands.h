#pragma once

// The two analyses of a whole audio file, each on a blocking worker:
//   analyze_audio_source_tempo {absolutePath}                     async -> TempoAnalysis
//   analyze_audio_source_transients {absolutePath, sensitivity?}  async -> TransientAnalysis
// Results are kept in the analysis cache of the local data folder, keyed by the file's
// content, its rate, the analysis kind and the cache version.

#include <optional>
#include <string>

#include "daw/core/expected.h"
#include "korvanel/audio/analysis/analysis_records.h"
#include "korvanel/interface/dispatch/command.h"

namespace korvanel::interface::media_commands {

dispatch::Task<daw::Result<audio::analysis::TempoAnalysis>> analyze_audio_source_tempo_body(
    std::string path, dispatch::AppHandle& app);
dispatch::Task<daw::Result<audio::analysis::TransientAnalysis>>
analyze_audio_source_transients_body(std::string path, std::optional<double> sensitivity,
                                     dispatch::AppHandle& app);

inline constexpr auto kAnalyzeAudioSourceTempo =
    dispatch::async_command("analyze_audio_source_tempo", &analyze_audio_source_tempo_body,
                            dispatch::arg<std::string>("absolutePath"), dispatch::app());
inline constexpr auto kAnalyzeAudioSourceTransients = dispatch::async_command(
    "analyze_audio_source_transients", &analyze_audio_source_transients_body,
    dispatch::arg<std::string>("absolutePath"), dispatch::optional_arg<double>("sensitivity"),
    dispatch::app());

}  // namespace korvanel::interface::media_commands
