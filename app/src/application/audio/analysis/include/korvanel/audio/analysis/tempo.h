#pragma once

// Estimating the tempo of decoded audio: the onset curve is autocorrelated over the lags of
// 60 to 200 BPM; the five strongest peaks, refined by parabolic interpolation and by the
// spacing of detected transients, become candidates, with double and half tempo variants,
// ordered by strength weighted towards 120 BPM. Also proposes up to four downbeats and says
// when the estimate is doubtful. Pure computation; it does not fail.

#include <cstdint>
#include <span>
#include <vector>

#include "korvanel/audio/analysis/analysis_records.h"

namespace korvanel::audio::analysis {

// Interleaved stereo samples at `sample_rate`; under 2 seconds answers "tooShort".
TempoAnalysis estimate_tempo(std::span<const float> samples, std::uint32_t sample_rate);

// Best first by confidence x a bell around 120 BPM (stable; equal scores put the slower
// tempo first). The reported confidence stays the raw one.
void sort_tempo_candidates(std::vector<TempoBpmCandidate>& candidates);

// The weight of a tempo in that order: 1 at 120 BPM, about 0.36 at 60 and 240, 0 for
// tempos at or below 0.
double tempo_preference_weight(double bpm);

}  // namespace korvanel::audio::analysis
