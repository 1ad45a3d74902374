#include "korvanel/recording/capture_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "daw/core/log.h"

namespace korvanel::recording {
namespace {

using protocol::RecordingCaptureProgress;

// Runs the worker body on this thread over a ring already filled: the stop flag is set
// first, so one pass drains everything and returns.
struct DrainResult {
  CapturedTake take;
  std::vector<RecordingCaptureProgress> progress;
};

DrainResult drain_once(CaptureRingConsumer ring, CaptureFormat format) {
  DrainResult out;
  const std::atomic<bool> stop{true};
  out.take = capture_worker_main(
      "track-1", std::move(ring), format, 2.5, 1234,
      [&](RecordingCaptureProgress record) { out.progress.push_back(std::move(record)); }, stop);
  return out;
}

CaptureRingConsumer sample_ring_with(const std::vector<float>& samples, std::size_t capacity = 0) {
  auto [producer, consumer] = daw::SampleRing::create(capacity ? capacity : samples.size() + 1);
  EXPECT_EQ(producer.write(samples), samples.size());
  return std::move(consumer);
}

TEST(CaptureWorker, BucketIsOneFiftiethOfASecondAndAtLeast64Frames) {
  EXPECT_EQ(capture_bucket_frames(48000), 960u);
  EXPECT_EQ(capture_bucket_frames(44100), 882u);
  EXPECT_EQ(capture_bucket_frames(3000), 64u);
  EXPECT_EQ(capture_bucket_frames(3250), 65u);
  EXPECT_EQ(capture_bucket_frames(0), 64u);
}

TEST(CaptureWorker, KeepsTheSelectedChannelsAndSilenceBeyondTheSource) {
  // Three frames of a 3-channel source; keep channels 1.. of count 3: the third is beyond.
  const std::vector<float> ring = {0.1f, 0.2f, 0.3f, 1.1f, 1.2f, 1.3f, 2.1f, 2.2f, 2.3f};
  const auto result = drain_once(sample_ring_with(ring), {3, 1, 3, 48000});
  EXPECT_EQ(result.take.samples,
            (std::vector<float>{0.2f, 0.3f, 0.0f, 1.2f, 1.3f, 0.0f, 2.2f, 2.3f, 0.0f}));
  EXPECT_EQ(result.take.channel_count, 3);
  EXPECT_EQ(result.take.track_id, "track-1");
  EXPECT_EQ(result.take.start_beats, 2.5);
  EXPECT_EQ(result.take.start_sample, 1234u);
  EXPECT_EQ(result.take.sample_rate, 48000u);
  EXPECT_FALSE(result.take.truncated);

  // A first channel past the whole frame gives silence; stride and count 0 count as 1.
  const auto far = drain_once(sample_ring_with({0.5f, 0.6f}), {0, 7, 0, 48000});
  EXPECT_EQ(far.take.samples, (std::vector<float>{0.0f, 0.0f}));
  EXPECT_EQ(far.take.channel_count, 1);
}

TEST(CaptureWorker, APartialFrameAtTheEndIsDropped) {
  const std::vector<float> samples = {0.25f, -0.5f, 0.75f, -1.0f, 0.5f};  // a partial frame last
  const auto result = drain_once(sample_ring_with(samples, 16), {2, 0, 2, 48000});
  EXPECT_EQ(result.take.samples, (std::vector<float>{0.25f, -0.5f, 0.75f, -1.0f}));
}

TEST(CaptureWorker, PeaksKeepTheSignOfTheLoudestSampleAndBucketsStartAtZero) {
  // 64-frame buckets at 3000 Hz. Bucket 0: every frame (-0.8, 0.8): the later channel wins.
  // Bucket 1: positive peaks only: minimum stays 0. Bucket 2: a NaN frame changes nothing,
  // a louder negative left channel wins over a quieter right one.
  std::vector<float> ring;
  for (int i = 0; i < 64; ++i) ring.insert(ring.end(), {-0.8f, 0.8f});
  for (int i = 0; i < 64; ++i) ring.insert(ring.end(), {0.1f, 0.2f + 0.001f * i});
  ring.insert(ring.end(), {std::numeric_limits<float>::quiet_NaN(), 0.0f});
  for (int i = 1; i < 64; ++i) ring.insert(ring.end(), {-0.6f, 0.3f});
  ring.insert(ring.end(), {0.9f, 0.9f});  // a partial bucket: never reported
  const auto result = drain_once(sample_ring_with(ring), {2, 0, 2, 3000});

  ASSERT_EQ(result.progress.size(), 1u);
  const auto& record = result.progress[0];
  EXPECT_EQ(record.track_id, "track-1");
  EXPECT_EQ(record.start_beats, 2.5);
  EXPECT_EQ(record.sample_rate, 3000u);
  EXPECT_EQ(record.bucket_frames, 64u);
  EXPECT_EQ(record.first_bucket_index, 0u);
  EXPECT_EQ(record.frames, 193u);
  EXPECT_EQ(record.peaks, (std::vector<float>{0.0f, 0.8f, 0.0f, 0.2f + 0.001f * 63, -0.6f, 0.0f}));
}

TEST(CaptureWorker, ProgressCountsBucketsAcrossPassesAndAStopDrainsEverything) {
  auto [producer, consumer] = daw::SampleRing::create(1 << 16);
  std::mutex mutex;
  std::vector<RecordingCaptureProgress> progress;
  auto worker = spawn_capture_worker(
      "Lead Vox", std::move(consumer), {1, 0, 1, 3000}, 0.0, 0,
      [&](RecordingCaptureProgress record) {
        std::lock_guard lock(mutex);
        progress.push_back(std::move(record));
      });
  ASSERT_TRUE(worker.has_value());

  const std::vector<float> bucket(64, 0.5f);
  ASSERT_EQ(producer.write(bucket), 64u);
  // Wait until the worker has reported the first bucket, so the next comes in a later pass.
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(mutex);
      if (!progress.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Written right before the stop: the last pass must still find it.
  const std::vector<float> more(64 * 3 + 10, -0.25f);
  ASSERT_EQ(producer.write(more), more.size());
  auto take = join_capture_worker(*worker);
  ASSERT_TRUE(take.has_value());
  EXPECT_EQ(take->samples.size(), 64u * 4 + 10);
  EXPECT_EQ(take->track_id, "Lead Vox");

  std::lock_guard lock(mutex);
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress[0].first_bucket_index, 0u);
  EXPECT_EQ(progress[0].peaks, (std::vector<float>{0.0f, 0.5f}));
  EXPECT_EQ(progress[0].frames, 64u);
  std::uint64_t next = 0;
  for (const auto& record : progress) {
    EXPECT_EQ(record.first_bucket_index, next);
    next += record.peaks.size() / 2;
  }
  EXPECT_EQ(next, 4u);
  EXPECT_EQ(progress.back().frames, 64u * 4 + 10);

  // A second join finds no thread and says nothing.
  daw::LogCapture log;
  EXPECT_FALSE(join_capture_worker(*worker).has_value());
  EXPECT_TRUE(log.lines().empty());
}

TEST(CaptureWorker, TheCapTruncatesTheTakeAndDropsWhatFollows) {
  // 1 Hz mono: the cap is 600 samples (bucket 64 frames).
  std::vector<float> ring(1000, 0.5f);
  const auto result = drain_once(sample_ring_with(ring), {1, 0, 1, 1});
  EXPECT_EQ(result.take.samples.size(), 600u);
  EXPECT_TRUE(result.take.truncated);
  // 600 frames make 9 whole buckets; the dropped samples complete none.
  ASSERT_EQ(result.progress.size(), 1u);
  EXPECT_EQ(result.progress[0].peaks.size(), 18u);
  EXPECT_EQ(result.progress[0].frames, 600u);

  // Exactly the cap is not truncated.
  const auto exact = drain_once(sample_ring_with(std::vector<float>(1200, 0.1f)), {2, 0, 2, 1});
  EXPECT_EQ(exact.take.samples.size(), 1200u);
  EXPECT_FALSE(exact.take.truncated);
}

TEST(CaptureWorker, AThrowingWorkerLeavesNoTakeAndSaysSo) {
  auto [producer, consumer] = daw::SampleRing::create(1024);
  auto worker = spawn_capture_worker("drums", std::move(consumer), {1, 0, 1, 3000}, 0.0, 0,
                                     [](RecordingCaptureProgress) { throw std::runtime_error("x"); });
  ASSERT_TRUE(worker.has_value());
  ASSERT_EQ(producer.write(std::vector<float>(64, 0.5f)), 64u);
  daw::LogCapture log;
  EXPECT_FALSE(join_capture_worker(*worker).has_value());
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[audio-capture] capture worker panicked for track=drums"});
}

TEST(CaptureWorker, RunsUnderItsThreadName) {
  auto [producer, consumer] = daw::SampleRing::create(64);
  std::atomic<bool> named{false};
  std::string seen;
  auto worker = spawn_capture_worker("t", std::move(consumer), {1, 0, 1, 3000}, 0.0, 0,
                                     [&](RecordingCaptureProgress) {
                                       char name[16] = {};
                                       pthread_getname_np(pthread_self(), name, sizeof name);
                                       seen = name;
                                       named = true;
                                     });
  ASSERT_TRUE(worker.has_value());
  ASSERT_EQ(producer.write(std::vector<float>(64, 0.5f)), 64u);
  ASSERT_TRUE(join_capture_worker(*worker).has_value());
  ASSERT_TRUE(named.load());
  EXPECT_EQ(seen, "kvl-capture");
}

}  // namespace
}  // namespace korvanel::recording
