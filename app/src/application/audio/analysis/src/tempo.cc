/*
 * Estimates tempo by normalised autocorrelation of the onset curve that the transient code builds.
 * Lag peaks are picked and refined by a parabola and then by the spacing of transients picked from
 * the same curve. They become BPM candidates, followed by double and half variants. Downbeats come
 * from the strongest transients. Candidates are ordered by confidence weighted toward 120 BPM, and
 * a weak best candidate flags the tempo as variable.
 */
#include "korvanel/audio/analysis/tempo.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "daw/core/saturating.h"
#include "float_order.h"
#include "korvanel/audio/analysis/transients.h"

namespace korvanel::audio::analysis {
namespace {

// Floor used both for the autocorrelation normaliser and for the parabola's curvature.
constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52
constexpr std::size_t kMaxPeaks = 5;

// A local maximum of the autocorrelation: its integer lag in hops and its value.
struct LagPeak {
  std::uint64_t lag = 0;
  double value = 0.0;
};

// Nearest integer, halves away from zero, saturated into u64 (negative and NaN give 0).
std::uint64_t round_to_u64(double value) {
  return daw::saturating_cast<std::uint64_t>(std::round(value));
}

// ac[L] for L in [min_lag, max_lag]; 0 below. Each sum runs over j in order, as defined;
// four lags share one pass over the curve so that their independent sums overlap.
std::vector<double> autocorrelation(const std::vector<float>& o, double energy, std::size_t min_lag,
                                    std::size_t max_lag) {
  const std::size_t n = o.size();
  std::vector<double> widened(o.begin(), o.end());
  std::vector<double> ac(max_lag + 1, 0.0);
  // Divides by the energy scaled by the overlap fraction (n - lag) / n and clamps to 0..1; for n
  // 100, lag 20, energy 4, g 1.6 gives q 3.2 and 0.5.
  auto finish = [&](std::size_t lag, double g) {
    const double q = (static_cast<double>(n - lag) * energy) / static_cast<double>(n);
    ac[lag] = q <= kEpsilon ? 0.0 : std::clamp(g / q, 0.0, 1.0);
  };
  std::size_t lag = min_lag;
  // Lags go four at a time while lag + 3 fits under max_lag; any leftover lags go one by one in
  // the loop below.
  for (; lag + 3 <= max_lag; lag += 4) {
    double g0 = 0.0, g1 = 0.0, g2 = 0.0, g3 = 0.0;
    const double* x = widened.data();
    // Up to common, all four products stay in bounds; after it, lags lag, lag + 1 and lag + 2
    // still have 3, 2 and 1 terms left. With n 10 and lag 4, common is 3 and the tail runs over j
    // 3 to 5.
    const std::size_t common = n - (lag + 3);
    for (std::size_t j = 0; j < common; ++j) {
      g0 += x[j] * x[j + lag];
      g1 += x[j] * x[j + lag + 1];
      g2 += x[j] * x[j + lag + 2];
      g3 += x[j] * x[j + lag + 3];
    }
    for (std::size_t j = common; j < n - lag; ++j) {
      g0 += x[j] * x[j + lag];
      if (j < n - lag - 1) g1 += x[j] * x[j + lag + 1];
      if (j < n - lag - 2) g2 += x[j] * x[j + lag + 2];
    }
    finish(lag, g0);
    finish(lag + 1, g1);
    finish(lag + 2, g2);
    finish(lag + 3, g3);
  }
  for (; lag <= max_lag; ++lag) {
    double g = 0.0;
    for (std::size_t j = 0; j + lag < n; ++j)
      g += widened[j] * widened[j + lag];
    finish(lag, g);
  }
  return ac;
}

std::vector<LagPeak> pick_local_maxima(const std::vector<double>& ac, std::size_t min_lag,
                                       std::size_t max_lag) {
  std::vector<LagPeak> peaks;
  for (std::size_t lag = min_lag; lag <= max_lag; ++lag) {
    // A peak is positive and at least its left neighbour, which always exists because min_lag is
    // at least 1. It must also be at least its right neighbour, except at max_lag. Equal values on
    // a plateau each count.
    if (!(ac[lag] > 0.0) || ac[lag] < ac[lag - 1]) continue;
    if (lag < max_lag && ac[lag] < ac[lag + 1]) continue;
    peaks.push_back({lag, ac[lag]});
  }
  // Strongest first, with ties going to the shorter lag, keeping at most kMaxPeaks.
  std::stable_sort(peaks.begin(), peaks.end(), [](const LagPeak& a, const LagPeak& b) {
    return a.value != b.value ? a.value > b.value : a.lag < b.lag;
  });
  if (peaks.size() > kMaxPeaks) peaks.resize(kMaxPeaks);
  return peaks;
}

// The peak's lag between hops, from the parabola through it and its neighbours.
double interpolated_lag(const std::vector<double>& ac, std::size_t lag, std::size_t max_lag) {
  // At max_lag there is no right neighbour, so the integer lag stands.
  if (lag >= max_lag) return static_cast<double>(lag);
  const double y0 = ac[lag - 1];
  const double y1 = ac[lag];
  const double y2 = ac[lag + 1];
  const double d = (y0 - 2.0 * y1) + y2;
  if (!(std::abs(d) > kEpsilon)) return static_cast<double>(lag);
  // The shift is at most half a hop toward the larger neighbour; for 0.4, 0.8, 0.6, d is -0.6 and
  // the lag moves by about +0.17.
  return static_cast<double>(lag) + std::clamp(((y0 - y2) * 0.5) / d, -0.5, 0.5);
}

// The mean per-beat interval of the transient pairs that agree with `period` within 15 %,
// when at least two do; else the period unchanged.
double refine_period(double period, const std::vector<TransientPeak>& transients) {
  const double tolerance = 0.15 * period;
  double sum = 0.0;
  std::size_t agreeing = 0;
  for (std::size_t i = 0; i + 1 < transients.size(); ++i) {
    // Frames ascend, so the difference does not wrap.
    const auto v = static_cast<double>(transients[i + 1].frame - transients[i].frame);
    // For example, a period of 24000 frames and a gap of 48100 give 2 beats, and 24050 per beat
    // lies within the 3600 tolerance. A gap under half a period rounds to 0 beats and is skipped.
    const double beats = std::round(v / period);
    if (beats < 1.0) continue;
    const double per_beat = v / beats;
    if (std::abs(per_beat - period) <= tolerance) {
      sum += per_beat;
      ++agreeing;
    }
  }
  return agreeing >= 2 ? sum / static_cast<double>(agreeing) : period;
}

// Tempos within 1 BPM count as the same; the candidate already added is kept.
bool near_any(const std::vector<TempoBpmCandidate>& candidates, double bpm) {
  return std::any_of(candidates.begin(), candidates.end(),
                     [bpm](const TempoBpmCandidate& c) { return std::abs(c.bpm - bpm) < 1.0; });
}

// A valid result with no candidates, flagged as variable tempo.
TempoAnalysis flat_result(TempoAnalysis analysis) {
  analysis.status = AnalysisStatus::ok;
  analysis.variable_tempo_suspected = true;
  return analysis;
}

}  // namespace

double tempo_preference_weight(double bpm) {
  if (!(bpm > 0.0)) return 0.0;
  // A bell in octaves with a width of 0.7 octave; at 60 BPM, u is about -1.43 and the weight is
  // exp(-1.02), about 0.36.
  const double u = std::log2(bpm / 120.0) / 0.7;
  return std::exp(-0.5 * u * u);
}

void sort_tempo_candidates(std::vector<TempoBpmCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const TempoBpmCandidate& a, const TempoBpmCandidate& b) {
                     // Comparing total-order keys keeps the order strict even when a score is NaN.
                     const auto sa = total_order_key(a.confidence * tempo_preference_weight(a.bpm));
                     const auto sb = total_order_key(b.confidence * tempo_preference_weight(b.bpm));
                     return sa != sb ? sa > sb : a.bpm < b.bpm;
                   });
}

