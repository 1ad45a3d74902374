/*
 * Checks the metronome's synthesised clicks, its fixed beat grid, its playback of a precomputed
 * click schedule, that rendering neither allocates nor locks, and how build_metronome_schedule
 * turns tempo, meter and length into clicks. Blocks are interleaved stereo, so frame f sits at
 * float 2 * f. The configured options are, in order as these tests use them: enabled, beats per
 * bar, bpm, accent downbeats and an optional schedule.
 */
#include "korvanel/runtime/metronome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "daw/core/log.h"
#include "realtime_guard.h"

namespace korvanel::runtime {
namespace {

// Largest absolute sample, or 0 for an empty span.
float peak(std::span<const float> samples) {
  float best = 0.0f;
  for (const float s : samples)
    best = std::max(best, std::abs(s));
  return best;
}

// Recomputes sin(2π·frequency·j/rate)·envelope·gain with the same float steps and constant as the
// click, so EXPECT_EQ can compare bit for bit.
float expected_click(std::uint32_t rate, std::uint32_t j, float envelope, float frequency,
                     float gain) {
  const auto r = static_cast<float>(rate);
  return std::sin((static_cast<float>(j) / r) * (frequency * 6.2831855f)) * envelope * gain;
}

// 120 bpm at 48 kHz gives 48000 × 60 / 120 = 24000 frames per beat, and each click is 2400 stereo
// frames long.
TEST(Metronome, DefaultsAndClickAt48k) {
  const Metronome m(48000);
  EXPECT_EQ(m.samples_per_beat(), 24000u);
  EXPECT_FALSE(m.enabled());
  EXPECT_TRUE(m.schedule().empty());
  EXPECT_EQ(m.beats_per_bar(), 4u);
  EXPECT_EQ(m.bpm(), 120.0f);
  EXPECT_TRUE(m.accent_downbeats());
  ASSERT_EQ(m.normal_click().size(), 4800u);
  ASSERT_EQ(m.accent_click().size(), 4800u);
  const auto click = m.normal_click();
  // A 240-frame linear rise; frame 240 is the top of the envelope.
  EXPECT_EQ(click[2 * 120], expected_click(48000, 120, 120.0f / 240.0f, 1000.0f, 0.4f));
  EXPECT_EQ(click[2 * 240], expected_click(48000, 240, 1.0f, 1000.0f, 0.4f));
  // One frame past the top, the envelope has decayed by exp(-30 / 48000).
  EXPECT_EQ(click[2 * 241],
            expected_click(48000, 241, std::exp((1.0f / 48000.0f) * -30.0f), 1000.0f, 0.4f));
  for (std::size_t f = 0; f < 2400; ++f) {
    ASSERT_EQ(click[2 * f], click[2 * f + 1]) << f;
    ASSERT_EQ(m.accent_click()[2 * f], m.accent_click()[2 * f + 1]) << f;
  }
  EXPECT_GT(peak(m.accent_click()), peak(m.normal_click()));
}

// The rise lasts 220.5 frames here, so frame 219 sits at 219 / 220.5 and frame 220 already counts
// as the top.
TEST(Metronome, AttackAt44100UsesTheWholeMillisecondCount) {
  const Metronome m(44100);
  EXPECT_EQ(m.samples_per_beat(), 22050u);
  const auto click = m.normal_click();
  EXPECT_EQ(click[2 * 219], expected_click(44100, 219, 219.0f / 220.5f, 1000.0f, 0.4f));
  EXPECT_EQ(click[2 * 220], expected_click(44100, 220, 1.0f, 1000.0f, 0.4f));
}

TEST(Metronome, RateZeroIsSilent) {
  auto m = Metronome::configured(0, {true, 4, 120.0f, true, nullptr});
  EXPECT_EQ(m->samples_per_beat(), 0u);
  std::vector<float> block(512, 0.0f);
  m->render_at(0, 0, block);
  EXPECT_EQ(peak(block), 0.0f);
  EXPECT_EQ(Metronome(0).samples_per_beat(), 0u);
}

// The spacing is rate × 60 / bpm, for example 44100 × 60 / 90 = 29400, and a bpm of 0 or below
// gives 0.
TEST(Metronome, ConfiguredGridSpacing) {
  struct Row {
    float bpm;
    std::uint32_t rate;
    std::uint64_t spacing;
  };
  for (const Row row : {Row{120.0f, 48000, 24000}, Row{90.0f, 44100, 29400}, Row{0.0f, 48000, 0},
                        Row{-3.0f, 48000, 0}, Row{1.0f, 48000, 2880000}}) {
    SCOPED_TRACE(row.bpm);
    EXPECT_EQ(
        Metronome::configured(row.rate, {true, 4, row.bpm, true, nullptr})->samples_per_beat(),
        row.spacing);
  }
}

// Renders frames stereo frames starting at the given position into a zeroed block at 48 kHz.
std::vector<float> render(Metronome& m, std::uint64_t start, std::size_t frames) {
  std::vector<float> block(2 * frames, 0.0f);
  m.render_at(start, 48000, block);
  return block;
}

// With 4 beats per bar at 24000 frames each, downbeats fall at frames 0 and 96000.
TEST(Metronome, GridBlocks) {
  auto m = Metronome::configured(48000, {true, 4, 120.0f, true, nullptr});
  const auto accent = m->accent_click();
  const auto normal = m->normal_click();
  // Beat 0 is a downbeat: its accent click starts at frame 0.
  const auto first = render(*m, 0, 512);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), accent.begin()));
  // Beat 1 is not.
  const auto second = render(*m, 24000, 512);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), normal.begin()));
  // A block inside beat 0's click holds its tail, from frame 1000 on.
  const auto tail = render(*m, 1000, 512);
  // Starting at frame 1000 skips 1000 stereo frames, which is 2000 floats into the click.
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), accent.begin() + 2000));
  // Past the click: nothing until the next beat, which lands mid-block.
  const auto quiet = render(*m, 10000, 512);
  EXPECT_EQ(peak(quiet), 0.0f);
  // The block starts 100 frames before the downbeat at 96000, so its first 200 floats stay silent.
  const auto straddle = render(*m, 96000 - 100, 512);
  EXPECT_EQ(peak(std::span(straddle).first(200)), 0.0f);
  EXPECT_TRUE(std::equal(straddle.begin() + 200, straddle.end(), accent.begin()));
  // Accents off: every beat sounds the normal click.
  auto plain = Metronome::configured(48000, {true, 4, 120.0f, false, nullptr});
  const auto downbeat = render(*plain, 0, 512);
  EXPECT_TRUE(std::equal(downbeat.begin(), downbeat.end(), normal.begin()));
}

