// Tempo-map conversions as the engine and the compiler use them: many positions against one
// map, for a constant tempo and for a map of 64 points with ramps.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "daw/core/tempo_map.h"

namespace {

daw::TempoMap make_map(bool with_ramps) {
  if (!with_ramps) return daw::TempoMap::constant(120.0);
  std::vector<daw::TempoPoint> points;
  for (int i = 0; i < 64; ++i) {
    points.push_back(daw::TempoPoint{"", i * 16.0, 90.0 + (i % 5) * 15.0,
                                     i % 2 == 0 ? daw::TempoCurve::linear : daw::TempoCurve::step});
  }
  return daw::TempoMap(points, 120.0);
}

constexpr std::size_t kPositions = 4096;

void BM_QuartersToSamples(benchmark::State& state) {
  const daw::TempoMap map = make_map(state.range(0) != 0);
  std::vector<double> quarters(kPositions);
  for (std::size_t i = 0; i < kPositions; ++i)
    quarters[i] = static_cast<double>(i) * 0.249;
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (double q : quarters)
      sum += map.quarters_to_samples(q, 48000);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPositions));
}

void BM_SamplesToQuarters(benchmark::State& state) {
  const daw::TempoMap map = make_map(state.range(0) != 0);
  std::vector<std::uint64_t> samples(kPositions);
  for (std::size_t i = 0; i < kPositions; ++i)
    samples[i] = i * 6007;
  for (auto _ : state) {
    double sum = 0;
    for (std::uint64_t s : samples)
      sum += map.samples_to_quarters(s, 48000);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPositions));
}

}  // namespace

// Argument 0: constant 120 bpm; argument 1: 64 points, half of them ramps.
BENCHMARK(BM_QuartersToSamples)->Name("BM_QuartersToSamples/korvanel")->Arg(0)->Arg(1);
BENCHMARK(BM_SamplesToQuarters)->Name("BM_SamplesToQuarters/korvanel")->Arg(0)->Arg(1);
