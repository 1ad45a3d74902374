/*
 * Accumulates stereo meter readings from interleaved blocks into per-channel atomic slots that
 * only ever rise, and hands them out on demand. Each measure call scans a block once for the peak
 * and the sum of squares per channel, then raises the four slots. take reads and zeroes them, so a
 * reading covers every block measured since the previous take, while peek reads without resetting.
 */
#include "daw/mixer/meter_cell.h"

#include <cmath>

namespace daw::mixer {
namespace {

// Both values are non-negative, so comparing them as floats orders them as their bits would.
void raise(std::atomic<float>& slot, float value) noexcept {
  // On failure compare_exchange_weak reloads current, so the loop ends as soon as the slot holds
  // at least value, whoever stored it.
  float current = slot.load(std::memory_order_relaxed);
  while (value > current &&
         !slot.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
  }
}

// 2^-150: an RMS at or below it rounds to nothing in single precision.
constexpr double kSmallestRms = 7.006492321624085e-46;

void raise_peak(std::atomic<float>& slot, float peak) noexcept {
  // Zero and non-finite peaks are dropped, so an infinite peak never sticks in the slot.
  if (std::isfinite(peak) && peak != 0.0f) raise(slot, peak);
}

void raise_rms(std::atomic<float>& slot, double sum, std::size_t frames) noexcept {
  // frames is at least 1 here, because measure_scaled returns early for fewer than two samples.
  const double rms = std::sqrt(sum / static_cast<double>(frames));
  const auto narrowed = static_cast<float>(rms);
  if (rms > kSmallestRms && std::isfinite(narrowed)) raise(slot, narrowed);
}

}  // namespace

void MeterCell::measure(std::span<const float> samples) noexcept {
  measure_scaled(samples, 1.0f, 1.0f);
}

void MeterCell::measure_scaled(std::span<const float> samples, float gain_left,
                               float gain_right) noexcept {
  if (samples.size() < 2) return;
  // An odd trailing sample is ignored: 5 samples make 2 frames.
  const std::size_t frames = samples.size() / 2;
  float peak_left = 0.0f;
  float peak_right = 0.0f;
  double sum_left = 0.0;
  double sum_right = 0.0;
  for (std::size_t f = 0; f < frames; ++f) {
    const float left = samples[2 * f] * gain_left;
    const float right = samples[2 * f + 1] * gain_right;
    // fmax returns the other argument when one is NaN, so a NaN sample leaves the peak as it was;
    // its square still turns the sum into NaN, which raise_rms then drops.
    peak_left = std::fmax(peak_left, std::fabs(left));
    peak_right = std::fmax(peak_right, std::fabs(right));
    sum_left += static_cast<double>(left) * left;
    sum_right += static_cast<double>(right) * right;
  }
  raise_peak(peak_left_, peak_left);
  raise_peak(peak_right_, peak_right);
  raise_rms(rms_left_, sum_left, frames);
  raise_rms(rms_right_, sum_right, frames);
}

MeterValues MeterCell::take() noexcept {
  return {peak_left_.exchange(0.0f), peak_right_.exchange(0.0f), rms_left_.exchange(0.0f),
          rms_right_.exchange(0.0f)};
}

MeterValues MeterCell::peek() const noexcept {
  return {peak_left_.load(), peak_right_.load(), rms_left_.load(), rms_right_.load()};
}

void MeterCell::clear_rms() noexcept {
  // Only the RMS slots are zeroed; held peaks stay until the next take.
  rms_left_.store(0.0f);
  rms_right_.store(0.0f);
}

}  // namespace daw::mixer
