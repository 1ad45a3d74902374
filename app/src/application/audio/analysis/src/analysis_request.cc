/*
 * Dispatches an analysis request and names cache entries. A transient request runs transient
 * picking, and anything else estimates tempo. The kind helpers build and classify the cache names
 * that results are stored under.
 */
#include "korvanel/audio/analysis/analysis_request.h"

#include <cmath>
#include <cstdio>

#include "daw/core/saturating.h"
#include "korvanel/audio/analysis/tempo.h"
#include "korvanel/audio/analysis/transients.h"

namespace korvanel::audio::analysis {

AnalysisResult analyze_pcm_region(std::span<const float> samples, std::uint32_t sample_rate,
                                  const AnalysisRequest& request) {
  // Every alternative other than TransientRequest falls through to tempo estimation.
  if (const auto* transients = std::get_if<TransientRequest>(&request)) {
    return analyze_transients(samples, sample_rate, transients->sensitivity, transients->max_count);
  }
  return estimate_tempo(samples, sample_rate);
}

std::string transient_analysis_kind(double sensitivity) {
  // For example, 0.5 becomes 50.0 and prints as "050", and 1.234 becomes 123.4, which rounds to
  // "123".
  const auto hundredths = daw::saturating_cast<std::uint32_t>(std::round(sensitivity * 100.0));
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(hundredths));
  return std::string(kTransientKindPrefix) + digits;
}

AnalysisKindFamily analysis_kind_family(std::string_view kind) {
  if (kind == kTempoAnalysisKind) return AnalysisKindFamily::tempo;
  // The prefix alone is 12 characters, so any kind starting with it passes the length test, the
  // bare prefix included.
  if (kind.size() >= 12 && kind.starts_with(kTransientKindPrefix)) {
    return AnalysisKindFamily::transients;
  }
  return AnalysisKindFamily::unknown;
}

}  // namespace korvanel::audio::analysis
