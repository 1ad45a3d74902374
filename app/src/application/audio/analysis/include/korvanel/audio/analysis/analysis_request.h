#pragma once

// One analysis of a decoded file, tempo or transients, and the names its results are
// cached under.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "korvanel/audio/analysis/analysis_records.h"

namespace korvanel::audio::analysis {

// The most transients one analysis answers.
inline constexpr std::uint64_t kMaxTransients = 8192;
// The cache version every key carries; a file written for another version is a miss.
inline constexpr std::uint32_t kAnalysisCacheVersion = 1;

struct TempoRequest {};
struct TransientRequest {
  double sensitivity = 0.5;
  std::uint64_t max_count = kMaxTransients;
};
using AnalysisRequest = std::variant<TempoRequest, TransientRequest>;

// Runs the request over the whole buffer (interleaved stereo at `sample_rate`).
AnalysisResult analyze_pcm_region(std::span<const float> samples, std::uint32_t sample_rate,
                                  const AnalysisRequest& request);

inline constexpr std::string_view kTempoAnalysisKind = "tempo";
inline constexpr std::string_view kTransientKindPrefix = "transients-s";

// "transients-s" and the sensitivity in hundredths, rounded (halves away from zero),
// clamped to 0..4294967295 (NaN gives 0), at least three digits: "transients-s050" for 0.5.
std::string transient_analysis_kind(double sensitivity);

// Which record a cache kind holds: exactly "tempo", or a kind of at least 12 characters
// starting with "transients-s"; none for any other kind.
enum class AnalysisKindFamily : std::uint8_t { tempo, transients, unknown };
AnalysisKindFamily analysis_kind_family(std::string_view kind);

}  // namespace korvanel::audio::analysis
