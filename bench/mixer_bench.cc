// The mixer's block render against a hand-written loop doing the same gains, pans, sends and
// sums over the same buffers (the limit), the same block with a full queue of changes, and a
// callback's worth of changes addressed by track key.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/mixer/mixer.h"
#include "uuid_like.h"

namespace {

using daw::mixer::Mixer;

constexpr std::size_t kTracks = 64;
constexpr std::size_t kFrames = 512;
constexpr std::uint32_t kRate = 48000;

class ConstantSource final : public daw::MixerSource {
 public:
  explicit ConstantSource(float level) : level_(level) {}
  void render_at(std::uint64_t, std::uint32_t, std::span<float> out) override {
    for (auto& sample : out) sample += level_;
  }
  std::string_view name() const override { return "constant"; }

 private:
  float level_;
};

float level_of(std::size_t track) { return 0.001f * static_cast<float>(track + 1); }
float pan_of(std::size_t track) { return -0.9f + 1.8f * static_cast<float>(track) / kTracks; }

// 64 tracks with gain and pan, two post-fader sends each, into three nested folder buses.
Mixer build_mixer() {
  Mixer mixer = Mixer::with_capacity(kTracks, daw::audio_graph::track_input_node_id);
  for (std::size_t t = 0; t < kTracks; ++t) {
    const std::uint64_t node = t + 1;
    (void)mixer.insert_source(node, std::make_unique<ConstantSource>(level_of(t)));
    mixer.set_volume_db_now(node, -3.0f);
    mixer.set_pan_now(node, pan_of(t));
    (void)mixer.set_track_sends(node, daw::mixer::SendList{{0.5f, 1.0f, 0, true},
                                                           {0.25f, 1.0f, 1, true}});
    mixer.set_node_output(node, 1, static_cast<std::uint8_t>(t % 3));
  }
  mixer.set_bus_route(0, true, 1);
  mixer.set_bus_route(1, true, 2);
  mixer.prepare_render_plan();
  return mixer;
}

// Eight blocks from `position` on (first-touch page faults are slow here); where they end.
std::uint64_t warm_up(Mixer& mixer, std::span<float> out, std::uint64_t position) {
  for (int i = 0; i < 8; ++i) {
    mixer.process(position, kRate, out, Mixer::TransportPhase::kPlaying);
    position += out.size() / 2;
  }
  return position;
}

void render_blocks(benchmark::State& state, Mixer& mixer, bool queue_changes) {
  std::vector<float> out(2 * kFrames);
  std::uint64_t position = 0;
  // Warm up: first-touch page faults are slow here.
  for (int i = 0; i < 8; ++i) mixer.process(position, kRate, out, Mixer::TransportPhase::kPlaying);
  for (auto _ : state) {
    if (queue_changes) {
      for (std::uint32_t i = 0; i < Mixer::kPendingCapacity; ++i) {
        const std::uint64_t node = 1 + i % kTracks;
        mixer.set_volume_db(node, (i & 1) != 0 ? -3.0f : -3.01f,
                            1 + static_cast<std::uint32_t>(i * kFrames / Mixer::kPendingCapacity));
      }
    }
    mixer.process(position, kRate, out, Mixer::TransportPhase::kPlaying);
    position += kFrames;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTracks * kFrames));
}

void BM_MixBlock_korvanel(benchmark::State& state) {
  Mixer mixer = build_mixer();
  render_blocks(state, mixer, false);
}
BENCHMARK(BM_MixBlock_korvanel)->Name("BM_MixBlock/korvanel");

void BM_PendingChanges_korvanel(benchmark::State& state) {
  Mixer mixer = build_mixer();
  render_blocks(state, mixer, true);
}
BENCHMARK(BM_PendingChanges_korvanel)->Name("BM_PendingChanges/korvanel");

// `range(0)` tracks, each a track input node with one or two clip nodes attached to its key
// (UUID-like, as the page names tracks). One callback's turn: 4,096 volume changes by key,
// round the tracks, at frames rising over a 768-frame window (the engine hands automation out
// a turn ahead), then a 256-frame block. The queue holds 4,096 records and each change wants
// one per node, so the later changes apply at once; what the block leaves waiting is dropped
// so that every iteration starts from an empty queue.
void BM_ByKeyChanges(benchmark::State& state) {
  constexpr std::uint32_t kChanges = 4096;
  constexpr std::uint32_t kWindow = 768;
  constexpr std::size_t kBlock = 256;
  const auto tracks = static_cast<std::size_t>(state.range(0));
  Mixer mixer = Mixer::with_capacity(3 * tracks, daw::audio_graph::track_input_node_id);
  std::vector<std::string> keys;
  keys.reserve(tracks);
  std::uint64_t next_clip = 1;
  for (std::size_t t = 0; t < tracks; ++t) {
    keys.push_back(korvanel::bench::uuid_like(1, static_cast<std::uint32_t>(t)));
    (void)mixer.ensure_track_input_node(keys.back(), daw::mixer::NodeParts::complete());
    const daw::mixer::SharedText key = daw::mixer::make_shared_text(keys.back());
    for (std::size_t c = 0; c < 1 + t % 2; ++c) {
      const std::uint64_t clip = next_clip++;
      (void)mixer.insert_source(clip, std::make_unique<ConstantSource>(level_of(t % kTracks)),
                                daw::mixer::NodeParts::complete());
      (void)mixer.attach_node(clip, key);
    }
  }
  mixer.prepare_render_plan();
  std::vector<float> out(2 * kBlock);
  std::uint64_t position = warm_up(mixer, out, 0);
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < kChanges; ++i) {
      mixer.set_volume_db_by_key(keys[i % tracks], (i & 1) != 0 ? -3.0f : -3.01f,
                                 1 + i * (kWindow - 1) / kChanges);
    }
    mixer.process(position, kRate, out, Mixer::TransportPhase::kPlaying);
    position += kBlock;
    mixer.clear_pending_changes();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kChanges));
}
BENCHMARK(BM_ByKeyChanges)->Arg(25)->Arg(250);

