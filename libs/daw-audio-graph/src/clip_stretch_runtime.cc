#include "daw/audio_graph/clip_stretch_runtime.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "daw/core/fatal.h"
#include "daw/core/saturating.h"
#include "daw/core/thread_role.h"

namespace daw::audio_graph {

namespace {

constexpr std::uint64_t kMaxRateFactor = 4;
static_assert(static_cast<double>(kMaxRateFactor) == ClipStretchRuntime::kMaxRate);

}  // namespace

std::uint64_t ClipStretchRuntime::scratch_frames_for(std::uint64_t max_block,
                                                     std::uint64_t input_latency) {
  const std::uint64_t block_need =
      saturating_add<std::uint64_t>(saturating_mul(max_block, kMaxRateFactor), 1);
  return std::max(input_latency, block_need);
}

double ClipStretchRuntime::clamp_rate(double rate) {
  if (std::isnan(rate)) return 1.0;
  return std::clamp(rate, kMinRate, kMaxRate);
}

ClipStretchRuntime::ClipStretchRuntime(std::unique_ptr<TimeStretcher> stretcher,
                                       std::uint64_t max_block)
    : stretcher_(std::move(stretcher)), max_block_(max_block) {
  expect_off_audio_thread("build a clip stretch runtime");
  if (stretcher_ == nullptr) fatal("clip stretch runtime: no time stretcher");
  const std::uint64_t frames = scratch_frames_for(max_block_, stretcher_->latency().input);
  scratch_.assign(saturating_mul<std::uint64_t>(frames, TimeStretcher::kChannels), 0.0F);
}

std::uint64_t ClipStretchRuntime::process_block(double rate, std::span<float> out,
                                                const PcmBuffer& pcm, std::int64_t cursor) {
  const std::uint64_t frames = std::min<std::uint64_t>(max_block_, out.size() / 2);
  if (frames == 0) return 0;

  const double speed = clamp_rate(rate);
  const double wanted = speed * static_cast<double>(frames) + input_carry_;
  const auto consumed = saturating_cast<std::uint64_t>(std::floor(wanted));
  input_carry_ = wanted - static_cast<double>(consumed);
  // A carry below 1 and a speed of at most 4 keep this within ceil(max_block × 4) + 1.
  if (consumed > scratch_frames()) fatal("clip stretch runtime: block overruns the scratch");

  const std::size_t input_floats = consumed * TimeStretcher::kChannels;
  pcm.read_stereo(cursor, scratch_.data(), input_floats);
  stretcher_->process(std::span<const float>(scratch_.data(), input_floats),
                      out.first(frames * TimeStretcher::kChannels));
  return consumed;
}

}  // namespace daw::audio_graph
