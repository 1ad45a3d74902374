#pragma once

// The peak and RMS levels of one metered strip, shared between the mixer (which raises them
// on the audio thread with an atomic maximum) and the worker that takes and resets them for
// the page. Each value is updated and taken on its own, without a lock.

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>

namespace daw::mixer {

struct MeterValues {
  float peak_left = 0.0f;
  float peak_right = 0.0f;
  float rms_left = 0.0f;
  float rms_right = 0.0f;

  bool operator==(const MeterValues&) const = default;
};

class MeterCell {
 public:
  // Raises the cell with the peaks and block RMS of interleaved stereo samples; fewer than
  // two samples change nothing. Non-finite and zero values never reach the cell.
  void measure(std::span<const float> samples) noexcept;
  // The same with each channel multiplied by its gain first.
  void measure_scaled(std::span<const float> samples, float gain_left, float gain_right) noexcept;

  // Takes the four values, leaving each 0.
  MeterValues take() noexcept;
  MeterValues peek() const noexcept;
  // A return bus that heard nothing in a block reports no RMS for it.
  void clear_rms() noexcept;

 private:
  std::atomic<float> peak_left_{0.0f};
  std::atomic<float> peak_right_{0.0f};
  std::atomic<float> rms_left_{0.0f};
  std::atomic<float> rms_right_{0.0f};
};

using SharedMeterCell = std::shared_ptr<MeterCell>;

}  // namespace daw::mixer
