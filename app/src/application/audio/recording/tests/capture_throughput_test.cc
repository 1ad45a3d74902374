#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "korvanel/recording/capture_worker.h"
#include "sanitizer_build.h"

namespace korvanel::recording {
namespace {

// Eight stereo tracks at 96 kHz captured for ten seconds, fed in real time the way the audio
// thread feeds capture taps: a block every 256 frames into rings of the size the capture
// session gives a 96 kHz tap (65536 samples, about 0.34 s). Every block must fit, and every
// take must hold every sample in order.
TEST(CaptureThroughput, EightStereoTracksAt96kHzForTenSecondsNeverOverrun) {
  constexpr std::size_t kTracks = 8;
  constexpr std::uint32_t kRate = 96000;
  constexpr std::size_t kBlockFrames = 256;
  constexpr std::size_t kSeconds = 10;
  constexpr std::size_t kBlocks = kRate * kSeconds / kBlockFrames;
  constexpr std::size_t kRingSamples = 65536;

  std::vector<daw::SampleRing::Producer> producers;
  std::vector<CaptureWorker> workers;
  // A failed assertion leaves no worker thread running for the test program to die of.
  struct JoinWorkers {
    std::vector<CaptureWorker>& workers;
    ~JoinWorkers() {
      for (auto& worker : workers) join_capture_worker(worker);
    }
  } join_workers{workers};
  std::atomic<std::uint64_t> progress_records{0};
  for (std::size_t t = 0; t < kTracks; ++t) {
    auto [producer, consumer] = daw::SampleRing::create(kRingSamples);
    producers.push_back(std::move(producer));
    auto worker = spawn_capture_worker(
        "track-" + std::to_string(t), std::move(consumer), {2, 0, 2, kRate}, 0.0, 0,
        [&](protocol::RecordingCaptureProgress) { ++progress_records; });
    ASSERT_TRUE(worker.has_value());
    workers.push_back(std::move(*worker));
  }

  // A sample's value is its index in the take (exact in a float below 2^24), negated on the
  // right channel so a swapped pair shows.
  std::vector<float> block(kBlockFrames * 2);
  std::size_t fullest = 0;
  std::size_t overruns = 0;
  const auto block_period = std::chrono::nanoseconds(1'000'000'000ull * kBlockFrames / kRate);
  const auto feed = [&](std::size_t b) {
    for (std::size_t f = 0; f < kBlockFrames; ++f) {
      const auto frame = static_cast<float>(b * kBlockFrames + f);
      block[2 * f] = frame;
      block[2 * f + 1] = -frame;
    }
    for (auto& producer : producers) {
      fullest = std::max(fullest, kRingSamples - producer.refresh());
      if (producer.write(block, 2) != block.size()) ++overruns;
    }
  };
  std::size_t first_timed_block = 0;
  if constexpr (korvanel::testing::kSanitizerBuild) {
    // A worker reserves its whole take (ten minutes) up front; under a sanitizer, marking
    // that much address space takes over a second per worker, longer than the ring holds.
    // The timed feed starts once every worker has drained the first block.
    feed(first_timed_block++);
    for (auto& producer : producers) {
      while (producer.refresh() != kRingSamples)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  auto next = std::chrono::steady_clock::now();
  for (std::size_t b = first_timed_block; b < kBlocks; ++b) {
    feed(b);
    // Like a device, a late block does not make up the time it lost with a burst.
    next = std::max(next + block_period, std::chrono::steady_clock::now());
    std::this_thread::sleep_until(next);
  }

  for (auto& worker : workers) {
    auto take = join_capture_worker(worker);
    ASSERT_TRUE(take.has_value());
    ASSERT_EQ(take->samples.size(), kBlocks * kBlockFrames * 2) << take->track_id;
    EXPECT_FALSE(take->truncated);
    for (std::size_t f = 0; f < take->samples.size() / 2; ++f) {
      ASSERT_EQ(take->samples[2 * f], static_cast<float>(f)) << take->track_id;
      ASSERT_EQ(take->samples[2 * f + 1], -static_cast<float>(f)) << take->track_id;
    }
  }
  EXPECT_EQ(overruns, 0u);
  EXPECT_GT(progress_records.load(), 0u);
  std::printf("capture throughput: %zu tracks x %u Hz stereo for %zu s, fullest ring %zu of %zu "
              "samples (%.1f ms)\n",
              kTracks, kRate, kSeconds, fullest, kRingSamples, 1000.0 * fullest / 2 / kRate);
}

}  // namespace
}  // namespace korvanel::recording
