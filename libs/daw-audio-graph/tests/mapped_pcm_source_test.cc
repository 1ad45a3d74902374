/*
 * Tests how a mapped clip source turns timeline blocks into stretcher calls and source frames.
 * Each test builds a source over a 40000-frame stereo ramp through make, from a segment list of
 * timeline start, timeline end, source start and rate. A counting wrapper around the varispeed
 * double records into a shared log: resets, seeks with their pre-roll, lead requests, and frames
 * per process call. Because the ramp identifies every frame, expect_source_frames can tell which
 * source frames reached the output. Covered are continuing versus relocking, rounding, pre-roll
 * and latency, segment crossings, rate clamping, gain, silence queries and audio-thread behaviour.
 */
#include "daw/audio_graph/mapped_pcm_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "clip_source_test_support.h"
#include "daw/audio_graph/timeline_pcm_source.h"
#include "daw/audio_graph/varispeed_stretcher.h"
#include "daw/core/thread_role.h"
#include "realtime_guard.h"

namespace daw::audio_graph {
namespace {

using testing::plain_gain;
using testing::ramp_left;
using testing::ramp_pcm;
using testing::ramp_right;

// The rate passed to every render. All positions in these tests are counted in frames.
constexpr std::uint32_t kRate = 48000;

// What the source asked of its stretcher. Pre-sized, so that recording allocates nothing.
struct StretchLog {
  // Reserving here, before any render, lets the audio-thread tests record calls without
  // allocating. lead_speeds is filled while the source is built, which happens off the audio
  // thread.
  StretchLog() {
    seek_input.reserve(2 * 8192);
    process_inputs.reserve(1024);
    process_outputs.reserve(1024);
  }
  int resets = 0;
  int seeks = 0;
  // The rate of the most recent seek. seek_input holds that seek's pre-roll as interleaved stereo
  // and is replaced on each seek.
  double seek_rate = 0.0;
  std::vector<float> seek_input;
  // Frames per process call.
  std::vector<std::uint64_t> process_inputs;
  std::vector<std::uint64_t> process_outputs;
  // What the source asked for the leads it relocks with, and the lead to answer (the
  // double's model when none).
  std::vector<double> lead_speeds;
  std::uint64_t lead_cap = 0;
  // When set, this is answered to every lead_at call instead of the double's own answer.
  std::optional<StretchLead> lead;
};

// Counts and records every call, then lets the varispeed double do the work.
class CountingStretcher final : public TimeStretcher {
 public:
  CountingStretcher(StretchLatency latency, StretchLog* log) : inner_(latency), log_(log) {}

  void reset() override {
    ++log_->resets;
    inner_.reset();
  }
  StretchLatency latency() const override { return inner_.latency(); }
  // Records every lead request, but keeps only the latest cap.
  StretchLead lead_at(double speed, std::uint64_t max_pre_roll) override {
    log_->lead_speeds.push_back(speed);
    log_->lead_cap = max_pre_roll;
    return log_->lead ? *log_->lead : inner_.lead_at(speed, max_pre_roll);
  }
  void process(std::span<const float> input, std::span<float> output) override {
    // Buffers are interleaved stereo, so frames are half the float count.
    log_->process_inputs.push_back(input.size() / 2);
    log_->process_outputs.push_back(output.size() / 2);
    inner_.process(input, output);
  }
  void seek(std::span<const float> input, double playback_rate) override {
    ++log_->seeks;
    log_->seek_rate = playback_rate;
    log_->seek_input.assign(input.begin(), input.end());
    inner_.seek(input, playback_rate);
  }

