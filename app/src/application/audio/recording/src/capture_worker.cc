#include "korvanel/recording/capture_worker.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <span>
#include <system_error>
#include <utility>

#include "daw/core/log.h"
#include "daw/core/saturating.h"

namespace korvanel::recording {
namespace {

constexpr std::size_t kScratchSamples = 4096;
constexpr std::chrono::milliseconds kPassInterval{4};
constexpr std::uint64_t kCapSeconds = 600;
constexpr char kLogPrefix[] = "[audio-capture] ";

// The pass loop's state: the take so far and the peak bucket being filled.
class TakeBuilder {
 public:
  TakeBuilder(const CaptureFormat& format, CapturedTake& take)
      : stride_(std::max<std::uint64_t>(format.frame_stride, 1)),
        first_(format.first_channel),
        channels_(std::max<std::uint64_t>(format.channel_count, 1)),
        bucket_frames_(capture_bucket_frames(format.sample_rate)),
        cap_(daw::saturating_mul(daw::saturating_mul<std::uint64_t>(channels_, format.sample_rate),
                                 kCapSeconds)),
        take_(take) {}

  // The whole cap as address space up front: pages are only backed as the take fills them,
  // and the take never moves while capturing. Growing by copying instead stalls the worker
  // for as long as the copy of a long take and its fresh pages take, while the ring fills.
  // Where the system refuses that much, a minute to start with.
  void reserve_take() {
    try {
      take_.samples.reserve(cap_);
    } catch (const std::exception&) {
      try {
        take_.samples.reserve(std::min<std::uint64_t>(cap_, cap_ / kCapSeconds * 60));
      } catch (const std::exception&) {
        // Grows as it goes.
      }
    }
  }

  std::uint32_t bucket_frames() const { return bucket_frames_; }
  std::uint64_t channels() const { return channels_; }

