#pragma once

// The metronome: two short sine clicks rendered once per sample rate, mixed into the output
// at every beat of a fixed grid or at the positions of a click schedule. It is node 0 of the
// engine's mixer. A whole new one is built off the audio thread for every settings change
// and travels to the callback inside the command; the one it replaces comes back for freeing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "daw/audio_api/mixer_source.h"
#include "daw/core/tempo_map.h"
#include "daw/core/time_signature_map.h"

namespace korvanel::runtime {

struct MetronomeClick {
  std::uint64_t sample = 0;  // timeline position
  bool accent = false;       // the first beat of a bar

  bool operator==(const MetronomeClick&) const = default;
};

// Read-only once built: the callback only reads them.
using ClickSchedule = std::shared_ptr<const std::vector<MetronomeClick>>;
using ClickSound = std::shared_ptr<const std::vector<float>>;

// Frames of one click at any rate (50 ms at 48000 Hz); interleaved stereo, left = right.
inline constexpr std::size_t kClickFrames = 2400;
// A schedule longer than this is refused and the fixed grid plays instead.
inline constexpr std::size_t kMaxScheduledClicks = 1'000'000;

// Linear rise over 5 ms, then exp(-30 t); computed in 32-bit floats.
ClickSound render_metronome_click(std::uint32_t sample_rate, float frequency, float gain);

// Adds the frames of `click` that fall inside the block [start, start + frames) into `out`,
// the click's frame 0 sitting at timeline sample `position`.
void mix_click(std::span<const float> click, std::uint64_t position, std::uint64_t start,
               std::size_t frames, std::span<float> out) noexcept;

// What the page's settings change carries to the metronome.
struct MetronomeSettings {
  bool enabled = false;
  std::uint32_t beats_per_bar = 4;
  float bpm = 120.0f;
  bool accent_downbeats = true;
  ClickSchedule schedule;  // null or empty: the fixed grid
};

class Metronome final : public daw::MixerSource {
 public:
  // The defaults at `sample_rate`: disabled, 120 bpm (a beat of rate / 2 samples), 4 beats
  // per bar, accents on, no schedule; both clicks rendered.
  explicit Metronome(std::uint32_t sample_rate);

  // The defaults at `sample_rate` with the settings taken over; the grid spacing becomes
  // 60 / bpm × rate, rounded (0 for a bpm of 0 or below or a rate of 0).
  static std::unique_ptr<Metronome> configured(std::uint32_t sample_rate,
                                               MetronomeSettings settings);

  void render_at(std::uint64_t start, std::uint32_t sample_rate,
                 std::span<float> stereo_out) override;
  std::string_view name() const override { return "metronome"; }
  daw::SourceRef as_any() override { return daw::SourceRef::of(this); }
  bool follows_transport() const override { return true; }

  std::uint64_t samples_per_beat() const noexcept { return samples_per_beat_; }
  std::span<const MetronomeClick> schedule() const noexcept {
    return schedule_ ? std::span<const MetronomeClick>(*schedule_)
                     : std::span<const MetronomeClick>();
  }
  std::span<const float> normal_click() const noexcept { return *normal_click_; }
  std::span<const float> accent_click() const noexcept { return *accent_click_; }
  std::uint32_t sample_rate() const noexcept { return sample_rate_; }
  std::uint32_t beats_per_bar() const noexcept { return beats_per_bar_; }
  float bpm() const noexcept { return bpm_; }
  bool accent_downbeats() const noexcept { return accent_downbeats_; }
  bool enabled() const noexcept { return enabled_; }

 private:
  std::span<const float> click_for(bool accent) const noexcept {
    return accent && accent_downbeats_ ? accent_click() : normal_click();
  }
  void render_schedule(std::uint64_t start, std::size_t frames, std::span<float> out) const;
  void render_grid(std::uint64_t start, std::size_t frames, std::span<float> out) const;

  std::uint64_t samples_per_beat_ = 0;
  ClickSchedule schedule_;
  ClickSound normal_click_;
  ClickSound accent_click_;
  std::uint32_t sample_rate_ = 0;
  std::uint32_t beats_per_bar_ = 4;
  float bpm_ = 120.0f;
  bool accent_downbeats_ = true;
  bool enabled_ = false;
};

// The click schedule of a settings change: every beat of every bar up to `total_quarters`
// (with 1e-9 quarters of slack), placed through the tempo map at `sample_rate`. Empty, so
// the fixed grid plays, when the rate is 0, the length is absent or not above 0, or the
// tempo map is absent or empty; also when it would hold more than kMaxScheduledClicks clicks
// (one "[audio] " line says so).
std::vector<MetronomeClick> build_metronome_schedule(
    float bpm, std::uint32_t beats_per_bar,
    const std::optional<std::vector<daw::TempoPoint>>& tempo_map,
    const std::optional<std::vector<daw::TimeSignaturePoint>>& time_signature_map,
    std::optional<double> total_quarters, std::uint32_t sample_rate);

}  // namespace korvanel::runtime