 private:
  VarispeedStretcher inner_;
  StretchLog* log_;
};

// The fixture holds one source at a time plus a log that outlives it. source_ is declared after
// log_, so it is destroyed first and its stretcher never writes into a destroyed log.
class MappedPcmSourceTest : public ::testing::Test {
 protected:
  // With no latency the varispeed double passes rate-1 input straight through, so the
  // output names the source frames the source fed.
  MappedPcmSource& make(std::vector<SourceTimeSegment> segments,
                        ClipGainShape gain_shape = plain_gain(1.0f), StretchLatency latency = {}) {
    // make replaces any earlier source but keeps log_, so counts within a test add up across
    // makes.
    auto map = SourceTimeMap::validate(std::move(segments));
    EXPECT_TRUE(map.has_value());
    ClipStretchRuntime runtime(std::make_unique<CountingStretcher>(latency, &log_),
                               ClipStretchRuntime::kDefaultMaxBlock);
    source_ = std::make_unique<MappedPcmSource>(std::move(*map), std::move(runtime),
                                                std::move(gain_shape), ramp_pcm(40000), "clip");
    return *source_;
  }

  // The output is pre-filled with fill because the source adds into the buffer; frames it does not
  // cover keep fill.
  std::vector<float> render(std::uint64_t t0, std::size_t frames, float fill = 0.0f) {
    std::vector<float> out(frames * 2, fill);
    source_->render_at(t0, kRate, out);
    return out;
  }