// The block is pre-filled with 0.25 to show that a disabled metronome writes nothing at all.
TEST(Metronome, DisabledOrZeroSpacingLeavesTheBlock) {
  auto off = Metronome::configured(48000, {false, 4, 120.0f, true, nullptr});
  std::vector<float> block(1024, 0.25f);
  off->render_at(0, 48000, block);
  EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](float s) { return s == 0.25f; }));
  Metronome fresh(48000);  // disabled by default
  fresh.render_at(0, 48000, block);
  EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](float s) { return s == 0.25f; }));
}

// The block starts at 1500, so the accent click from 1000 plays from its frame 500, and the normal
// click at 1700 begins at block frame 200; where the two overlap their samples add.
TEST(Metronome, ScheduledClicksIncludingOneThatStartedBeforeTheBlock) {
  auto schedule = std::make_shared<const std::vector<MetronomeClick>>(
      std::vector<MetronomeClick>{{1000, true}, {1700, false}, {50000, false}});
  auto m = Metronome::configured(48000, {true, 4, 120.0f, true, schedule});
  const auto accent = m->accent_click();
  const auto normal = m->normal_click();
  const auto block = render(*m, 1500, 512);
  for (std::size_t f = 0; f < 512; ++f) {
    float want = accent[2 * (500 + f)];
    if (f >= 200) want += normal[2 * (f - 200)];
    ASSERT_FLOAT_EQ(block[2 * f], want) << f;
  }
  // Nothing between the clicks; the grid does not play while a schedule is set.
  EXPECT_EQ(peak(render(*m, 24000, 512)), 0.0f);
  // Frames 0 and 24000 lie on the grid but hold no scheduled click, so they stay silent.
  EXPECT_EQ(peak(render(*m, 0, 512)), 0.0f);
}

TEST(Metronome, RendersWithoutAllocatingOrLocking) {
  auto schedule = std::make_shared<const std::vector<MetronomeClick>>(
      std::vector<MetronomeClick>{{0, true}, {300, false}});
  auto scheduled = Metronome::configured(48000, {true, 4, 120.0f, true, schedule});
  // 1000 bpm gives clicks every 2880 frames, so most 4096-frame blocks contain a click start.
  auto grid = Metronome::configured(48000, {true, 3, 1000.0f, true, nullptr});
  std::vector<float> block(2 * 4096, 0.0f);
  korvanel::testing::RealtimeGuard guard;
  // Twelve blocks of 4096 frames cover the first second at 48 kHz.
  for (std::uint64_t start = 0; start < 48000; start += 4096) {
    scheduled->render_at(start, 48000, block);
    grid->render_at(start, 48000, block);
  }
  EXPECT_EQ(guard.violations(), 0u) << guard.report();
}

