// Warped clips play on time: a click train through a mapped clip source with the real
// stretchers (SoundTouch live, Rubber Band offline) lands where the map puts each click,
// from the first frame after a relock (start, seek, loop wrap).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clip_source_test_support.h"
#include "daw/audio_graph/mapped_pcm_source.h"
#include "daw/audio_graph/rubberband_stretcher.h"
#include "daw/audio_graph/soundtouch_stretcher.h"
#include "daw/core/thread_role.h"
#include "realtime_guard.h"

namespace daw::audio_graph {
namespace {

using testing::plain_gain;

constexpr std::uint32_t kRate = 48000;
// About 206 ms between clicks: not a whole number of the splicer's input hops at any rate
// tested (960 frames at 0.5, 1,920 at 1, 3,840 at 2), so that the clicks fall at every place
// of its splice grid. A train of 200 ms would put every click at the same place, and its
// mean would be that place's offset rather than the stretcher's timing.
constexpr std::int64_t kSpacing = 9887;
constexpr std::int64_t kFirstClick = 4800;
constexpr std::int64_t kClickFrames = 24;
constexpr std::int64_t kSourceFrames = 48000 * 40;
constexpr std::size_t kBlock = 512;
constexpr std::int64_t kOneMs = 48;

// A short falling ramp every kSpacing frames, the same on both channels.
const PcmBuffer& click_train() {
  static const PcmBuffer pcm = [] {
    std::vector<float> samples(2 * kSourceFrames, 0.0f);
    for (std::int64_t c = kFirstClick; c + kClickFrames < kSourceFrames; c += kSpacing) {
      for (std::int64_t i = 0; i < kClickFrames; ++i) {
        const float value = 0.9f * (1.0f - static_cast<float>(i) / kClickFrames);
        samples[2 * (c + i)] = value;
        samples[2 * (c + i) + 1] = value;
      }
    }
    return PcmBuffer::from_samples(std::move(samples), kRate, 2);
  }();
  return pcm;
}

enum class Engine { soundtouch_live, rubberband_offline };

std::unique_ptr<TimeStretcher> stretcher_for(Engine engine) {
  if (engine == Engine::soundtouch_live) {
    return std::make_unique<SoundTouchStretcher>(StretchConfig::live(kRate));
  }
  return std::make_unique<RubberBandStretcher>(StretchConfig::offline(kRate));
}

// The clip plays the train from source frame `source_start` at timeline 0, at `rate`.
std::unique_ptr<MappedPcmSource> warped_clip(Engine engine, double rate, double source_start) {
  auto map = SourceTimeMap::validate(
      {{0, static_cast<std::uint64_t>(kSourceFrames / rate), source_start, rate}});
  EXPECT_TRUE(map.has_value());
  ClipStretchRuntime runtime(stretcher_for(engine), ClipStretchRuntime::kDefaultMaxBlock);
  return std::make_unique<MappedPcmSource>(std::move(*map), std::move(runtime),
                                           plain_gain(1.0f), click_train(), "clicks");
}

// Renders [from, from + frames) in blocks, as the audio thread would; the left channel.
std::vector<float> render(MappedPcmSource& source, std::uint64_t from, std::size_t frames) {
  std::vector<float> out(2 * frames, 0.0f);
  daw::AudioThreadScope audio_thread;
  korvanel::testing::RealtimeGuard guard;
  for (std::size_t done = 0; done < frames; done += kBlock) {
    const std::size_t n = std::min(kBlock, frames - done);
    source.render_at(from + done, kRate, std::span<float>(out).subspan(2 * done, 2 * n));
  }
  EXPECT_EQ(guard.violations(), 0u) << guard.report();
  std::vector<float> left(frames);
  for (std::size_t i = 0; i < frames; ++i) left[i] = out[2 * i];
  return left;
}

struct Offsets {
  std::vector<std::int64_t> found;  // output onset minus the map's position, per click
  int missing = 0;
  double mean() const {
    double sum = 0;
    for (auto offset : found) sum += static_cast<double>(offset);
    return found.empty() ? 0.0 : sum / static_cast<double>(found.size());
  }
  std::int64_t worst() const {
    std::int64_t worst = 0;
    for (auto offset : found) worst = std::max(worst, offset < 0 ? -offset : offset);
    return worst;
  }
};

// Each click whose map position falls in the rendered span (and not within the last
// half-spacing of it) is looked for around that position: its onset is the first sample
// above a third of the click's height.
Offsets click_offsets(const std::vector<float>& left, std::uint64_t from, double rate,
                      double source_start) {
  Offsets offsets;
  const double window = 0.45 * static_cast<double>(kSpacing) / rate;
  for (std::int64_t c = kFirstClick; c < kSourceFrames; c += kSpacing) {
    const double at = (static_cast<double>(c) - source_start) / rate - static_cast<double>(from);
    if (at < 0.0) continue;
    if (at + window >= static_cast<double>(left.size())) break;
    const auto low = static_cast<std::size_t>(std::max(0.0, at - window));
    const auto high = static_cast<std::size_t>(at + window);
    std::optional<std::size_t> onset;
    for (std::size_t i = low; i < high; ++i) {
      if (std::abs(left[i]) > 0.3f) {
        onset = i;
        break;
      }
    }
    if (!onset) {
      ++offsets.missing;
      continue;
    }
    offsets.found.push_back(static_cast<std::int64_t>(*onset) -
                            static_cast<std::int64_t>(std::llround(at)));
  }
  return offsets;
}

struct Scenario {
  Engine engine;
  double rate;
};

std::string name_of(const Scenario& s) {
  return std::string(s.engine == Engine::soundtouch_live ? "soundtouch" : "rubberband") +
         " at rate " + std::to_string(s.rate);
}

// At rate 1 every click lands within 1 ms of its place (in practice on the frame). At other
// rates the relock's lead is the one the stretcher measured at that rate, and the mean offset
// over the train is within 5 ms. Each click may move by where it falls in the splice grid:
// a splicer copies input at speed 1 within each spliced piece and places the piece within
// its seek window, so a click lands up to that window off (SoundTouch: 15 ms, 720 frames;
// measured up to 9.6 ms). Rubber Band does not splice: its clicks are held to 5 ms each
// (measured up to 1.8 ms).
void expect_on_time(const Scenario& s, const Offsets& offsets, const char* when,
                    std::int64_t splice_window) {
  std::string name = name_of(s) + " " + when + ", offsets:";
  for (auto offset : offsets.found)
    name += " " + std::to_string(offset);
  ASSERT_GE(offsets.found.size(), 5u) << name;
  // At speed 2 a splicer skips part of the input, and a click with it; the others land.
  EXPECT_LE(offsets.missing, s.rate > 1.0 ? static_cast<int>(offsets.found.size()) : 0) << name;
  if (s.rate == 1.0) {
    EXPECT_LE(offsets.worst(), kOneMs) << name;
    return;
  }
  EXPECT_LE(std::abs(offsets.mean()), 5.0 * kOneMs) << name;
  EXPECT_LE(offsets.worst(), s.engine == Engine::soundtouch_live ? splice_window : 5 * kOneMs)
      << name;
}

class WarpedClipTiming : public ::testing::TestWithParam<Scenario> {};

TEST_P(WarpedClipTiming, ClicksLandWhereTheMapPutsThem) {
  const Scenario s = GetParam();
  const double source_start = 2400.0;
  auto clip = warped_clip(s.engine, s.rate, source_start);
  const auto window =
      static_cast<std::int64_t>(SoundTouchStretcher::shape_for(StretchConfig::live(kRate)).seek);
  ASSERT_EQ(window, 15 * kOneMs);

  // From the start.
  const std::size_t span = static_cast<std::size_t>(3.6 * kRate);
  expect_on_time(s, click_offsets(render(*clip, 0, span), 0, s.rate, source_start), "start",
                 window);

  // A seek forward to a position that is not block-aligned.
  const std::uint64_t seek_to = static_cast<std::uint64_t>(7.3 * kRate) + 77;
  expect_on_time(s, click_offsets(render(*clip, seek_to, span), seek_to, s.rate, source_start),
                 "seek", window);

  // A loop wrap: back to where the loop starts.
  const std::uint64_t loop_start = static_cast<std::uint64_t>(1.1 * kRate);
  expect_on_time(
      s, click_offsets(render(*clip, loop_start, span), loop_start, s.rate, source_start),
      "loop wrap", window);
}

INSTANTIATE_TEST_SUITE_P(
    Stretchers, WarpedClipTiming,
    ::testing::Values(Scenario{Engine::soundtouch_live, 1.0}, Scenario{Engine::soundtouch_live, 0.5},
                      Scenario{Engine::soundtouch_live, 2.0},
                      Scenario{Engine::rubberband_offline, 1.0},
                      Scenario{Engine::rubberband_offline, 0.5},
                      Scenario{Engine::rubberband_offline, 2.0}));

}  // namespace
}  // namespace daw::audio_graph