  StretchLog log_;
  std::unique_ptr<MappedPcmSource> source_;
};

// Expects out[from + j] to hold source frame first + j × step (left and right).
void expect_source_frames(const std::vector<float>& out, std::size_t from, std::size_t count,
                          std::int64_t first, std::int64_t step = 1) {
  // step is the source-frame stride per output frame, for example 2 for the double at rate 2.
  for (std::size_t j = 0; j < count; ++j) {
    const std::int64_t k = first + static_cast<std::int64_t>(j) * step;
    ASSERT_EQ(out[2 * (from + j)], ramp_left(k)) << "frame " << from + j;
    ASSERT_EQ(out[2 * (from + j) + 1], ramp_right(k)) << "frame " << from + j;
  }
}

TEST_F(MappedPcmSourceTest, ConsecutiveBlocksContinueWithoutRelocking) {
  make({{0, 20000, 0.0, 1.0}}, plain_gain(1.0f), {64, 0});
  const std::vector<float> first = render(0, 512);
  EXPECT_EQ(log_.resets, 1);
  EXPECT_EQ(log_.seeks, 1);
  // A block that starts where the previous one ended continues without another reset or seek.
  const std::vector<float> second = render(512, 512);
  EXPECT_EQ(log_.resets, 1);
  EXPECT_EQ(log_.seeks, 1);
  expect_source_frames(first, 0, 512, 0);
  expect_source_frames(second, 0, 512, 512);
  EXPECT_EQ(source_->source_cursor(), 1024);
  EXPECT_EQ(source_->last_end(), 1024u);
}

TEST_F(MappedPcmSourceTest, APreparedSourceEntersAtItsStartWithoutARelock) {
  make({{100, 20000, 0.0, 1.0}}, plain_gain(1.0f), {64, 0});
  const std::vector<float> unprepared = render(0, 512);
  ASSERT_EQ(log_.seeks, 1);

  make({{100, 20000, 0.0, 1.0}}, plain_gain(1.0f), {64, 0});
  // Preparation seeks in advance, and because it is not a render, last_end stays empty.
  source_->prepare_clip_start();
  EXPECT_EQ(log_.seeks, 2);
  EXPECT_FALSE(source_->last_end().has_value());
  std::vector<float> prepared;
  {
    const AudioThreadScope audio_thread;
    // Rendered on the audio thread from the prepared start, the source uses the preparation. Its
    // output must equal the unprepared render exactly, with frames 100 onward holding source
    // frames 0 to 411.
    prepared = render(0, 512);
  }
  EXPECT_EQ(log_.seeks, 2);  // the render went on from the preparation
  EXPECT_EQ(prepared, unprepared);
  expect_source_frames(prepared, 100, 412, 0);
}

TEST_F(MappedPcmSourceTest, APreparedSourceEnteredElsewhereRelocks) {
  make({{100, 20000, 0.0, 1.0}}, plain_gain(1.0f), {64, 0});
  source_->prepare_clip_start();
  ASSERT_EQ(log_.seeks, 1);
  // A first render away from the clip start cannot use the preparation, so it relocks.
  render(1000, 256);  // first render past the start
  EXPECT_EQ(log_.seeks, 2);
  // The preparation has been used up: returning to the start after another render relocks again.
  render(0, 256);  // the start again, after other renders
  EXPECT_EQ(log_.seeks, 3);
  // Timeline frame 256 is source frame 256 − 100 = 156, reached by continuing from the previous
  // end without a seek.
  expect_source_frames(render(256, 256), 0, 256, 156);  // then it goes on
  EXPECT_EQ(log_.seeks, 3);
}

TEST_F(MappedPcmSourceTest, JumpBackRelocksAtTheMappedPosition) {
  make({{0, 1000, 50.0, 2.0}});
  render(0, 256);
  render(256, 256);
  ASSERT_EQ(log_.resets, 1);
  // Starting at 100, before the previous end of 512, is a jump back, so the stretcher is reset and
  // relocked.
  const std::vector<float> out = render(100, 256);
  EXPECT_EQ(log_.resets, 2);
  // Relocked at 50 + 2 × 100 = 250; at rate 2 the double plays every second frame.
  expect_source_frames(out, 0, 256, 251, 2);
  // At rate 2, 256 output frames read 512 source frames from the relock point of 250.
  EXPECT_EQ(source_->source_cursor(), 250 + 512);
}

TEST_F(MappedPcmSourceTest, BlockBeforeTheClipLeavesItsLeadUntouched) {
  make({{1000, 5000, 10.4, 1.0}});
  // Frames 900 to 999 lie before the clip and keep the 0.5 fill; from timeline 1000 on, the source
  // adds onto it.
  const std::vector<float> out = render(900, 256, 0.5f);
  for (std::size_t i = 0; i < 100; ++i)
    ASSERT_EQ(out[2 * i], 0.5f) << i;
  EXPECT_EQ(out[2 * 100], 0.5f + ramp_left(10));
  EXPECT_EQ(out[2 * 255], 0.5f + ramp_left(165));
  // 10.4 rounds to 10, and 156 frames of the block fall inside the clip.
  EXPECT_EQ(source_->source_cursor(), 10 + 156);
}

TEST_F(MappedPcmSourceTest, RelockRoundsTheSourcePositionHalfAwayFromZero) {
  struct Case {
    double source_start;
    std::int64_t frame;
  };
  const Case cases[] = {{10.5, 11}, {10.4, 10}, {10.6, 11}, {0.49, 0},
                        {-0.4, 0},  {-0.5, -1}, {-2.5, -3}};
  // Each case maps timeline 200 to a fractional source position. Halfway values round away from
  // zero, negative source frames render as silence, and after one frame the cursor is the rounded
  // frame plus 1.
  for (const Case& c : cases) {
    make({{200, 400, c.source_start, 1.0}});
    const std::vector<float> out = render(200, 1);
    EXPECT_EQ(out[0], c.frame >= 0 ? ramp_left(c.frame) : 0.0f) << c.source_start;
    EXPECT_EQ(source_->source_cursor(), c.frame + 1) << c.source_start;
  }
}

TEST_F(MappedPcmSourceTest, PreRollEndsAtTheRelockPosition) {
  // With latency {3000, 0}, the pre-roll is the 3000 frames just before relock frame 5, that is
  // −2995 to 4, and the 2995 negative frames are zeros.
  make({{0, 10000, 5.0, 1.0}}, plain_gain(1.0f), {3000, 0});
  const std::vector<float> out = render(0, 64);
  ASSERT_EQ(log_.seeks, 1);
  ASSERT_EQ(log_.seek_input.size(), 2u * 3000);
  EXPECT_EQ(log_.seek_rate, 1.0);
  for (std::size_t i = 0; i < 2995; ++i)
    ASSERT_EQ(log_.seek_input[2 * i], 0.0f) << i;
  expect_source_frames(log_.seek_input, 2995, 5, 0);
  expect_source_frames(out, 0, 64, 5);

  // A relock further in pre-rolls frames 2000 to 4999 for source frame 5000.
  render(4995, 64);
  EXPECT_EQ(log_.seeks, 2);
  expect_source_frames(log_.seek_input, 0, 3000, 2000);
}

TEST_F(MappedPcmSourceTest, OutputLatencyIsCompensated) {
  // The double's delay line hands out the last 16 pre-roll frames first, so the pre-roll
  // ends 16 frames past the relock position and source frame 100 is heard first.
  make({{0, 10000, 100.0, 1.0}}, plain_gain(1.0f), {256, 16});
  // Relock frame 100 plus the 16-frame output latency ends the pre-roll at 115. 256 frames back
  // from there starts at −140, so 140 zeros precede frames 0 to 115.
  const std::vector<float> out = render(0, 64);
  ASSERT_EQ(log_.seek_input.size(), 2u * 256);
  expect_source_frames(log_.seek_input, 140, 116, 0);  // silence before the file
  expect_source_frames(out, 0, 64, 100);
  // The 116 frames fed by the pre-roll plus the 64 rendered frames.
  EXPECT_EQ(source_->source_cursor(), 116 + 64);

  // After a jump the same.
  const std::vector<float> jumped = render(5000, 64);
  // Timeline 5000 maps to 100 + 5000 = 5100, which is again heard first.
  expect_source_frames(jumped, 0, 64, 5100);
}

TEST_F(MappedPcmSourceTest, RelockFeedsThePreRollAndLeadTheStretcherGivesForTheRate) {
  // An answer that overrides the double's own lead model for every lead request.
  log_.lead = StretchLead{300, 40};
  make({{0, 1000, 100.0, 1.0}, {1000, 5000, 1100.0, 8.0}}, plain_gain(1.0f), {32, 16, 0});
  // Asked once per segment, at the clamped rate, with the runtime's scratch as the cap.
  EXPECT_EQ(log_.lead_speeds, (std::vector<double>{1.0, 4.0}));
  EXPECT_EQ(log_.lead_cap,
            ClipStretchRuntime::scratch_frames_for(ClipStretchRuntime::kDefaultMaxBlock, 32));

  // 300 frames ending 40 past source frame 100: frames -160 to 139. The double plays its
  // last 16 first, whatever lead the stretcher claimed.
  const std::vector<float> out = render(0, 64);
  ASSERT_EQ(log_.seek_input.size(), 2u * 300);
  for (std::size_t i = 0; i < 160; ++i)
    ASSERT_EQ(log_.seek_input[2 * i], 0.0f) << i;
  expect_source_frames(log_.seek_input, 160, 140, 0);
  // The double plays the last 16 pre-roll frames first, so output starts at source frame 140 − 16
  // = 124.
  expect_source_frames(out, 0, 16, 124);
  // The pre-roll fed frames up to 139, and 64 more frames followed at rate 1.
  EXPECT_EQ(source_->source_cursor(), 140 + 64);

  // In the second segment: 1100 + 8 × 1000 = 9100, pre-rolled at rate 4.
  render(2000, 64);
  EXPECT_EQ(log_.seek_rate, 4.0);
  // The pre-roll ends 40 frames past 9100, so its 300 frames run from 8840 to 9139.
  expect_source_frames(log_.seek_input, 0, 300, 8840);
}

TEST(StretchLatency, SourceLeadScalesOnlyTheCushionWithTheSpeed) {
  const StretchLatency latency{6000, 5721, 3840};
  // These numbers fit source_lead(speed) = (second − third) + third × speed: 5721 − 3840 = 1881 is
  // fixed, and 3840 × speed is added. With a zero third value, the speed has no effect.
  EXPECT_DOUBLE_EQ(latency.source_lead(1.0), 5721.0);
  EXPECT_DOUBLE_EQ(latency.source_lead(2.0), 1881.0 + 7680.0);
  EXPECT_DOUBLE_EQ(latency.source_lead(0.5), 1881.0 + 1920.0);
  EXPECT_DOUBLE_EQ((StretchLatency{256, 16, 0}).source_lead(4.0), 16.0);
}

TEST_F(MappedPcmSourceTest, SegmentBoundaryInsideABlockChangesTheRate) {
  make({{0, 100, 0.0, 1.0}, {100, 1000, 100.0, 2.0}});
  // Timeline frame 100 falls inside the block, so the block is split into one process call per
  // segment without a relock.
  const std::vector<float> out = render(0, 200);
  EXPECT_EQ(log_.resets, 1);
  EXPECT_EQ(log_.process_outputs, (std::vector<std::uint64_t>{100, 100}));
  // Rate 2 consumes two input frames per output frame, so 100 outputs take 200 inputs.
  EXPECT_EQ(log_.process_inputs, (std::vector<std::uint64_t>{100, 200}));
  // The position runs on from the cursor: frames 0..99, then every second frame from 100.
  expect_source_frames(out, 0, 100, 0);
  expect_source_frames(out, 100, 100, 101, 2);
  // 100 source frames at rate 1, then 200 at rate 2.
  EXPECT_EQ(source_->source_cursor(), 300);
}

TEST_F(MappedPcmSourceTest, BlockAcrossSeveralSegmentsStepsThroughThem) {
  make({{0, 100, 0.0, 1.0}, {100, 1000, 100.0, 2.0}, {1000, 2000, 1900.0, 0.5}}, plain_gain(1.0f),
       {32, 0});
  render(0, 1100);
  EXPECT_EQ(log_.resets, 1);
  // Outputs follow the segment lengths 100 and 900, then the first 100 frames of the third
  // segment. Inputs scale by each rate: 100 × 1, 900 × 2, 100 × 0.5.
  EXPECT_EQ(log_.process_outputs, (std::vector<std::uint64_t>{100, 900, 100}));
  EXPECT_EQ(log_.process_inputs, (std::vector<std::uint64_t>{100, 1800, 50}));
  // 100 + 1800 + 50 source frames from position 0.
  EXPECT_EQ(source_->source_cursor(), 1950);
}

TEST_F(MappedPcmSourceTest, RelockInALaterSegmentUsesItsLineAndRate) {
  make({{0, 100, 0.0, 1.0}, {100, 1000, 100.0, 2.0}, {1000, 2000, 1900.0, 0.5}}, plain_gain(1.0f),
       {32, 0});
  const std::vector<float> out = render(1200, 64);
  // 1900 + 0.5 × 200 = 2000, primed with frames 1968 to 1999 at that segment's rate.
  EXPECT_EQ(log_.seek_rate, 0.5);
  expect_source_frames(log_.seek_input, 0, 32, 1968);
  // 64 output frames at rate 0.5 take 32 input frames.
  EXPECT_EQ(log_.process_inputs, std::vector<std::uint64_t>{32});
  // At half speed the double lands halfway between 1999 and 2000, then on 2000.
  EXPECT_EQ(out[0], (ramp_left(1999) + ramp_left(2000)) / 2.0f);
  EXPECT_EQ(out[2], ramp_left(2000));
  EXPECT_EQ(out[2 * 63], ramp_left(2031));
  // 2000 plus the 32 input frames read.
  EXPECT_EQ(source_->source_cursor(), 2032);
}

TEST_F(MappedPcmSourceTest, RatesOutsideTheStretchRangeAreClamped) {
  struct Case {
    double rate;
    double clamped;
    std::uint64_t input_frames;  // for 400 output frames
  };
  // Rates below 0.25 or above 4 are clamped, so each case must match a render at the clamped rate
  // exactly. The input frames are 400 × the clamped rate: 100 and 1600.
  const Case cases[] = {{0.1, 0.25, 100}, {8.0, 4.0, 1600}};
  for (const Case& c : cases) {
    std::vector<std::vector<float>> outputs;
    for (const double rate : {c.rate, c.clamped}) {
      // A fresh log for each render, so the checks see only that source's calls.
      log_ = StretchLog();
      make({{0, 5000, 1000.0, rate}}, plain_gain(1.0f), {32, 0});
      outputs.push_back(render(0, 400));
      EXPECT_EQ(log_.seek_rate, c.clamped) << rate;
      EXPECT_EQ(log_.process_inputs, std::vector<std::uint64_t>{c.input_frames}) << rate;
    }
    EXPECT_EQ(outputs[0], outputs[1]) << c.rate;
  }
}

TEST_F(MappedPcmSourceTest, LastEndStopsAtTheClipEnd) {
  make({{100, 300, 0.0, 1.0}});
  EXPECT_EQ(source_->last_end(), std::nullopt);
  // Blocks ending at or before the clip start touch nothing.
  EXPECT_EQ(render(0, 100, 0.5f), std::vector<float>(200, 0.5f));
  EXPECT_EQ(source_->last_end(), std::nullopt);
  EXPECT_EQ(log_.resets, 0);

  // Block 250 to 350 crosses the clip end at 300. Its first 50 frames hold source frames 150 to
  // 199, the other 50 stay zero, and last_end is clipped to 300.
  const std::vector<float> out = render(250, 100);
  EXPECT_EQ(source_->last_end(), 300u);
  expect_source_frames(out, 0, 50, 150);
  for (std::size_t i = 50; i < 100; ++i)
    ASSERT_EQ(out[2 * i], 0.0f) << i;

  const std::int64_t cursor = source_->source_cursor();
  // A block starting at the clip end lies wholly outside the clip: the output, last_end, the
  // cursor and the reset count all stay unchanged.
  EXPECT_EQ(render(300, 100, 0.5f), std::vector<float>(200, 0.5f));
  EXPECT_EQ(source_->last_end(), 300u);
  EXPECT_EQ(source_->source_cursor(), cursor);
  EXPECT_EQ(log_.resets, 1);
}

TEST_F(MappedPcmSourceTest, ComingBackWhereTheLastRenderEndedContinues) {
  make({{0, 2000, 0.0, 1.0}});
  render(0, 512);
  // A block outside the clip leaves last_end at 512, so the next block at 512 still continues.
  render(3000, 512);  // past the clip: changes nothing
  const std::vector<float> out = render(512, 512);
  EXPECT_EQ(log_.resets, 1);
  expect_source_frames(out, 0, 512, 512);
}

TEST_F(MappedPcmSourceTest, LongBlocksRenderInSubBlocks) {
  make({{0, 30000, 0.0, 1.0}});
  const std::vector<float> out = render(0, 20000);
  // A 20000-frame block is processed as 8192 + 8192 + 3616.
  EXPECT_EQ(log_.process_outputs, (std::vector<std::uint64_t>{8192, 8192, 3616}));
  expect_source_frames(out, 0, 20000, 0);
  EXPECT_EQ(source_->last_end(), 20000u);
}

TEST_F(MappedPcmSourceTest, GainShapeFollowsTheClip) {
  ClipGainShape faded = plain_gain(0.5f);
  faded.fade_in_frames = 100;
  // The segments split at 1100, but the fade counts from the clip start at 1000. Frame 0 gets zero
  // gain, frame 50 (halfway through the 100-frame fade) gets 0.5 × 0.5, and frame 150 gets the
  // clip gain alone.
  make({{1000, 1100, 0.0, 1.0}, {1100, 3000, 100.0, 1.0}}, faded);
  std::vector<float> out = render(1000, 200);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[2 * 50], ramp_left(50) * 0.5f * 0.5f);
  EXPECT_EQ(out[2 * 150 + 1], ramp_right(150) * 0.5f);