  // Takes the whole frames of `pending` and leaves a trailing partial frame in it.
  void consume(std::vector<float>& pending) {
    const std::size_t frames = pending.size() / stride_;
    const std::size_t used = frames * stride_;
    for (std::size_t frame = 0; frame < frames; ++frame) {
      if (take_.samples.size() >= cap_) {
        // The rest of this read is drained and dropped.
        take_.truncated = true;
        break;
      }
      append_frame(std::span<const float>(pending).subspan(frame * stride_, stride_));
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
  }

  // Frames the producer dropped stand in the take as silence, so that what follows keeps
  // its place in time.
  void fill_silence(std::uint64_t frames) {
    take_.dropped_frames += frames;
    for (std::uint64_t frame = 0; frame < frames; ++frame) {
      if (take_.samples.size() >= cap_) {
        take_.truncated = true;
        break;
      }
      take_.samples.insert(take_.samples.end(), channels_, 0.0f);
      count_frame(0.0f);
    }
  }

  std::vector<float> take_peaks() { return std::exchange(peaks_, {}); }

 private:
  void append_frame(std::span<const float> frame) {
    float peak = 0.0f;
    for (std::uint64_t k = 0; k < channels_; ++k) {
      const std::uint64_t channel = first_ + k;
      // A channel beyond the ring's frame is silence (a saturated index is beyond too).
      const float sample = channel < stride_ ? frame[channel] : 0.0f;
      take_.samples.push_back(sample);
      if (std::abs(sample) >= std::abs(peak)) peak = sample;
    }
    count_frame(peak);
  }

  void count_frame(float peak) {
    if (!std::isnan(peak)) {
      bucket_min_ = std::min(bucket_min_, peak);
      bucket_max_ = std::max(bucket_max_, peak);
    }
    if (++bucket_filled_ == bucket_frames_) {
      peaks_.push_back(bucket_min_);
      peaks_.push_back(bucket_max_);
      bucket_min_ = 0.0f;
      bucket_max_ = 0.0f;
      bucket_filled_ = 0;
    }
  }

  const std::uint64_t stride_;
  const std::uint64_t first_;
  const std::uint64_t channels_;
  const std::uint32_t bucket_frames_;
  const std::uint64_t cap_;
  CapturedTake& take_;
  float bucket_min_ = 0.0f;
  float bucket_max_ = 0.0f;
  std::uint32_t bucket_filled_ = 0;
  std::vector<float> peaks_;
};

}  // namespace

std::uint32_t capture_bucket_frames(std::uint32_t sample_rate) {
  return std::max<std::uint32_t>(64, sample_rate / 50);
}

CapturedTake capture_worker_main(std::string track_id, CaptureRingConsumer ring,
                                 CaptureFormat format, double start_beats,
                                 std::uint64_t start_sample, const CaptureProgressSink& progress,
                                 const std::atomic<bool>& stop) {
  CapturedTake take;
  take.track_id = std::move(track_id);
  take.start_beats = start_beats;
  take.start_sample = start_sample;
  take.sample_rate = format.sample_rate;
  take.channel_count =
      daw::saturating_integer_cast<std::uint16_t>(std::max<std::uint64_t>(format.channel_count, 1));

  TakeBuilder builder(format, take);
  builder.reserve_take();
  std::vector<float> scratch(kScratchSamples);
  std::vector<float> pending;
  pending.reserve(kScratchSamples + std::max<std::uint64_t>(format.frame_stride, 1));
  std::uint64_t buckets_sent = 0;

  for (;;) {
    // Read before draining: the pass after a stop request still empties the ring.
    const bool stopping = stop.load(std::memory_order_acquire);
    for (;;) {
      const std::size_t count = ring.read(scratch);
      if (count == 0) break;
      pending.insert(pending.end(), scratch.begin(),
                     scratch.begin() + static_cast<std::ptrdiff_t>(count));
      builder.consume(pending);
    }
    // Counted after the drain: the drops happened while the ring was full, behind what
    // was in it.
    builder.fill_silence(ring.take_dropped_frames());

    std::vector<float> peaks = builder.take_peaks();
    if (!peaks.empty()) {
      const std::uint64_t pairs = peaks.size() / 2;
      if (progress) {
        progress(protocol::RecordingCaptureProgress{
            .track_id = take.track_id,
            .start_beats = take.start_beats,
            .sample_rate = take.sample_rate,
            .bucket_frames = builder.bucket_frames(),
            .first_bucket_index = buckets_sent,
            .peaks = std::move(peaks),
            .frames = take.samples.size() / builder.channels(),
        });
      }
      buckets_sent += pairs;
    }

    if (stopping) break;
    std::this_thread::sleep_for(kPassInterval);
  }
  take.mark = ring.mark();
  return take;
}

std::optional<CaptureWorker> spawn_capture_worker(std::string track_id, CaptureRingConsumer ring,
                                                  CaptureFormat format, double start_beats,
                                                  std::uint64_t start_sample,
                                                  CaptureProgressSink progress) {
  CaptureWorker worker;
  worker.track_id = track_id;
  worker.stop = std::make_shared<std::atomic<bool>>(false);
  worker.result = std::make_shared<std::optional<CapturedTake>>();
  try {
    worker.thread.emplace([track_id = std::move(track_id), ring = std::move(ring), format,
                           start_beats, start_sample, progress = std::move(progress),
                           stop = worker.stop, result = worker.result]() mutable {
      // The kernel keeps 15 characters; the full name "audio-capture-<id>" is the log's.
      pthread_setname_np(pthread_self(), "kvl-capture");
      try {
        *result = capture_worker_main(std::move(track_id), std::move(ring), format, start_beats,
                                      start_sample, progress, *stop);
      } catch (...) {
        // No take: the joiner reports the failure.
        result->reset();
      }
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return worker;
}

std::optional<CapturedTake> join_capture_worker(CaptureWorker& worker) {
  if (worker.stop) worker.stop->store(true, std::memory_order_release);
  if (!worker.thread) return std::nullopt;
  if (worker.thread->joinable()) worker.thread->join();
  worker.thread.reset();
  std::optional<CapturedTake> take;
  if (worker.result) take = std::exchange(*worker.result, std::nullopt);
  if (take) take->latency = worker.latency;
  if (!take) daw::log_line(kLogPrefix, "capture worker panicked for track=" + worker.track_id);
  return take;
}

}  // namespace korvanel::recording