TempoAnalysis estimate_tempo(std::span<const float> samples, std::uint32_t sample_rate) {
  TempoAnalysis analysis;
  analysis.source_sample_rate = sample_rate;
  analysis.source_frames = samples.size() / 2;
  // Needs at least two seconds of frames; at 48 kHz that is 96000 frames. A zero rate is too short
  // as well.
  if (sample_rate == 0 || 2 * std::uint64_t{sample_rate} > analysis.source_frames) {
    analysis.status = AnalysisStatus::too_short;
    return analysis;
  }

  const OnsetCurve curve = transient_envelope(samples, 0, std::nullopt, sample_rate);
  const std::vector<float>& o = curve.values;
  const std::size_t n = o.size();
  const double hop_seconds = static_cast<double>(curve.hop) / sample_rate;
  double energy = 0.0;
  for (const float value : o)
    energy += static_cast<double>(value) * static_cast<double>(value);
  // Fewer than 8 hops, or a silent curve, gives no candidates.
  if (n < 8 || energy <= kEpsilon) return flat_result(std::move(analysis));

  // The 200 BPM lag is 60 hops at 5 ms hops; the 60 BPM lag is one second, 200 hops, capped at n -
  // 2.
  const std::size_t min_lag = std::max<std::uint64_t>(
      daw::saturating_cast<std::uint64_t>(std::ceil(60.0 / (200.0 * hop_seconds))), 1);
  const std::size_t max_lag = std::min<std::uint64_t>(
      n - 2, daw::saturating_cast<std::uint64_t>(std::floor(60.0 / (hop_seconds * 60.0))));
  if (min_lag >= max_lag) return flat_result(std::move(analysis));

  const std::vector<double> ac = autocorrelation(o, energy, min_lag, max_lag);
  // The same curve serves the transients: pick_transients over the whole buffer would
  // build it again.
  const std::vector<TransientPeak> transients =
      pick_transients_from_curve(curve, sample_rate, 3.0f);

  // The first four transients in time order that reach half the strongest one's strength become
  // downbeats.
  if (!transients.empty()) {
    const float strongest = std::max_element(transients.begin(), transients.end(),
                                             [](const TransientPeak& a, const TransientPeak& b) {
                                               return a.strength < b.strength;
                                             })
                                ->strength;
    if (strongest > 0.0f) {
      for (const TransientPeak& t : transients) {
        if (analysis.downbeat_frame_candidates.size() == 4) break;
        if (t.strength >= strongest * 0.5f) analysis.downbeat_frame_candidates.push_back(t.frame);
      }
    }
  }

  std::vector<TempoBpmCandidate>& candidates = analysis.bpm_candidates;
  for (const LagPeak& peak : pick_local_maxima(ac, min_lag, max_lag)) {
    const double lag = interpolated_lag(ac, peak.lag, max_lag);
    // Converts hops to frames per beat; a lag of 100.2 hops at 0.005 s and 48 kHz is 24048 frames,
    // about 119.8 BPM.
    const double period = refine_period(lag * hop_seconds * sample_rate, transients);
    const double bpm = (60.0 * sample_rate) / period;
    if (bpm >= 60.0 && bpm <= 200.0 && !near_any(candidates, bpm)) {
      // The confidence is the value at the integer lag, not the interpolated one.
      candidates.push_back({bpm, ac[peak.lag]});
    }
  }
  // Fixed before the loop, so variants pushed inside it do not spawn variants of their own.
  const std::size_t bases = std::min<std::size_t>(candidates.size(), kMaxPeaks);
  for (std::size_t i = 0; i < bases; ++i) {
    for (const double factor : {2.0, 0.5}) {
      const double bpm = factor * candidates[i].bpm;
      if (bpm < 60.0 || bpm > 200.0) continue;
      // A variant's confidence is read at its own rounded lag; 160 BPM at 5 ms hops reads lag 75,
      // and a lag outside the searched range gives 0.
      const std::uint64_t lag = round_to_u64(60.0 / (hop_seconds * bpm));
      const double confidence = lag >= min_lag && lag <= max_lag ? ac[lag] : 0.0;
      if (!near_any(candidates, bpm)) candidates.push_back({bpm, confidence});
    }
  }
  sort_tempo_candidates(candidates);
  // Decided on the raw confidence of the candidate that ranks first after weighting.
  analysis.variable_tempo_suspected = candidates.empty() || candidates.front().confidence < 0.4;
  analysis.status = AnalysisStatus::ok;
  return analysis;
}

}  // namespace korvanel::audio::analysis
