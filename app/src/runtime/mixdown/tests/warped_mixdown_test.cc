// Warped clips in a mixdown are placed where they play live: a click on a source beat comes
// out on the timeline beat the warp maps it to, at any rate, and a warp at rate 1 sounds like
// no warp at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>

#include "mixdown_fixture.h"

namespace korvanel::runtime::mixdown::testing {
namespace {

constexpr double kBeat = 24000.0;  // frames per beat at 120 bpm and 48 kHz
constexpr double kClipStartBeat = 1.0;
constexpr double kClipBeats = 4.0;
constexpr double kRenderBeats = 6.0;
// One click per half beat of the source.
constexpr double kClickEveryBeats = 0.5;
constexpr std::size_t kClickFrames = 32;

class WarpedMixdownTest : public MixdownTest {
 protected:
  // The clip follows the project's 120 bpm from a source at 120 / rate bpm, so it plays
  // `rate` source frames per timeline frame.
  // The decoded-audio cache keys on the path, so each source gets a name of its own.
  WavSamples render_clip(const std::string& name, const std::vector<float>& samples,
                         std::optional<double> rate) {
    ProjectBuilder builder;
    auto clip = audio_clip("c1", source(name + ".wav", samples), kClipStartBeat, kClipBeats);
    if (rate) {
      project::AudioClipWarp warp;
      warp.mode = project::WarpMode::follow;
      warp.source_bpm = 120.0 / *rate;
      clip.warp = warp;
    }
    add_audio_clip(builder, "a1", clip);
    MixdownRenderOptions options;
    options.range = MixdownBeatRange{0.0, kRenderBeats};
    options.tail_seconds = 0.0;
    return render_samples(builder.model(), options);
  }
};

// Falling ramps of kClickFrames, one on each source half beat at `rate`.
std::vector<float> click_train(double rate) {
  const auto frames = static_cast<std::size_t>(kClipBeats * kBeat * rate) + 1;
  std::vector<float> samples(2 * frames, 0.0f);
  for (double beat = 0.0; beat < kClipBeats; beat += kClickEveryBeats) {
    const auto at = static_cast<std::size_t>(std::llround(beat * kBeat * rate));
    for (std::size_t i = 0; i < kClickFrames && at + i < frames; ++i) {
      const float value = 0.8f * (1.0f - static_cast<float>(i) / kClickFrames);
      samples[2 * (at + i)] = value;
      samples[2 * (at + i) + 1] = value;
    }
  }
  return samples;
}

// Where a click comes out near `expected`: the first frame of the left channel within a
// quarter beat of it that reaches half the largest level there; nothing when it is silent.
std::optional<std::int64_t> onset_near(const WavSamples& wav, std::int64_t expected) {
  const auto quarter = static_cast<std::int64_t>(kBeat / 4.0);
  const auto from = static_cast<std::size_t>(std::max<std::int64_t>(expected - quarter, 0));
  const auto to = std::min(static_cast<std::size_t>(expected + quarter), wav.frames());
  float peak = 0.0f;
  for (std::size_t i = from; i < to; ++i)
    peak = std::max(peak, std::abs(wav.samples[2 * i]));
  if (peak < 0.05f) return std::nullopt;
  for (std::size_t i = from; i < to; ++i) {
    if (std::abs(wav.samples[2 * i]) >= peak / 2.0f) return static_cast<std::int64_t>(i);
  }
  return std::nullopt;
}

TEST_F(WarpedMixdownTest, ClicksComeOutOnTheirBeatsAtEveryRate) {
  // The stretcher rebuilds onsets on its own grid of output frames: at rate 0.75 the clicks'
  // offsets step through 64 frames (0, 8, 16 ... 32, -24, -16), so a click lands within half
  // of that, 32 frames, of its beat. Their mean stays within a quarter of it.
  constexpr std::int64_t kMaxOffset = 32;
  constexpr double kMaxMeanOffset = 16.0;
  for (const double rate : {0.75, 1.0, 1.5}) {
    SCOPED_TRACE(::testing::Message() << "rate " << rate);
    const WavSamples wav = render_clip("clicks-" + std::to_string(rate), click_train(rate), rate);
    ASSERT_EQ(wav.frames(), static_cast<std::size_t>(kRenderBeats * kBeat));
    double sum = 0.0;
    int clicks = 0;
    for (double beat = 0.0; beat < kClipBeats; beat += kClickEveryBeats) {
      const auto expected = static_cast<std::int64_t>((kClipStartBeat + beat) * kBeat);
      const std::optional<std::int64_t> onset = onset_near(wav, expected);
      EXPECT_TRUE(onset.has_value()) << "no click at beat " << beat;
      if (!onset) continue;
      const std::int64_t offset = *onset - expected;
      EXPECT_LE(std::abs(offset), kMaxOffset) << "click at beat " << beat;
      sum += static_cast<double>(offset);
      ++clicks;
    }
    if (clicks > 0) {
      EXPECT_LE(std::abs(sum / clicks), kMaxMeanOffset);
    }
    // Nothing comes out before the clip starts.
    for (std::size_t i = 0; i < static_cast<std::size_t>(kClipStartBeat * kBeat); ++i) {
      ASSERT_EQ(wav.samples[2 * i], 0.0f) << "frame " << i;
    }
  }
}

TEST_F(WarpedMixdownTest, AWarpAtRateOneSoundsLikeNoWarp) {
  // Tones with an onset at the clip's first frame, as a loop of a played part has.
  const auto frames = static_cast<std::size_t>(kClipBeats * kBeat);
  std::vector<float> tones(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    tones[2 * i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 220.0 * t) +
                                      0.2 * std::sin(2.0 * std::numbers::pi * 1375.0 * t));
    tones[2 * i + 1] = static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * 330.0 * t));
  }
  const WavSamples plain = render_clip("tones", tones, std::nullopt);
  const WavSamples warped = render_clip("tones", tones, 1.0);
  ASSERT_EQ(warped.frames(), plain.frames());
  double signal = 0.0;
  double error = 0.0;
  for (std::size_t i = 0; i < plain.samples.size(); ++i) {
    const double d = static_cast<double>(warped.samples[i]) - plain.samples[i];
    signal += static_cast<double>(plain.samples[i]) * plain.samples[i];
    error += d * d;
  }
  const double db = 10.0 * std::log10(error / signal);
  // What the phase vocoder's resynthesis itself costs a steady tone at rate 1.
  EXPECT_LT(db, -40.0);
  RecordProperty("difference_db", std::to_string(db));
}

}  // namespace
}  // namespace korvanel::runtime::mixdown::testing
