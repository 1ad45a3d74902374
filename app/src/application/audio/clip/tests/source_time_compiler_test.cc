#include "korvanel/audio/clip/source_time_compiler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::audio::clip {
namespace {

using daw::TempoCurve;
using daw::TempoMap;
using daw::TempoPoint;
using daw::audio_graph::SourceTimeSegment;
using project::AudioClipWarp;
using project::AudioWarpMarker;
using project::WarpMode;

constexpr std::uint32_t kRate = 48000;

AudioClipWarp follow(double source_bpm) {
  AudioClipWarp warp;
  warp.mode = WarpMode::follow;
  warp.source_bpm = source_bpm;
  return warp;
}

AudioClipWarp markers(std::vector<std::pair<double, std::uint64_t>> beats_and_frames) {
  AudioClipWarp warp;
  warp.mode = WarpMode::markers;
  warp.markers.emplace();
  for (const auto& [beat, frame] : beats_and_frames) {
    warp.markers->push_back(
        AudioWarpMarker{"m" + std::to_string(warp.markers->size()), frame, beat});
  }
  return warp;
}

WarpPlacement placement(double start_beat, double length_beats, std::int64_t source_offset = 0,
                        std::uint32_t source_rate = kRate) {
  return {start_beat, length_beats, source_offset, source_rate, kRate};
}

TempoMap tempo(std::vector<TempoPoint> points) {
  return TempoMap(points, 120.0);
}

std::vector<SourceTimeSegment> compiled(const AudioClipWarp& warp, const WarpPlacement& where,
                                        const TempoMap& tempo_map) {
  const auto map = compile_source_time_map(&warp, where, tempo_map);
  if (!map) {
    ADD_FAILURE() << "no map";
    return {};
  }
  return {map->segments().begin(), map->segments().end()};
}

TEST(WarpAnchors, FollowTiesTheClipEndsToTheMaterialTempo) {
  EXPECT_EQ(warp_anchors(follow(120.0), placement(0.0, 4.0)),
            (std::vector<WarpAnchor>{{0.0, 0.0}, {4.0, 96000.0}}));
  // The offset moves both anchors; the material at 60 bpm covers twice the frames.
  EXPECT_EQ(warp_anchors(follow(60.0), placement(8.0, 4.0, 1000)),
            (std::vector<WarpAnchor>{{0.0, 1000.0}, {4.0, 193000.0}}));
}

TEST(WarpAnchors, MarkersScaleFileFramesToThePlaybackRateInListOrder) {
  const auto where = placement(0.0, 8.0, /*source_offset=*/500, /*source_rate=*/44100);
  EXPECT_EQ(warp_anchors(markers({{0.0, 0}, {4.0, 44100}}), where),
            (std::vector<WarpAnchor>{{0.0, 0.0}, {4.0, 48000.0}}));

  AudioClipWarp shifted = markers({{2.0, 22050}, {0.0, 0}, {6.0, 88200}});
  shifted.marker_beat_offset = 1.0;
  EXPECT_EQ(warp_anchors(shifted, where),
            (std::vector<WarpAnchor>{{3.0, 24000.0}, {1.0, 0.0}, {7.0, 96000.0}}));
}

TEST(WarpAnchors, UnusableWarpsGiveNone) {
  AudioClipWarp without_tempo;
  without_tempo.mode = WarpMode::follow;
  AudioClipWarp off = follow(120.0);
  off.mode = WarpMode::off;
  AudioClipWarp no_markers;
  no_markers.mode = WarpMode::markers;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const AudioClipWarp& warp : {off, without_tempo, follow(0.0), follow(-120.0), follow(nan),
                                    follow(inf), no_markers, markers({}), markers({{0.0, 0}})}) {
    EXPECT_EQ(warp_anchors(warp, placement(0.0, 4.0)), std::nullopt);
  }
}

TEST(ClipBreakpoints, ConstantTempoGivesTheEndsAndInteriorAnchors) {
  const std::vector<WarpAnchor> anchors{
      {-1.0, 0.0}, {0.0, 0.0}, {1.5, 10.0}, {4.0, 20.0}, {5.0, 30.0}};
  EXPECT_EQ(clip_breakpoints(anchors, TempoMap::constant(120.0), 2.0, 4.0),
            (std::vector<double>{0.0, 1.5, 4.0}));
}