// A callback that meets a full store: 1,024 nodes each with a fader, pan, trim and mute change
// waiting (4,096 targets, each waiting once, as about a thousand clips with four lanes leave
// it), then `range(0)` further changes round those targets at rising frames (each replaces
// its target's waiting one) and a 64-frame block. The store is filled again, untimed, before
// each callback.
void BM_FullStoreChanges(benchmark::State& state) {
  constexpr std::size_t kNodes = Mixer::kPendingCapacity / 4;
  constexpr std::size_t kBlock = 64;
  constexpr std::array<daw::mixer::PendingParamKind, 4> kKinds = {
      daw::mixer::PendingParamKind::kVolume, daw::mixer::PendingParamKind::kPan,
      daw::mixer::PendingParamKind::kTrim, daw::mixer::PendingParamKind::kMute};
  const auto changes = static_cast<std::uint32_t>(state.range(0));
  Mixer mixer = Mixer::with_capacity(kNodes, daw::audio_graph::track_input_node_id);
  for (std::size_t n = 0; n < kNodes; ++n) {
    (void)mixer.insert_source(1 + n, std::make_unique<ConstantSource>(level_of(n % kTracks)),
                              daw::mixer::NodeParts::complete());
  }
  mixer.prepare_render_plan();
  std::vector<float> out(2 * kBlock);
  std::uint64_t position = warm_up(mixer, out, 0);
  const auto set = [&](std::uint32_t i, std::uint32_t frame) {
    const std::uint64_t node = 1 + (i / kKinds.size()) % kNodes;
    const daw::mixer::PendingParamKind kind = kKinds[i % kKinds.size()];
    const float value =
        kind == daw::mixer::PendingParamKind::kMute ? 0.0f : -0.01f * static_cast<float>(i & 7);
    mixer.set_param(kind, node, value, frame);
  };
  for (auto _ : state) {
    state.PauseTiming();
    mixer.clear_pending_changes();
    for (std::uint32_t i = 0; i < Mixer::kPendingCapacity; ++i) set(i, kBlock + i);
    state.ResumeTiming();
    for (std::uint32_t i = 0; i < changes; ++i) {
      set(i, kBlock + static_cast<std::uint32_t>(Mixer::kPendingCapacity) + i);
    }
    mixer.process(position, kRate, out, Mixer::TransportPhase::kPlaying);
    position += kBlock;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * changes));
}
BENCHMARK(BM_FullStoreChanges)->Arg(0)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);

// The same work by hand, without smoothing or bookkeeping: sources into scratch, gain and pan
// into the folders, two sends, folders nested into the master, returns into the master.
void BM_MixBlock_handsum(benchmark::State& state) {
  constexpr std::size_t kSamples = 2 * kFrames;
  std::vector<std::vector<float>> sources(kTracks, std::vector<float>(kSamples));
  std::vector<std::array<float, 2>> gains(kTracks);
  const float volume = std::pow(10.0f, -3.0f / 20.0f);
  for (std::size_t t = 0; t < kTracks; ++t) {
    const float angle = (pan_of(t) + 1.0f) * 0.7853982f;
    gains[t] = {std::cos(angle) * volume, std::sin(angle) * volume};
  }
  std::array<std::vector<float>, 3> folders;
  std::array<std::vector<float>, 2> returns;
  for (auto& bus : folders) bus.assign(kSamples, 0.0f);
  for (auto& bus : returns) bus.assign(kSamples, 0.0f);
  std::vector<float> scratch(kSamples);
  std::vector<float> out(kSamples);
  for (auto _ : state) {
    for (auto& bus : folders) std::fill(bus.begin(), bus.end(), 0.0f);
    for (auto& bus : returns) std::fill(bus.begin(), bus.end(), 0.0f);
    std::fill(out.begin(), out.end(), 0.0f);
    for (std::size_t t = 0; t < kTracks; ++t) {
      std::fill(scratch.begin(), scratch.end(), 0.0f);
      for (auto& sample : scratch) sample += level_of(t);
      float* folder = folders[t % 3].data();
      const float left = gains[t][0];
      const float right = gains[t][1];
      for (std::size_t j = 0; j < kFrames; ++j) {
        folder[2 * j] += left * scratch[2 * j];
        folder[2 * j + 1] += right * scratch[2 * j + 1];
        returns[0][2 * j] += 0.5f * left * scratch[2 * j];
        returns[0][2 * j + 1] += 0.5f * right * scratch[2 * j + 1];
        returns[1][2 * j] += 0.25f * left * scratch[2 * j];
        returns[1][2 * j + 1] += 0.25f * right * scratch[2 * j + 1];
      }
    }
    for (std::size_t i = 0; i < kSamples; ++i) folders[1][i] += folders[0][i];
    for (std::size_t i = 0; i < kSamples; ++i) folders[2][i] += folders[1][i];
    for (std::size_t i = 0; i < kSamples; ++i) out[i] += folders[2][i] + returns[0][i] + returns[1][i];
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(sources.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTracks * kFrames));
}
BENCHMARK(BM_MixBlock_handsum)->Name("BM_MixBlock/handsum");

