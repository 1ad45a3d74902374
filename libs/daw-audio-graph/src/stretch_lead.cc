#include "daw/audio_graph/stretch_lead.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

#include "daw/core/saturating.h"
#include "daw/core/thread_role.h"

namespace daw::audio_graph {

namespace {

constexpr std::size_t kStereo = TimeStretcher::kChannels;

// The train: falling ramps of kClickFrames at full scale, kClickSpacing output frames apart
// at speed 1 and more below it, which leaves each click's repeats (a splicer at low speed
// plays a piece of input several times) behind before the next one is looked for. There are
// kClicks per unit of speed above 1: a splicer at high speed skips input, and a click with
// it. Each click is moved by a share of up to kPhaseSpread source frames that follows the
// golden ratio, so that the clicks sample the library's grid evenly; the spread covers a
// splicer's input hop at the highest speed.
constexpr double kClicks = 16.0;
constexpr std::uint64_t kClickFrames = 32;
constexpr double kClickSpacing = 4096.0;
constexpr double kPhaseSpread = 8192.0;
constexpr double kGoldenShare = 0.6180339887498949;
// A click's onset is its first sample above this; its first sample is 1.
constexpr float kThreshold = 0.3F;
// Speeds measured at all.
constexpr double kMinSpeed = 1.0 / 16.0;
constexpr double kMaxSpeed = 16.0;
// The fewest clicks a measurement stands on.
constexpr std::size_t kMinClicks = 4;

// Source frames of the click train that start in [from, from + frames), written as
// interleaved stereo into `out`; the rest is silence.
void fill_clicks(std::span<const std::int64_t> clicks, std::int64_t from, std::span<float> out) {
  std::fill(out.begin(), out.end(), 0.0F);
  const auto frames = static_cast<std::int64_t>(out.size() / kStereo);
  for (const std::int64_t click : clicks) {
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(kClickFrames); ++i) {
      const std::int64_t at = click + i - from;
      if (at < 0 || at >= frames) continue;
      const float value = 1.0F - static_cast<float>(i) / static_cast<float>(kClickFrames);
      out[static_cast<std::size_t>(at) * kStereo] = value;
      out[static_cast<std::size_t>(at) * kStereo + 1] = value;
    }
  }
}

// The first frame of `left` in [from, to) above the threshold.
std::optional<std::size_t> onset_in(const std::vector<float>& left, double from, double to) {
  const auto begin =
      static_cast<std::size_t>(std::clamp(from, 0.0, static_cast<double>(left.size())));
  const auto end = static_cast<std::size_t>(std::clamp(to, 0.0, static_cast<double>(left.size())));
  for (std::size_t i = begin; i < end; ++i) {
    if (std::abs(left[i]) > kThreshold) return i;
  }
  return std::nullopt;
}

// Frames of `left` above the threshold after at least kQuiet frames that were not.
std::vector<std::size_t> onsets_of(const std::vector<float>& left) {
  constexpr std::size_t kQuiet = 64;
  std::vector<std::size_t> onsets;
  std::size_t quiet = kQuiet;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (std::abs(left[i]) <= kThreshold) {
      ++quiet;
      continue;
    }
    if (quiet >= kQuiet) onsets.push_back(i);
    quiet = 0;
  }
  return onsets;
}

}  // namespace

std::uint64_t covering_pre_roll(const StretchLatency& latency, std::int64_t lead,
                                std::uint64_t max_pre_roll) {
  const std::uint64_t covering = saturating_add(
      static_cast<std::uint64_t>(std::max<std::int64_t>(lead, 0)), latency.start_pad);
  return std::min(std::max(latency.input, covering), max_pre_roll);
}

StretchLead modelled_stretch_lead(const StretchLatency& latency, double speed,
                                  std::uint64_t max_pre_roll) {
  const auto lead = saturating_cast<std::int64_t>(std::round(latency.source_lead(speed)));
  return StretchLead{covering_pre_roll(latency, lead, max_pre_roll), lead};
}