TEST(ClipBreakpoints, TempoPointsInsideTheClipCount) {
  const TempoMap map = tempo({{"", 0.0, 120.0, TempoCurve::step},
                              {"", 3.0, 90.0, TempoCurve::step},
                              {"", 5.0, 100.0, TempoCurve::step},
                              {"", 6.0, 80.0, TempoCurve::step}});
  const std::vector<WarpAnchor> anchors{{0.0, 0.0}, {4.0, 100.0}};
  // The clip covers quarters 2..6: the points at 3 and 5 lie inside, 6 is its end.
  EXPECT_EQ(clip_breakpoints(anchors, map, 2.0, 4.0), (std::vector<double>{0.0, 1.0, 3.0, 4.0}));
}

TEST(ClipBreakpoints, RampsAreCutIntoEqualQuarterPieces) {
  const std::vector<WarpAnchor> anchors{{0.0, 0.0}, {2.0, 100.0}};
  const TempoMap one_quarter =
      tempo({{"", 0.0, 120.0, TempoCurve::linear}, {"", 1.0, 240.0, TempoCurve::step}});
  EXPECT_EQ(clip_breakpoints(anchors, one_quarter, 0.0, 2.0),
            (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0, 2.0}));

  const TempoMap short_ramp =
      tempo({{"", 0.0, 120.0, TempoCurve::linear}, {"", 0.9, 180.0, TempoCurve::step}});
  const std::vector<double> beats = clip_breakpoints(anchors, short_ramp, 0.0, 2.0);
  ASSERT_EQ(beats.size(), 6u);
  const double expected[] = {0.0, 0.225, 0.45, 0.675, 0.9, 2.0};
  for (std::size_t i = 0; i < beats.size(); ++i)
    EXPECT_DOUBLE_EQ(beats[i], expected[i]) << i;
}

TEST(ClipBreakpoints, NearDuplicatesMergeIntoTheEarlierOne) {
  const double start = 2.0;
  const TempoMap map = tempo({{"", 0.0, 120.0, TempoCurve::step},
                              {"", start + 1e-10, 100.0, TempoCurve::step},
                              {"", start + 1.0, 90.0, TempoCurve::step}});
  const std::vector<WarpAnchor> anchors{{0.0, 0.0}, {1.0 + 5e-10, 10.0}, {4.0, 20.0}};
  EXPECT_EQ(clip_breakpoints(anchors, map, start, 4.0), (std::vector<double>{0.0, 1.0, 4.0}));

  // Each breakpoint is measured against the last one kept, not the last one seen: of a chain
  // 0.6e-9 apart, every second one stays.
  const std::vector<WarpAnchor> chain{
      {0.0, 0.0}, {1.0, 10.0}, {1.0 + 0.6e-9, 11.0}, {1.0 + 1.2e-9, 12.0}, {4.0, 20.0}};
  EXPECT_EQ(clip_breakpoints(chain, TempoMap::constant(120.0), 0.0, 4.0),
            (std::vector<double>{0.0, 1.0, 1.0 + 1.2e-9, 4.0}));
}

TEST(AnchorSourcePosition, InterpolatesInsideAndContinuesTheEndSpans) {
  const std::vector<WarpAnchor> anchors{{1.0, 100.0}, {2.0, 300.0}, {4.0, 400.0}};
  struct Case {
    double beat;
    double frame;
  };
  for (const Case& c : {Case{1.0, 100.0}, Case{1.5, 200.0}, Case{2.0, 300.0}, Case{3.0, 350.0},
                        Case{4.0, 400.0}, Case{0.0, -100.0}, Case{6.0, 500.0}}) {
    EXPECT_DOUBLE_EQ(anchor_source_position(anchors, c.beat), c.frame) << c.beat;
  }
}

TEST(SourceTimeMapCompile, ConstantTempoFollowGivesOneSegment) {
  const TempoMap map = TempoMap::constant(120.0);
  EXPECT_EQ(compiled(follow(120.0), placement(0.0, 4.0), map),
            (std::vector<SourceTimeSegment>{{0, 96000, 0.0, 1.0}}));
  // Material at half the project tempo plays twice as fast.
  EXPECT_EQ(compiled(follow(60.0), placement(0.0, 4.0), map),
            (std::vector<SourceTimeSegment>{{0, 96000, 0.0, 2.0}}));
  // The offset only moves the source side.
  EXPECT_EQ(compiled(follow(120.0), placement(4.0, 2.0, 480), map),
            (std::vector<SourceTimeSegment>{{96000, 144000, 480.0, 1.0}}));
}

