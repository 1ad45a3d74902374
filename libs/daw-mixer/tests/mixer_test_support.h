#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/engine/plugin_effect_chain.h"
#include "daw/mixer/mixer.h"
#include "test_plugins.h"

namespace daw::mixer::testing {

// A source that adds a constant, with the latency and transport behaviour a test asks for. It
// records the thread that destroys it.
class TestSource final : public MixerSource {
 public:
  struct Probe {
    std::thread::id destroyed_on;
    bool destroyed = false;
    bool torn_down = false;
  };

  explicit TestSource(std::uint32_t latency = 0, bool follows_transport = false,
                      float level = 1.0f)
      : probe_(std::make_shared<Probe>()),
        latency_(latency),
        follows_transport_(follows_transport),
        level_(level) {}
  ~TestSource() override {
    probe_->destroyed = true;
    probe_->destroyed_on = std::this_thread::get_id();
  }

  void render_at(std::uint64_t, std::uint32_t, std::span<float> out) override {
    for (auto& sample : out) sample += level_;
  }
  std::string_view name() const override { return "test source"; }
  void teardown() override { probe_->torn_down = true; }
  std::uint32_t latency_frames() const override { return latency_; }
  bool follows_transport() const override { return follows_transport_; }

  std::shared_ptr<Probe> probe() const { return probe_; }

 private:
  std::shared_ptr<Probe> probe_;
  std::uint32_t latency_;
  bool follows_transport_;
  float level_;
};

inline SourcePtr source(std::uint32_t latency = 0, bool follows_transport = false) {
  return std::make_unique<TestSource>(latency, follows_transport);
}

// The engine's hasher: the one every real mixer is built with.
inline Mixer engine_mixer(std::size_t capacity = 8) {
  return Mixer::with_capacity(capacity, audio_graph::track_input_node_id);
}

inline std::uint64_t track_node(std::string_view track_id) {
  return audio_graph::track_input_node_id(track_id);
}

// Appends a fake effect reporting `latency` frames to the processor of `node`.
inline void add_latency_effect(Mixer& mixer, std::uint64_t node, std::uint32_t latency) {
  auto* processor = mixer.effect_processor_mut(node);
  ASSERT_NE(processor, nullptr);
  processor->append(engine::EffectSlotParts::make(
      std::make_unique<korvanel::testing::GainEffect>(1.0f, latency)));
}

}  // namespace daw::mixer::testing

namespace daw::mixer::testing {

// A source that adds an impulse of `height` at absolute sample position `at` (both channels),
// reporting `latency` frames; counts its render calls.
class ImpulseSource final : public MixerSource {
 public:
  ImpulseSource(std::uint64_t at, float height = 1.0f, std::uint32_t latency = 0)
      : at_(at), height_(height), latency_(latency), calls_(std::make_shared<int>(0)) {}

  void render_at(std::uint64_t start, std::uint32_t, std::span<float> out) override {
    ++*calls_;
    const std::uint64_t frames = out.size() / 2;
    if (at_ >= start && at_ < start + frames) {
      out[2 * (at_ - start)] += height_;
      out[2 * (at_ - start) + 1] += height_;
    }
  }
  std::string_view name() const override { return "impulse"; }
  std::uint32_t latency_frames() const override { return latency_; }
  std::shared_ptr<int> calls() const { return calls_; }

 private:
  std::uint64_t at_;
  float height_;
  std::uint32_t latency_;
  std::shared_ptr<int> calls_;
};

// Renders `frames` frames from `start` in blocks of `block` frames, offline.
inline std::vector<float> render_offline_blocks(Mixer& mixer, std::uint64_t start,
                                                std::size_t frames, std::size_t block) {
  std::vector<float> out(frames * 2);
  for (std::size_t done = 0; done < frames; done += block) {
    const std::size_t n = std::min(block, frames - done);
    mixer.render_offline(start + done, 48000, std::span<float>(out).subspan(2 * done, 2 * n));
  }
  return out;
}

// The first frame at which the left channel is not zero, or -1.
inline long first_sound(const std::vector<float>& samples) {
  for (std::size_t i = 0; i < samples.size(); i += 2) {
    if (samples[i] != 0.0f) return static_cast<long>(i / 2);
  }
  return -1;
}

}  // namespace daw::mixer::testing