// The full queue's work by hand: every track's 64 volume changes (decibels to gain at each),
// the one-pole ramps of the strip's four gains and of each send's two, in one pass per track,
// into the same folders and returns. Ramps are serial per sample: this is what the changes
// cost at least, where the plain hand sum above is what a block without them costs.
void BM_PendingChanges_handramp(benchmark::State& state) {
  constexpr std::size_t kSamples = 2 * kFrames;
  constexpr std::size_t kPerTrack = Mixer::kPendingCapacity / kTracks;
  const float c = 1.0f - std::exp(-1.0f / (static_cast<float>(kRate) * 0.005f));
  const auto step = [c](float& value, float target) {
    const float distance = target - value;
    value = std::fabs(distance) < 1e-6f ? target : value + c * distance;
  };
  std::vector<std::array<float, 2>> pans(kTracks);
  std::vector<std::array<float, 4>> smoothed(kTracks);
  for (std::size_t t = 0; t < kTracks; ++t) {
    const float angle = (pan_of(t) + 1.0f) * 0.7853982f;
    pans[t] = {std::cos(angle), std::sin(angle)};
    const float volume = std::pow(10.0f, -3.0f / 20.0f);
    smoothed[t] = {pans[t][0] * volume, pans[t][1] * volume, pans[t][0], pans[t][1]};
  }
  std::array<std::vector<float>, 3> folders;
  std::array<std::vector<float>, 2> returns;
  for (auto& bus : folders) bus.assign(kSamples, 0.0f);
  for (auto& bus : returns) bus.assign(kSamples, 0.0f);
  std::vector<float> scratch(kSamples);
  std::vector<float> out(kSamples);
  for (auto _ : state) {
    for (auto& bus : folders) std::fill(bus.begin(), bus.end(), 0.0f);
    for (auto& bus : returns) std::fill(bus.begin(), bus.end(), 0.0f);
    std::fill(out.begin(), out.end(), 0.0f);
    for (std::size_t t = 0; t < kTracks; ++t) {
      std::fill(scratch.begin(), scratch.end(), 0.0f);
      for (auto& sample : scratch) sample += level_of(t);
      float* folder = folders[t % 3].data();
      auto& g = smoothed[t];
      std::array<float, 4> sends = {0.5f * g[0], 0.5f * g[1], 0.25f * g[0], 0.25f * g[1]};
      float volume = std::pow(10.0f, -3.0f / 20.0f);
      std::size_t next = 0;
      for (std::size_t j = 0; j < kFrames; ++j) {
        while (next < kPerTrack && 1 + (t + kTracks * next) * kFrames / Mixer::kPendingCapacity == j) {
          volume = std::pow(10.0f, ((t & 1) != 0 ? -3.0f : -3.01f) / 20.0f);
          ++next;
        }
        step(g[0], pans[t][0] * volume);
        step(g[1], pans[t][1] * volume);
        step(g[2], pans[t][0]);
        step(g[3], pans[t][1]);
        folder[2 * j] += g[0] * scratch[2 * j];
        folder[2 * j + 1] += g[1] * scratch[2 * j + 1];
      }
      for (std::size_t j = 0; j < kFrames; ++j) {
        step(sends[0], 0.5f * pans[t][0] * volume);
        step(sends[1], 0.5f * pans[t][1] * volume);
        step(sends[2], 0.25f * pans[t][0] * volume);
        step(sends[3], 0.25f * pans[t][1] * volume);
        returns[0][2 * j] += scratch[2 * j] * sends[0];
        returns[0][2 * j + 1] += scratch[2 * j + 1] * sends[1];
        returns[1][2 * j] += scratch[2 * j] * sends[2];
        returns[1][2 * j + 1] += scratch[2 * j + 1] * sends[3];
      }
    }
    for (std::size_t i = 0; i < kSamples; ++i) folders[1][i] += folders[0][i];
    for (std::size_t i = 0; i < kSamples; ++i) folders[2][i] += folders[1][i];
    for (std::size_t i = 0; i < kSamples; ++i) out[i] += folders[2][i] + returns[0][i] + returns[1][i];
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTracks * kFrames));
}
BENCHMARK(BM_PendingChanges_handramp)->Name("BM_PendingChanges/handramp");

}  // namespace