// A single tempo point at time 0.
std::vector<daw::TempoPoint> one_tempo(double bpm) {
  return {daw::TempoPoint{"t0", 0.0, bpm}};
}

TEST(MetronomeSchedule, FourFourAtTheProjectLength) {
  struct Row {
    double total;
    std::size_t clicks;
  };
  // A length of 8.0 gives nine clicks, the last at 8 × 24000, and 7.5 gives eight; a length only
  // 5e-10 over 8.0 adds no extra click.
  for (const Row row : {Row{8.0, 9}, Row{8.0 + 5e-10, 9}, Row{7.5, 8}}) {
    SCOPED_TRACE(row.total);
    const auto clicks =
        build_metronome_schedule(120.0f, 4, one_tempo(120.0), std::nullopt, row.total, 48000);
    ASSERT_EQ(clicks.size(), row.clicks);
    for (std::size_t i = 0; i < clicks.size(); ++i) {
      EXPECT_EQ(clicks[i].sample, 24000u * i);
      EXPECT_EQ(clicks[i].accent, i % 4 == 0);
    }
  }
}

// In 6/8 the clicks fall on eighth notes, 12000 frames apart at 120 bpm, and only the bar's first
// click is accented.
TEST(MetronomeSchedule, SixEightBar) {
  const std::vector<daw::TimeSignaturePoint> meter{{"s0", 0, 6, 8}};
  const auto clicks = build_metronome_schedule(120.0f, 4, one_tempo(120.0), meter, 2.9, 48000);
  ASSERT_EQ(clicks.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(clicks[i].sample, 12000u * i);
    EXPECT_EQ(clicks[i].accent, i == 0);
  }
}

// Each case gives an empty schedule: no length, no tempo map, an empty tempo map, a length that is
// negative, zero or NaN, or a rate of 0.
TEST(MetronomeSchedule, EmptyMeansTheFixedGrid) {
  EXPECT_TRUE(
      build_metronome_schedule(120.0f, 4, one_tempo(120.0), std::nullopt, std::nullopt, 48000)
          .empty());
  EXPECT_TRUE(build_metronome_schedule(120.0f, 4, std::nullopt, std::nullopt, 8.0, 48000).empty());
  EXPECT_TRUE(
      build_metronome_schedule(120.0f, 4, std::vector<daw::TempoPoint>{}, std::nullopt, 8.0, 48000)
          .empty());
  EXPECT_TRUE(
      build_metronome_schedule(120.0f, 4, one_tempo(120.0), std::nullopt, -1.0, 48000).empty());
  EXPECT_TRUE(
      build_metronome_schedule(120.0f, 4, one_tempo(120.0), std::nullopt, 0.0, 48000).empty());
  EXPECT_TRUE(
      build_metronome_schedule(120.0f, 4, one_tempo(120.0), std::nullopt, NAN, 48000).empty());
  EXPECT_TRUE(build_metronome_schedule(120.0f, 4, one_tempo(120.0), std::nullopt, 8.0, 0).empty());
}

// Both lengths ask for more clicks than the bound; the schedule comes back empty and a single log
// line begins with "[audio] ".
TEST(MetronomeSchedule, TooManyClicksFallBackToTheGridWithOneLine) {
  for (const double total : {2e6, static_cast<double>(INFINITY)}) {
    daw::LogCapture log;
    const auto clicks =
        build_metronome_schedule(120.0f, 4, one_tempo(120.0), std::nullopt, total, 48000);
    EXPECT_TRUE(clicks.empty());
    ASSERT_EQ(log.lines().size(), 1u);
    // rfind with start position 0 only matches at the beginning, so this checks for the prefix.
    EXPECT_EQ(log.lines()[0].rfind("[audio] ", 0), 0u);
  }
  // Exactly the bound still fits: 250,000 bars of 4/4 (plus the downbeat at the end).
  daw::LogCapture log;
  // 999,999.0 gives clicks at steps 0 through 999,999, exactly one million, which stays within the
  // bound and logs nothing.
  EXPECT_EQ(
      build_metronome_schedule(120.0f, 4, one_tempo(120.0), std::nullopt, 999'999.0, 48000).size(),
      1'000'000u);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace korvanel::runtime