std::optional<double> measure_stretch_lead(TimeStretcher& stretcher, double speed,
                                           std::uint64_t pre_roll) {
  expect_off_audio_thread("measure a stretcher's lead");
  // Far beyond the clip runtime's 1/4 to 4, the train would take too long to play.
  if (!(speed >= kMinSpeed && speed <= kMaxSpeed)) return std::nullopt;

  // Source frames count from the start of the pre-roll, which is silence.
  const auto end_of_pre_roll = static_cast<std::int64_t>(pre_roll);
  const double out_spacing = kClickSpacing / std::min(speed, 1.0);
  const double spacing = out_spacing * speed;
  const double spread = std::min(kPhaseSpread, spacing / 2.0);
  const int count = static_cast<int>(std::ceil(kClicks * std::max(speed, 1.0)));
  std::vector<std::int64_t> clicks;
  std::int64_t last_click = end_of_pre_roll;
  for (int k = 0; k < count; ++k) {
    const double share = std::fmod(k * kGoldenShare, 1.0);
    last_click = end_of_pre_roll + std::llround((k + 0.5) * spacing + share * spread);
    clicks.push_back(last_click);
  }

  // Played until the last click is a spacing and a half behind its unshifted place.
  const double last = static_cast<double>(last_click - end_of_pre_roll) / speed;
  const auto out_frames = static_cast<std::size_t>(last + 1.5 * out_spacing);
  const std::size_t max_in = static_cast<std::size_t>(std::ceil(speed * kLeadMeasureBlock)) + 1;
  std::vector<float> input(std::max<std::size_t>(pre_roll, max_in) * kStereo);
  std::vector<float> output(kLeadMeasureBlock * kStereo);
  std::vector<float> left;
  left.reserve(out_frames + kLeadMeasureBlock);

  stretcher.reset();
  fill_clicks(clicks, 0, std::span<float>(input).first(pre_roll * kStereo));
  stretcher.seek(std::span<const float>(input).first(pre_roll * kStereo), speed);
  std::int64_t cursor = end_of_pre_roll;
  double carry = 0.0;
  while (left.size() < out_frames) {
    // As the clip stretch runtime feeds it: the fraction of a frame carried on.
    const double wanted = speed * static_cast<double>(kLeadMeasureBlock) + carry;
    const auto consumed = static_cast<std::size_t>(std::floor(wanted));
    carry = wanted - static_cast<double>(consumed);
    const std::span<float> in = std::span<float>(input).first(consumed * kStereo);
    fill_clicks(clicks, cursor, in);
    stretcher.process(in, output);
    cursor += static_cast<std::int64_t>(consumed);
    for (std::size_t i = 0; i < kLeadMeasureBlock; ++i)
      left.push_back(output[i * kStereo]);
  }
  stretcher.reset();

  // Every click's lead against every onset that came out; the lead most of them agree on
  // (within an eighth of a spacing) is the train's. Each click then takes the earliest onset
  // within a quarter spacing of where that lead puts it: a splicer at low speed plays a
  // piece several times, and the first time is when the click is heard.
  const std::vector<std::size_t> onsets = onsets_of(left);
  std::vector<double> candidates;
  for (const std::int64_t click : clicks) {
    const double fed = static_cast<double>(click - end_of_pre_roll);
    for (const std::size_t onset : onsets)
      candidates.push_back(static_cast<double>(onset) * speed - fed);
  }
  if (candidates.empty()) return std::nullopt;
  std::sort(candidates.begin(), candidates.end());
  const double agree = spacing / 8.0;
  double train_lead = candidates.front();
  std::size_t best = 0;
  std::size_t low = 0;
  for (std::size_t high = 0; high < candidates.size(); ++high) {
    while (candidates[high] - candidates[low] > 2.0 * agree)
      ++low;
    if (high - low + 1 > best) {
      best = high - low + 1;
      train_lead = (candidates[low] + candidates[high]) / 2.0;
    }
  }

  double sum = 0.0;
  std::size_t found = 0;
  for (const std::int64_t click : clicks) {
    const double fed = static_cast<double>(click - end_of_pre_roll);
    const double expected = (fed + train_lead) / speed;
    const std::optional<std::size_t> onset =
        onset_in(left, expected - out_spacing / 4.0, expected + out_spacing / 4.0);
    if (!onset) continue;
    sum += static_cast<double>(*onset) * speed - fed;
    ++found;
  }
  if (found < kMinClicks) return std::nullopt;
  return sum / static_cast<double>(found);
}

StretchLead measured_stretch_lead(TimeStretcher& stretcher, double speed,
                                  std::uint64_t max_pre_roll) {
  const StretchLatency latency = stretcher.latency();
  const StretchLead modelled = modelled_stretch_lead(latency, speed, max_pre_roll);
  StretchLead lead = modelled;
  // A pre-roll shorter than the lead queues output made from before it, silence after the
  // seek, and one that covers the lead but not the start pad fades the first frames heard
  // in. A splicer's lead moves with the pre-roll, up and down within an input hop (what it
  // holds back), so a pre-roll that does not cover the lead is lengthened to a quarter
  // beyond it and measured again, up to two times.
  constexpr int kPasses = 3;
  for (int pass = 1;; ++pass) {
    const std::optional<double> measured = measure_stretch_lead(stretcher, speed, lead.pre_roll);
    if (!measured) return modelled;
    lead.lead = saturating_cast<std::int64_t>(std::round(*measured));
    if (covering_pre_roll(latency, lead.lead, max_pre_roll) <= lead.pre_roll || pass == kPasses) {
      return lead;
    }
    lead.pre_roll = covering_pre_roll(
        latency, saturating_cast<std::int64_t>(std::ceil(1.25 * *measured)), max_pre_roll);
  }
}

StretchLead cached_stretch_lead(const StretchLeadKey& key,
                                const std::function<StretchLead()>& measure) {
  expect_off_audio_thread("look up a stretcher's lead");
  // A few speeds per project; a bound keeps a long session's edits from piling up.
  constexpr std::size_t kMaxEntries = 1024;
  static std::mutex mutex;
  static std::vector<std::pair<StretchLeadKey, StretchLead>> entries;
  const auto same = [&](const StretchLeadKey& other) {
    return other.kind == key.kind && other.config.quality == key.config.quality &&
           other.config.sample_rate == key.config.sample_rate &&
           other.config.block_frames == key.config.block_frames &&
           other.config.interval_frames == key.config.interval_frames &&
           other.config.split_computation == key.config.split_computation &&
           other.max_output_frames == key.max_output_frames && other.speed == key.speed &&
           other.max_pre_roll == key.max_pre_roll;
  };
  {
    const std::lock_guard lock(mutex);
    for (const auto& [known, lead] : entries) {
      if (same(known)) return lead;
    }
  }
  // Measured unlocked: other builds go on meanwhile; two that race measure the same.
  const StretchLead lead = measure();
  const std::lock_guard lock(mutex);
  if (entries.size() >= kMaxEntries) entries.clear();
  entries.emplace_back(key, lead);
  return lead;
}

}  // namespace daw::audio_graph