  make({{1000, 3000, 0.0, 1.0}}, plain_gain(0.25f));
  out = render(1000, 200);
  for (std::size_t i = 0; i < 200; ++i) {
    ASSERT_EQ(out[2 * i], ramp_left(static_cast<std::int64_t>(i)) * 0.25f) << i;
  }
}

TEST_F(MappedPcmSourceTest, SilenceFollowsTheMap) {
  MappedPcmSource& source = make({{1000, 1500, 0.0, 1.0}, {1500, 2000, 500.0, 2.0}});
  struct Case {
    std::uint64_t start;
    std::uint64_t frames;
    bool silent;
  };
  // The clip covers timeline 1000 up to, but not including, 2000. Zero-length ranges, ranges
  // ending at 1000 and ranges starting at 2000 are silent; one frame inside is not. The last case
  // spans from 0 with the largest possible length.
  const Case cases[] = {{1200, 0, true},  {900, 100, true}, {900, 101, false},
                        {1999, 1, false}, {2000, 10, true}, {0, ~std::uint64_t{0}, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(source.is_silent_in(c.start, c.frames), c.silent) << c.start << "+" << c.frames;
  }
}

TEST_F(MappedPcmSourceTest, AnswersAsAClipSource) {
  MixerSource& source = make({{0, 10, 0.0, 1.0}});
  EXPECT_EQ(source.name(), "clip");
  // as_any resolves only to the source's concrete type.
  EXPECT_EQ(source.as_any().as<MappedPcmSource>(), source_.get());
  EXPECT_EQ(source.as_any().as<TimelinePcmSource>(), nullptr);
  EXPECT_TRUE(source.follows_transport());
  EXPECT_EQ(source.latency_frames(), 0u);
}

TEST_F(MappedPcmSourceTest, RendersWithoutAllocating) {
  ClipGainShape shaped = plain_gain(0.8f);
  shaped.fade_in_frames = 300;
  shaped.gain_points = {{0, 1.0f}, {5000, 0.5f}};
  // Two segments with a fade, gain points and stretch latency, so pre-roll, segment changes and
  // gain all run under the guard.
  make({{0, 3000, 0.0, 1.0}, {3000, 12000, 3000.0, 1.5}}, shaped, {2048, 128});
  std::vector<float> out(2 * 4096, 0.0f);
  daw::AudioThreadScope audio_thread;
  korvanel::testing::RealtimeGuard guard;
  // 0, 4096 and 8192 continue one another. 1000 jumps back and resets, 12000 lies past the clip,
  // and 5000 is not the previous end of 1000 + 4096 = 5096, so it resets again: 3 resets in total.
  for (const std::uint64_t t0 : {0u, 4096u, 8192u, 1000u, 12000u, 5000u}) {
    source_->render_at(t0, kRate, out);
  }
  EXPECT_EQ(guard.violations(), 0u);
  EXPECT_EQ(log_.resets, 3);
}

// The audio thread never frees a clip's samples: a source that drops the last reference
// there stops the tests.
TEST(MappedPcmSourceDeathTest, FreeingSamplesOnTheAudioThreadStops) {
  // EXPECT_DEATH runs the block in a child process and expects it to die with this message.
  EXPECT_DEATH(
      {
        PcmBuffer pcm = ramp_pcm(16);
        daw::AudioThreadScope audio_thread;
        pcm = PcmBuffer{};
      },
      "on the audio thread: free PCM buffer");
  // Off the audio thread the same release is fine.
  PcmBuffer pcm = ramp_pcm(16);
  pcm = PcmBuffer{};
}

}  // namespace
}  // namespace daw::audio_graph