TEST(SourceTimeMapCompile, TempoChangeInsideTheClipSplitsItAtThatSample) {
  const TempoMap map =
      tempo({{"", 0.0, 120.0, TempoCurve::step}, {"", 2.0, 60.0, TempoCurve::step}});
  // Beat 2 sounds at 1 s; the second half lasts 2 s and plays its 48000 frames at half rate.
  EXPECT_EQ(compiled(follow(120.0), placement(0.0, 4.0), map),
            (std::vector<SourceTimeSegment>{{0, 48000, 0.0, 1.0}, {48000, 144000, 48000.0, 0.5}}));
}

TEST(SourceTimeMapCompile, LinearRampFollowsEveryQuarterPiece) {
  // 120 bpm rising to 240 bpm over the first quarter: t(q) = ln(1 + q) / 2 seconds.
  const TempoMap map =
      tempo({{"", 0.0, 120.0, TempoCurve::linear}, {"", 1.0, 240.0, TempoCurve::step}});
  const std::vector<SourceTimeSegment> segments = compiled(follow(120.0), placement(0.0, 2.0), map);
  const std::vector<std::uint64_t> ends{5355, 9731, 13431, 16636, 28636};
  const std::vector<double> beats{0.0, 0.25, 0.5, 0.75, 1.0, 2.0};
  ASSERT_EQ(segments.size(), ends.size());
  std::uint64_t previous_end = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const SourceTimeSegment& segment = segments[i];
    EXPECT_EQ(segment.timeline_start, previous_end) << i;
    EXPECT_EQ(segment.timeline_end, ends[i]) << i;
    previous_end = segment.timeline_end;
    // Source frames run at 24000 per beat (48000 frames over 2 beats); the start is moved
    // from the exact time of the beat to the whole sample.
    const double ta = map.quarters_to_seconds(beats[i]) * kRate;
    const double tb = map.quarters_to_seconds(beats[i + 1]) * kRate;
    const double rate = 24000.0 * (beats[i + 1] - beats[i]) / (tb - ta);
    EXPECT_DOUBLE_EQ(segment.rate, rate) << i;
    EXPECT_NEAR(segment.source_start,
                24000.0 * beats[i] + (static_cast<double>(segment.timeline_start) - ta) * rate,
                1e-9)
        << i;
  }
  // After the ramp the tempo is 240 bpm: 12000 samples per beat, two frames per sample.
  EXPECT_DOUBLE_EQ(segments.back().rate, 2.0);
}

TEST(SourceTimeMapCompile, FractionalStartIsCorrectedToTheWholeSample) {
  struct Case {
    const char* what;
    WarpPlacement where;
    SourceTimeSegment expected;
  };
  const Case cases[] = {
      // Beat 1e-5 sounds at 0.24 samples: the map starts at sample 0 with the source moved back.
      {"below half a sample", placement(1e-5, 4.0), {0, 96000, -0.24, 1.0}},
      // At 4 Hz beat 0.25 sounds at exactly 0.5 samples and beat 4.25 at 8.5: halves round
      // away from zero, and the source moves on by the half sample skipped.
      {"half a sample", {0.25, 4.0, 0, 4, 4}, {1, 9, 0.5, 1.0}},
      // The part before the timeline start sounds at sample 0 and is cut: the map starts at
      // sample 0 with the source already two beats in.
      {"straddling the timeline start", placement(-2.0, 4.0), {0, 48000, 48000.0, 1.0}},
  };
  for (const Case& c : cases) {
    const std::vector<SourceTimeSegment> segments =
        compiled(follow(120.0), c.where, TempoMap::constant(120.0));
    ASSERT_EQ(segments.size(), 1u) << c.what;
    EXPECT_EQ(segments[0].timeline_start, c.expected.timeline_start) << c.what;
    EXPECT_EQ(segments[0].timeline_end, c.expected.timeline_end) << c.what;
    EXPECT_DOUBLE_EQ(segments[0].rate, c.expected.rate) << c.what;
    EXPECT_NEAR(segments[0].source_start, c.expected.source_start, 1e-9) << c.what;
  }
}

