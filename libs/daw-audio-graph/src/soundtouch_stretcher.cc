#include "daw/audio_graph/soundtouch_stretcher.h"

#include <SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "daw/audio_graph/stretch_lead.h"
#include "daw/core/fatal.h"

namespace daw::audio_graph {

namespace {

// How the stretch configuration maps onto SoundTouch. Its block and interval describe a
// spectral analysis: a window and the hop between two windows. SoundTouch analyses in the
// time domain instead: it copies sequences of input to the output and, once per sequence,
// searches a seek window for the position where the next sequence overlaps the previous one
// best, then crossfades the two over the overlap. So:
//   - the interval becomes the hop between two analyses, which for SoundTouch is the output
//     one sequence adds: sequence = interval + overlap (48 ms live, 38 ms offline);
//   - seek window and overlap keep the library's defaults (15 ms and 8 ms). The block has no
//     counterpart: the longest stretch one splice compares is overlap + seek window.
//     Measured on tones, chords and drums at speeds 1/4 to 4: a 100 ms sequence (the block)
//     doubled more drum hits at slow speeds; a 60 ms overlap (the block's overlap) cleaned
//     up chords but doubled drum hits, lost up to 5 % of the level at fast speeds and cost
//     two to four times as much. The library's automatic sequence, which follows the tempo
//     from 90 ms down to 40 ms, came out about even (a little cleaner on chords near speed
//     1, worse on drums) but lets the backlog, and so the latency, change with the speed.
//   - split computation has no counterpart either: the library runs its search for a
//     sequence in the call that completes the sequence's input, one search per interval.
// Pitch never changes, so the library's rate transposer runs at 1 and its anti-alias filter
// (a 64-tap low-pass at the Nyquist frequency there) is switched off. The full search is kept:
// the quick one measured clearly worse on chords.
constexpr int kSeekMs = 15;
constexpr int kOverlapMs = 8;
// The highest sample rate the library accepts; above it, it is told a fraction of the rate
// and longer times, which come to the same lengths in frames.
constexpr std::uint32_t kMaxLibraryRate = 192000;

// Input is handed to the library in pieces of at most this many frames, and its output taken
// after each, which bounds the library's own buffers whatever a call brings.
constexpr std::uint64_t kFeedFrames = 2048;
// Output frames over which the caller's speed is averaged; long enough to smooth the carried
// fractions of small blocks.
constexpr double kSpeedFrames = 1024.0;
// Calls are checked in windows of at least kJumpWindow output frames: input that misses the
// current speed by more than kJumpShare and by more than the frame a carried fraction
// explains is a jump in speed, followed at once.
constexpr std::uint64_t kJumpWindow = 64;
constexpr double kJumpShare = 0.005;
constexpr double kJumpFrames = 1.5;
// The tempo is changed only when it is off by more than this.
constexpr double kMinChange = 0.0002;
// Within a quarter cushion below to a half cushion above its cushion, the FIFO is left
// alone.
constexpr double kSlackBelow = 0.25;
constexpr double kSlackAbove = 0.5;

struct LibraryTiming {
  std::uint32_t rate = 0;
  int sequence_ms = 0;
  int seek_ms = 0;
  int overlap_ms = 0;
};

LibraryTiming library_timing(const StretchConfig& config) {
  const auto scale = static_cast<std::uint32_t>(
      (std::uint64_t{config.sample_rate} + kMaxLibraryRate - 1) / kMaxLibraryRate);
  LibraryTiming timing;
  timing.rate = config.sample_rate / scale;
  const double interval_ms =
      static_cast<double>(config.interval_frames) * 1000.0 / config.sample_rate;
  timing.overlap_ms = kOverlapMs * static_cast<int>(scale);
  timing.seek_ms = kSeekMs * static_cast<int>(scale);
  // Whole milliseconds at the library's rate; at least two overlaps, as the library requires.
  const int interval = std::max(
      static_cast<int>(std::lround(interval_ms)) * static_cast<int>(scale), timing.overlap_ms);
  timing.sequence_ms = interval + timing.overlap_ms;
  return timing;
}

// One sequence's output arrives at once, so the FIFO swings by that much between two
// sequences; the cushion covers the swing twice, for the backlog's shifts when the speed
// jumps.
StretchOutputFifo output_for(const SoundTouchStretcher::Shape& shape,
                             std::uint64_t max_output_frames) {
  const std::uint64_t hop = shape.sequence - shape.overlap;
  const std::uint64_t cushion = 2 * hop;
  return StretchOutputFifo(cushion, 2 * cushion + 2 * max_output_frames + 2 * hop);
}

}  // namespace

SoundTouchStretcher::Shape SoundTouchStretcher::shape_for(const StretchConfig& config) {
  if (config.sample_rate == 0) fatal("soundtouch stretcher: sample rate 0");
  const LibraryTiming timing = library_timing(config);
  // The library's own conversions: truncated, the overlap a multiple of 8 of at least 16.
  const auto frames = [&](int ms) { return std::uint64_t{timing.rate} * ms / 1000; };
  Shape shape;
  shape.overlap = std::max<std::uint64_t>(frames(timing.overlap_ms), 16);
  shape.overlap -= shape.overlap % 8;
  shape.sequence = std::max(frames(timing.sequence_ms), 2 * shape.overlap);
  shape.seek = frames(timing.seek_ms);
  return shape;
}

SoundTouchStretcher::SoundTouchStretcher(const StretchConfig& config,
                                         std::uint64_t max_output_frames)
    : config_(config),
      shape_(shape_for(config)),
      max_output_frames_(std::max<std::uint64_t>(max_output_frames, 1)),
      library_(std::make_unique<soundtouch::SoundTouch>()),
      output_(output_for(shape_, max_output_frames_)) {
  const LibraryTiming timing = library_timing(config);
  library_->setSampleRate(timing.rate);
  library_->setChannels(kChannels);
  library_->setSetting(SETTING_USE_AA_FILTER, 0);
  library_->setSetting(SETTING_USE_QUICKSEEK, 0);
  library_->setSetting(SETTING_SEQUENCE_MS, timing.sequence_ms);
  library_->setSetting(SETTING_SEEKWINDOW_MS, timing.seek_ms);
  library_->setSetting(SETTING_OVERLAP_MS, timing.overlap_ms);

  // The library holds the most input before its first output at the highest tempo, where a
  // sequence skips the most input.
  const auto initial_latency = [&](double tempo) {
    library_->setTempo(tempo);
    return static_cast<std::uint64_t>(std::max(0, library_->getSetting(SETTING_INITIAL_LATENCY)));
  };
  const std::uint64_t slow_pre_roll = initial_latency(kMinTempo);
  // Its rate transposer keeps a few frames back even at rate 1.
  const std::uint64_t pre_roll =
      std::max({slow_pre_roll, initial_latency(1.0), initial_latency(kMaxTempo)}) + 8;

  // The library grows its buffers when they first fill; fill them once now, beyond what any
  // call will: at the lowest tempo (the most output per input) with more than two pieces past
  // its first sequence, and at the highest (the longest backlog) with two pieces past it.
  const std::uint64_t slow_fill = slow_pre_roll + 2 * kFeedFrames + 2 * shape_.sequence;
  const std::uint64_t fast_fill = pre_roll + 2 * kFeedFrames;
  const std::vector<float> silence(std::max(slow_fill, fast_fill) * kChannels, 0.0F);
  for (const auto& [tempo, frames] : {std::pair{kMinTempo, slow_fill}, {kMaxTempo, fast_fill}}) {
    library_->clear();
    library_->setTempo(tempo);
    library_->putSamples(silence.data(), static_cast<unsigned>(frames));
    drain();
  }
  library_->setTempo(1.0);
  tempo_ = 1.0;

  // How far the library's output trails its input after a seek at speed 1: measured on
  // silence, where every splice lands in the middle of its seek window.
  restart(1.0);
  const std::uint64_t produced = feed(std::span<const float>(silence).first(pre_roll * kChannels));
  latency_ = StretchLatency{pre_roll,
                            output_.cushion_frames() + pre_roll - std::min(pre_roll, produced),
                            output_.cushion_frames()};
  reset();
}

SoundTouchStretcher::~SoundTouchStretcher() = default;

void SoundTouchStretcher::reset() {
  restart(0.0);
  output_.keep_cushion();
}

void SoundTouchStretcher::seek(std::span<const float> input, double playback_rate) {
  restart(playback_rate);
  // A loop wrap relocks every warped clip in one callback, so the pre-roll must be cheap: it
  // splices with the library's quick search, several times faster than the full one. Of its
  // output only the cushion is heard, the first 80 ms after the relock.
  library_->setSetting(SETTING_USE_QUICKSEEK, 1);
  feed(input);
  library_->setSetting(SETTING_USE_QUICKSEEK, 0);
  output_.keep_cushion();
}

void SoundTouchStretcher::restart(double playback_rate) {
  library_->clear();
  if (std::isfinite(playback_rate) && playback_rate > 0.0) {
    speed_ = playback_rate;
    recent_out_ = kSpeedFrames;
    recent_in_ = kSpeedFrames * playback_rate;
  } else {
    // Unknown until the first calls tell.
    speed_ = 1.0;
    recent_out_ = 0.0;
    recent_in_ = 0.0;
  }
  set_tempo(speed_);
  window_in_ = 0;
  window_out_ = 0;
  output_.restart();
}

void SoundTouchStretcher::set_tempo(double tempo) {
  tempo = std::clamp(tempo, kMinTempo, kMaxTempo);
  if (std::abs(tempo / tempo_ - 1.0) <= kMinChange) return;
  tempo_ = tempo;
  library_->setTempo(tempo);
}

void SoundTouchStretcher::follow_speed(std::uint64_t in_frames, std::uint64_t out_frames) {
  const double decay = std::exp(-static_cast<double>(out_frames) / kSpeedFrames);
  recent_in_ = recent_in_ * decay + static_cast<double>(in_frames);
  recent_out_ = recent_out_ * decay + static_cast<double>(out_frames);

  window_in_ += in_frames;
  window_out_ += out_frames;
  if (window_out_ >= kJumpWindow) {
    const double expected = static_cast<double>(window_out_) * speed_;
    const double miss = std::abs(static_cast<double>(window_in_) - expected);
    if (window_in_ > 0 && miss > kJumpFrames && miss > kJumpShare * expected) {
      recent_in_ = static_cast<double>(window_in_);
      recent_out_ = static_cast<double>(window_out_);
    }
    window_in_ = 0;
    window_out_ = 0;
  }
  if (recent_in_ <= 0.0 || recent_out_ <= 0.0) return;
  speed_ = recent_in_ / recent_out_;

  // A FIFO above its cushion asks for a faster tempo (less output), one below for a slower.
  set_tempo(speed_ * (1.0 + output_.fill_correction(kSlackBelow, kSlackAbove)));
}

void SoundTouchStretcher::process(std::span<const float> input, std::span<float> output) {
  split_stretch_call(
      input, output, max_output_frames_,
      [this](std::span<const float> in, std::span<float> out) { process_piece(in, out); });
}

void SoundTouchStretcher::process_piece(std::span<const float> input, std::span<float> output) {
  follow_speed(input.size() / kChannels, output.size() / kChannels);
  feed(input);
  output_.serve(output);
}

std::uint64_t SoundTouchStretcher::feed(std::span<const float> input) {
  const std::uint64_t total = input.size() / kChannels;
  std::uint64_t produced = 0;
  for (std::uint64_t offset = 0; offset < total; offset += kFeedFrames) {
    const std::uint64_t piece = std::min(kFeedFrames, total - offset);
    library_->putSamples(input.data() + offset * kChannels, static_cast<unsigned>(piece));
    produced += drain();
  }
  return produced;
}

std::uint64_t SoundTouchStretcher::drain() {
  std::uint64_t total = 0;
  while (true) {
    const std::uint64_t available = library_->numSamples();
    if (available == 0) return total;
    // Straight into the FIFO.
    const std::span<float> run = output_.write_run(available);
    const std::uint64_t got =
        library_->receiveSamples(run.data(), static_cast<unsigned>(run.size() / kChannels));
    if (got == 0) return total;
    output_.commit(got);
    total += got;
  }
}

StretchLead SoundTouchStretcher::lead_at(double speed, std::uint64_t max_pre_roll) {
  const StretchLeadKey key{1, config_, max_output_frames_, speed, max_pre_roll};
  return cached_stretch_lead(key,
                             [&] { return measured_stretch_lead(*this, speed, max_pre_roll); });
}

}  // namespace daw::audio_graph
