// The one-pole smoothing of the mixer's gains: its curve, and that every ramp arrives at its
// target exactly, so that a strip or the master is settled again once it has.

#include "daw/mixer/smoothing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace daw::mixer {
namespace {

// Steps `value` toward `target` a 64-frame block at a time, as the mixer does (the stall check
// at each block's start), until it is there, at most a second at 48 kHz; answers the steps
// taken, or -1 when it never arrived.
int steps_to_arrive(float value, float target, float c) {
  constexpr int kBlock = 64;
  for (int step = 0; step < 48000; ++step) {
    if (step % kBlock == 0) arrive_if_stalled(value, target, c);
    if (value == target) return step;
    smooth_step(value, target, c);
  }
  return value == target ? 48000 : -1;
}

TEST(Smoothing, FollowsTheFiveMillisecondCurve) {
  const float c = smoothing_coefficient(48000);
  float value = 0.0f;
  for (int step = 0; step < 240; ++step)
    smooth_step(value, 1.0f, c);
  // One time constant: 1 - 1/e of the way.
  EXPECT_NEAR(value, 1.0f - std::exp(-1.0f), 1e-4f);
}

TEST(Smoothing, EveryRampArrivesAtItsTarget) {
  // Near 1 a step of the curve gets smaller than half the float spacing 7e-6 short of the
  // target; it must not stop there.
  for (const unsigned rate : {44100u, 48000u, 96000u}) {
    const float c = smoothing_coefficient(rate);
    for (const float from : {0.0f, 0.3f, 1.0f, 4.0f}) {
      for (const float target : {0.0f, 0.1f, 0.25f, 0.5f, 0.7071068f, 1.0f, 2.0f, 4.0f}) {
        if (from == target) continue;
        const int steps = steps_to_arrive(from, target, c);
        // Within 20 time constants, where the curve itself is closer than 1e-6 for every
        // distance here.
        EXPECT_GE(steps, 0) << rate << " Hz, " << from << " to " << target;
        EXPECT_LE(steps, static_cast<int>(20 * 0.005 * rate))
            << rate << " Hz, " << from << " to " << target;
      }
    }
  }
}

}  // namespace
}  // namespace daw::mixer
