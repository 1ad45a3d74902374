#include "daw/audio_graph/rubberband_stretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>

#include "daw/audio_graph/stretch_lead.h"
#include "daw/core/fatal.h"

namespace daw::audio_graph {

namespace {

using Library = RubberBand::RubberBandStretcher;

// The most frames handed to the library per call. Its R2 engine analyses one hop per call,
// so feeding it no more than it asks for keeps its backlog at one window.
constexpr std::uint64_t kPieceFrames = 1024;
// Output frames over which the caller's speed is averaged; long enough to smooth the carried
// fractions of small blocks.
constexpr double kSpeedFrames = 1024.0;
// Calls are checked in windows of at least kJumpWindow output frames: input that misses the
// current speed by more than kJumpShare (and by more than the frame a carried fraction
// explains) is a jump in speed, followed at once.
constexpr std::uint64_t kJumpWindow = 256;
constexpr double kJumpShare = 0.02;
constexpr double kJumpFrames = 1.5;
// Otherwise the ratio is revisited after this many output frames, and changed when it is
// off by more than kMinChange.
constexpr std::uint64_t kHoldFrames = 4096;
constexpr double kMinChange = 0.0005;
// Within half a cushion below to a cushion above its cushion, the FIFO is left alone.
constexpr double kSlackBelow = 0.5;
constexpr double kSlackAbove = 1.0;
// Start pads a seek's pre-roll reaches before the first frame heard. The library asks for
// one pad (half its longest window) of silence before a stream, but its output only reaches
// full level once a whole window of the stream lies behind it: with one pad a warped clip's
// first click still came out 42 frames late at speed 0.75.
constexpr std::uint64_t kStartPads = 2;

Library::Options options_for(const StretchConfig& config) {
  // Mixed transients: the R2 engine resets phases at onsets only outside the range of
  // musical fundamentals, so that sustained tones keep their pitch exactly while drums stay
  // crisp. Threading never: all work happens in the caller's process call.
  Library::Options options = Library::OptionProcessRealTime | Library::OptionThreadingNever |
                             Library::OptionWindowStandard | Library::OptionTransientsMixed;
  options |= config.quality == StretchQuality::Offline ? Library::OptionEngineFiner
                                                       : Library::OptionEngineFaster;
  return options;
}

std::unique_ptr<Library> make_library(const StretchConfig& config) {
  if (config.sample_rate == 0) fatal("rubber band stretcher: sample rate 0");
  // Built at the largest ratio so that the library sizes its output buffers for it now: in
  // real-time mode it grows them (allocating) when a larger ratio comes, never shrinks them.
  auto library =
      std::make_unique<Library>(config.sample_rate, TimeStretcher::kChannels, options_for(config),
                                RubberBandStretcher::kMaxTimeRatio, 1.0);
  library->setMaxProcessSize(kPieceFrames);
  library->setTimeRatio(1.0);
  return library;
}

// The cushion covers the library's hop-sized bursts of output and the shifts of its backlog
// when the speed jumps: one and a half start pads (half a window) was enough for jumps
// anywhere between speeds 1/4 and 4.
StretchOutputFifo output_for(const Library& library, std::uint64_t max_output_frames) {
  const std::uint64_t pad = library.getPreferredStartPad();
  const std::uint64_t cushion = std::max<std::uint64_t>(pad * 3 / 2, 256);
  return StretchOutputFifo(cushion, cushion + 2 * max_output_frames + 8 * pad + 8 * kPieceFrames);
}

}  // namespace

RubberBandStretcher::RubberBandStretcher(const StretchConfig& config,
                                         std::uint64_t max_output_frames)
    : config_(config),
      max_output_frames_(std::max<std::uint64_t>(max_output_frames, 1)),
      library_(make_library(config)),
      output_(output_for(*library_, max_output_frames_)),
      in_left_(kPieceFrames),
      in_right_(kPieceFrames),
      out_left_(kPieceFrames),
      out_right_(kPieceFrames) {
  restart(1.0);
  const std::uint64_t window = library_->getSamplesRequired();
  // How far the library's output trails its input once running, at ratio 1: measured on
  // silence, since the library reports only its start padding.
  const std::vector<float> silence(kPieceFrames * kChannels, 0.0F);
  std::uint64_t fed = 0;
  std::uint64_t produced = 0;
  while (fed < 4 * std::max(window, kPieceFrames)) {
    produced += feed(silence);
    fed += kPieceFrames;
    output_.restart();
  }
  const std::uint64_t backlog = fed - std::min(fed, produced);
  // After a restart the library fades its output in: the first frames it plays at full
  // level lie a longest window into the stream.
  const std::uint64_t start_pad = kStartPads * library_->getPreferredStartPad();
  latency_ = StretchLatency{std::max(window, backlog), output_.cushion_frames() + backlog,
                            output_.cushion_frames(), start_pad};
  reset();
}

RubberBandStretcher::~RubberBandStretcher() = default;

int RubberBandStretcher::engine_version() const {
  return library_->getEngineVersion();
}

void RubberBandStretcher::reset() {
  restart(0.0);
  output_.keep_cushion();
}

void RubberBandStretcher::seek(std::span<const float> input, double playback_rate) {
  restart(playback_rate);
  feed(input);
  output_.keep_cushion();
}

void RubberBandStretcher::restart(double playback_rate) {
  library_->reset();
  if (std::isfinite(playback_rate) && playback_rate > 0.0) {
    set_speed(1.0 / playback_rate, 0.0);
    recent_out_ = kSpeedFrames;
    recent_in_ = kSpeedFrames * playback_rate;
  } else {
    // Unknown until the first calls tell.
    recent_out_ = 0.0;
    recent_in_ = 0.0;
  }
  window_in_ = 0;
  window_out_ = 0;
  output_.restart();
}

void RubberBandStretcher::set_speed(double speed_ratio, double correction) {
  speed_ratio_ = std::clamp(speed_ratio, kMinTimeRatio, kMaxTimeRatio);
  frames_since_ratio_ = 0;
  const double ratio = std::clamp(speed_ratio_ * (1.0 + correction), kMinTimeRatio, kMaxTimeRatio);
  if (ratio == time_ratio_) return;
  time_ratio_ = ratio;
  library_->setTimeRatio(ratio);
}

void RubberBandStretcher::follow_speed(std::uint64_t in_frames, std::uint64_t out_frames) {
  const double decay = std::exp(-static_cast<double>(out_frames) / kSpeedFrames);
  recent_in_ = recent_in_ * decay + static_cast<double>(in_frames);
  recent_out_ = recent_out_ * decay + static_cast<double>(out_frames);
  frames_since_ratio_ += out_frames;

  if (output_.awaiting_output()) {
    // Nothing has come out yet, so the ratio can follow the average on every call.
    if (recent_in_ > 0.0 && recent_out_ > 0.0 &&
        std::abs(recent_out_ / recent_in_ / time_ratio_ - 1.0) > kMinChange) {
      set_speed(recent_out_ / recent_in_, 0.0);
    }
    return;
  }
  window_in_ += in_frames;
  window_out_ += out_frames;
  if (window_out_ >= kJumpWindow) {
    const double expected = static_cast<double>(window_out_) / speed_ratio_;
    const double miss = std::abs(static_cast<double>(window_in_) - expected);
    const bool jump = window_in_ > 0 && miss > kJumpFrames && miss > kJumpShare * expected;
    if (jump) {
      recent_in_ = static_cast<double>(window_in_);
      recent_out_ = static_cast<double>(window_out_);
    }
    window_in_ = 0;
    window_out_ = 0;
    if (jump) {
      set_speed(recent_out_ / recent_in_, 0.0);
      return;
    }
  }
  if (frames_since_ratio_ < kHoldFrames || recent_in_ <= 0.0) return;
  // A FIFO above its cushion asks for a smaller ratio (less output), one below for a larger.
  const double speed = recent_out_ / recent_in_;
  const double correction = -output_.fill_correction(kSlackBelow, kSlackAbove);
  if (std::abs(speed * (1.0 + correction) / time_ratio_ - 1.0) > kMinChange) {
    set_speed(speed, correction);
  }
}

void RubberBandStretcher::process(std::span<const float> input, std::span<float> output) {
  split_stretch_call(
      input, output, max_output_frames_,
      [this](std::span<const float> in, std::span<float> out) { process_piece(in, out); });
}

void RubberBandStretcher::process_piece(std::span<const float> input, std::span<float> output) {
  follow_speed(input.size() / kChannels, output.size() / kChannels);
  feed(input);
  output_.serve(output);
}

std::uint64_t RubberBandStretcher::feed(std::span<const float> input) {
  const std::uint64_t total = input.size() / kChannels;
  std::uint64_t offset = 0;
  std::uint64_t produced = 0;
  bool force = false;
  // Each pass hands over at most what the library asks for; a pass with nothing to hand over
  // lets it analyse what it already holds. Stops once all input is in and the library either
  // wants more or has nothing left to analyse.
  while (true) {
    const std::uint64_t remaining = total - offset;
    const std::uint64_t required = library_->getSamplesRequired();
    const std::uint64_t piece = std::min({remaining, kPieceFrames, force ? remaining : required});
    if (piece == 0 && remaining == 0 && required > 0) break;

    for (std::uint64_t i = 0; i < piece; ++i) {
      in_left_[i] = input[(offset + i) * kChannels];
      in_right_[i] = input[(offset + i) * kChannels + 1];
    }
    const float* planes[kChannels] = {in_left_.data(), in_right_.data()};
    library_->process(planes, piece, false);
    offset += piece;
    const std::uint64_t got = drain();
    produced += got;

    force = false;
    if (piece == 0 && got == 0) {
      if (offset == total) break;
      force = true;
    }
  }
  return produced;
}

std::uint64_t RubberBandStretcher::drain() {
  float* planes[kChannels] = {out_left_.data(), out_right_.data()};
  std::uint64_t total = 0;
  while (true) {
    const int available = library_->available();
    if (available <= 0) return total;
    const std::size_t wanted =
        std::min<std::size_t>(static_cast<std::size_t>(available), kPieceFrames);
    const std::size_t got = library_->retrieve(planes, wanted);
    if (got == 0) return total;
    output_.push(out_left_.data(), out_right_.data(), got);
    total += got;
  }
}

StretchLead RubberBandStretcher::lead_at(double speed, std::uint64_t max_pre_roll) {
  const StretchLeadKey key{2, config_, max_output_frames_, speed, max_pre_roll};
  return cached_stretch_lead(key,
                             [&] { return measured_stretch_lead(*this, speed, max_pre_roll); });
}

}  // namespace daw::audio_graph
