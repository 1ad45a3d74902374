/*
 * Renders metronome clicks into an interleaved stereo buffer. Two clicks, normal and accented, are
 * rendered once at construction: a sine with a linear rise over about 5 ms, then an exponential
 * decay. A Metronome plays either a schedule of click sample positions, which
 * build_metronome_schedule derives from tempo and time signature maps, or, with no schedule, a
 * fixed grid of samples_per_beat_ frames. Both paths start from clicks up to one click length
 * before the block, so a click begun in the previous block finishes in this one. mix_click adds
 * only the part that overlaps the block.
 */
#include "korvanel/runtime/metronome.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "daw/core/log.h"
#include "daw/core/saturating.h"

namespace korvanel::runtime {

namespace {

constexpr float kNormalFrequency = 1000.0f;
constexpr float kNormalGain = 0.4f;
constexpr float kAccentFrequency = 1500.0f;
constexpr float kAccentGain = 0.5f;
// Lets a beat that lands past the total only by rounding error still be scheduled.
constexpr double kScheduleSlackQuarters = 1e-9;

// Clamps to the largest value instead of wrapping, so a block near the end of the range never
// looks empty.
std::uint64_t saturating_end(std::uint64_t start, std::size_t frames) noexcept {
  std::uint64_t end = 0;
  if (__builtin_add_overflow(start, static_cast<std::uint64_t>(frames), &end)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return end;
}

}  // namespace

ClickSound render_metronome_click(std::uint32_t sample_rate, float frequency, float gain) {
  std::vector<float> samples(2 * kClickFrames, 0.0f);
  // At rate 0 the grid is off anyway; the click stays silent rather than filled with NaN.
  if (sample_rate == 0) return std::make_shared<const std::vector<float>>(std::move(samples));
  const auto rate = static_cast<float>(sample_rate);
  // The whole-millisecond count and the exact length differ at rates like 44100 Hz.
  const std::uint32_t attack_frames = (sample_rate / 1000) * 5;
  const float attack_length = rate / 1000.0f * 5.0f;
  // The frequency in hertz times 2 pi gives radians per second.
  const float omega = frequency * 6.2831855f;
  for (std::uint32_t j = 0; j < kClickFrames; ++j) {
    const auto t = static_cast<float>(j);
    const float envelope = j < attack_frames
                               ? t / attack_length
                               : std::exp((static_cast<float>(j - attack_frames) / rate) * -30.0f);
    const float value = std::sin((t / rate) * omega) * envelope * gain;
    samples[2 * j] = value;
    samples[2 * j + 1] = value;
  }
  return std::make_shared<const std::vector<float>>(std::move(samples));
}

void mix_click(std::span<const float> click, std::uint64_t position, std::uint64_t start,
               std::size_t frames, std::span<float> out) noexcept {
  const std::size_t click_frames = click.size() / 2;
  // Frames are capped to what out can hold.
  frames = std::min(frames, out.size() / 2);
  if (position >= saturating_end(start, frames)) return;
  const std::uint64_t skip = position < start ? start - position : 0;
  if (skip >= click_frames) return;
  const std::size_t first = static_cast<std::size_t>(skip);
  // Example: a 100-frame click at position 150 with start 128 and 64 frames gives offset 22 and
  // count min(100, 42) = 42. At position 90 it gives skip 38, offset 0 and count min(62, 64) = 62.
  const std::size_t offset = position < start ? 0 : static_cast<std::size_t>(position - start);
  const std::size_t count = std::min(click_frames - first, frames - offset);
  const float* in = click.data() + 2 * first;
  float* dest = out.data() + 2 * offset;
  for (std::size_t i = 0; i < 2 * count; ++i)
    dest[i] += in[i];
}

// The default beat is half a second, 120 bpm, so 48000 Hz gives 24000 frames per beat.
Metronome::Metronome(std::uint32_t sample_rate)
    : samples_per_beat_(daw::saturating_cast<std::uint64_t>(std::round(sample_rate * 0.5))),
      normal_click_(render_metronome_click(sample_rate, kNormalFrequency, kNormalGain)),
      accent_click_(render_metronome_click(sample_rate, kAccentFrequency, kAccentGain)),
      sample_rate_(sample_rate) {}

std::unique_ptr<Metronome> Metronome::configured(std::uint32_t sample_rate,
                                                 MetronomeSettings settings) {
  auto metronome = std::make_unique<Metronome>(sample_rate);
  const double bpm = settings.bpm;
  // 60 / bpm seconds per beat, so 120 bpm at 48000 Hz gives 24000. A zero rate or a bpm that is
  // zero, negative or NaN gives 0, and render_at then outputs nothing.
  metronome->samples_per_beat_ =
      sample_rate == 0 || !(bpm > 0.0)
          ? 0
          : daw::saturating_cast<std::uint64_t>(std::round(60.0 / bpm * sample_rate));
  metronome->schedule_ = std::move(settings.schedule);
  metronome->beats_per_bar_ = settings.beats_per_bar;
  metronome->bpm_ = settings.bpm;
  metronome->accent_downbeats_ = settings.accent_downbeats;
  metronome->enabled_ = settings.enabled;
  return metronome;
}

// The rate argument is ignored; the clicks and the beat length were fixed for the construction
// rate.
void Metronome::render_at(std::uint64_t start, std::uint32_t /*sample_rate*/,
                          std::span<float> stereo_out) {
  if (samples_per_beat_ == 0 || !enabled_) return;
  const std::size_t frames = stereo_out.size() / 2;
  if (!schedule().empty()) {
    render_schedule(start, frames, stereo_out);
  } else {
    render_grid(start, frames, stereo_out);
  }
}

void Metronome::render_schedule(std::uint64_t start, std::size_t frames,
                                std::span<float> out) const {
  // Reaches back by the longer click's length, so a click that began before start still has its
  // tail mixed in.
  const std::uint64_t lookback = std::max(normal_click_->size(), accent_click_->size()) / 2;
  const std::uint64_t earliest = start > lookback ? start - lookback : 0;
  const std::uint64_t end = saturating_end(start, frames);
  const std::span<const MetronomeClick> clicks = schedule();
  // lower_bound relies on the schedule being sorted by sample.
  auto it =
      std::lower_bound(clicks.begin(), clicks.end(), earliest,
                       [](const MetronomeClick& c, std::uint64_t at) { return c.sample < at; });
  for (; it != clicks.end() && it->sample < end; ++it) {
    mix_click(click_for(it->accent), it->sample, start, frames, out);
  }
}

void Metronome::render_grid(std::uint64_t start, std::size_t frames, std::span<float> out) const {
  const std::uint64_t spb = samples_per_beat_;
  const std::uint64_t reach = std::max(normal_click_->size(), accent_click_->size()) / 2;
  const std::uint64_t end = saturating_end(start, frames);
  // The first beat whose click still sounds at `start`.
  std::uint64_t beat = start >= reach ? (start - reach) / spb + 1 : 0;
  for (;; ++beat) {
    std::uint64_t at = 0;
    // A beat whose position would overflow ends the loop, just as one at or past the block's end
    // does.
    if (__builtin_mul_overflow(beat, spb, &at) || at >= end) break;
    // Beat 0 of every bar is accented. With beats_per_bar at 0 no beat is.
    const bool accent = beats_per_bar_ != 0 && beat % beats_per_bar_ == 0;
    mix_click(click_for(accent), at, start, frames, out);
  }
}

// Returns an empty schedule when the rate is zero, the total length is not positive or the tempo
// map is missing or empty; the fixed grid then plays instead.
std::vector<MetronomeClick> build_metronome_schedule(
    float bpm, std::uint32_t beats_per_bar,
    const std::optional<std::vector<daw::TempoPoint>>& tempo_map,
    const std::optional<std::vector<daw::TimeSignaturePoint>>& time_signature_map,
    std::optional<double> total_quarters, std::uint32_t sample_rate) {
  std::vector<MetronomeClick> clicks;
  const double total = total_quarters.value_or(0.0);
  if (sample_rate == 0 || !(total > 0.0) || !tempo_map || tempo_map->empty()) return clicks;
  const daw::TempoMap tempo(*tempo_map, static_cast<double>(bpm));
  const std::vector<daw::TimeSignaturePoint> no_points;
  // With no time signature map, every bar is beats_per_bar (at least 1) over 4.
  const daw::TimeSignatureMap meter(time_signature_map ? *time_signature_map : no_points,
                                    std::max<std::uint32_t>(beats_per_bar, 1), 4);
  const double limit = total + kScheduleSlackQuarters;
  const auto too_long = [&] {
    daw::log_line("[audio] ", "metronome click schedule would hold more than " +
                                  std::to_string(kMaxScheduledClicks) +
                                  " clicks; the fixed beat grid plays instead");
    return std::vector<MetronomeClick>();
  };
  for (std::uint32_t bar = 0;; ++bar) {
    const double bar_start = meter.bar_start_quarters(bar);
    if (bar_start > limit) break;
    // Bars of no beats still cost a pass each: they count against the same bound.
    if (bar >= kMaxScheduledClicks) return too_long();
    const daw::TimeSignature signature = meter.signature_at_bar(bar);
    // A beat's length in quarters: denominator 8 gives 0.5, and denominator 2 gives 2.
    const double beat = 4.0 / static_cast<double>(signature.denominator);
    for (std::uint32_t i = 0; i < signature.numerator; ++i) {
      // A denominator of 0 gives an infinite beat: only the downbeat fits.
      const double quarter = i == 0 ? bar_start : bar_start + i * beat;
      if (quarter > limit) break;
      if (clicks.size() == kMaxScheduledClicks) return too_long();
      // The first beat of each bar is the accented one.
      clicks.push_back({tempo.quarters_to_samples(quarter, sample_rate), i == 0});
    }
    // Stops before the bar counter would wrap around to 0.
    if (bar == std::numeric_limits<std::uint32_t>::max()) break;
  }
  return clicks;
}

}  // namespace korvanel::runtime