TEST(SourceTimeMapCompile, MarkersMapEachSpanAtItsOwnRate) {
  // Beats 0..2 play file frames 0..88200 (2 s of material in 1 s), beats 2..4 the next
  // 44100 frames (1 s in 1 s); the file is at 44.1 kHz and plays at 48 kHz.
  const auto where = placement(0.0, 4.0, /*source_offset=*/999, /*source_rate=*/44100);
  EXPECT_EQ(
      compiled(markers({{0.0, 0}, {2.0, 88200}, {4.0, 132300}}), where, TempoMap::constant(120.0)),
      (std::vector<SourceTimeSegment>{{0, 48000, 0.0, 2.0}, {48000, 96000, 96000.0, 1.0}}));
}

TEST(SourceTimeMapCompile, UnusableWarpsGiveNoMap) {
  const TempoMap map = TempoMap::constant(120.0);
  const AudioClipWarp good = follow(120.0);
  AudioClipWarp off = good;
  off.mode = WarpMode::off;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    const AudioClipWarp* warp;
    WarpPlacement where;
  };
  const AudioClipWarp same_beat = markers({{1.0, 0}, {1.0, 48000}});
  const AudioClipWarp backwards = markers({{0.0, 48000}, {4.0, 0}});
  const AudioClipWarp frozen = markers({{0.0, 100}, {4.0, 100}});
  const AudioClipWarp one_marker = markers({{0.0, 0}});
  const AudioClipWarp no_tempo = follow(0.0);
  const Case cases[] = {
      {"no warp", nullptr, placement(0.0, 4.0)},
      {"mode off", &off, placement(0.0, 4.0)},
      {"follow at 0 bpm", &no_tempo, placement(0.0, 4.0)},
      {"one marker", &one_marker, placement(0.0, 4.0)},
      {"two markers at one beat", &same_beat, placement(0.0, 4.0)},
      {"markers running backwards", &backwards, placement(0.0, 4.0)},
      {"markers on one frame", &frozen, placement(0.0, 4.0)},
      {"length 0", &good, placement(0.0, 0.0)},
      {"negative length", &good, placement(0.0, -4.0)},
      {"length NaN", &good, placement(0.0, nan)},
      {"length infinite", &good, placement(0.0, inf)},
      {"no playback rate", &good, {0.0, 4.0, 0, kRate, 0}},
      {"no source rate", &good, {0.0, 4.0, 0, 0, kRate}},
      // Shorter than a sample: no segment is made and the empty map is refused.
      {"empty map", &good, placement(0.0, 1e-6)},
      // Entirely before the timeline start: every beat sounds at sample 0.
      {"before the timeline", &good, placement(-10.0, 4.0)},
      // Every beat lies past the last sample: both ends saturate to the same sample.
      {"beyond the last sample", &good, placement(1e30, 4.0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compile_source_time_map(c.warp, c.where, map), std::nullopt) << c.what;
  }
}

TEST(SourceTimeSegments, ABadRateAnywhereAbandonsTheWholeMap) {
  const std::vector<WarpAnchor> anchors{{0.0, 0.0}, {2.0, 48000.0}, {4.0, 0.0}};
  const std::vector<double> beats{0.0, 2.0, 4.0};
  EXPECT_EQ(source_time_segments(anchors, beats, TempoMap::constant(120.0), 0.0, kRate),
            std::nullopt);
  // Pairs that cover no whole sample are skipped before their rate is looked at.
  const std::vector<double> tight{0.0, 1e-7, 4.0};
  const std::vector<WarpAnchor> line{{0.0, 0.0}, {4.0, 96000.0}};
  const auto segments = source_time_segments(line, tight, TempoMap::constant(120.0), 0.0, kRate);
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments->size(), 1u);
  EXPECT_EQ((*segments)[0].timeline_start, 0u);
  EXPECT_EQ((*segments)[0].timeline_end, 96000u);
  EXPECT_NEAR((*segments)[0].source_start, 0.0, 1e-9);
  EXPECT_NEAR((*segments)[0].rate, 1.0, 1e-12);
}

}  // namespace
}  // namespace korvanel::audio::clip
