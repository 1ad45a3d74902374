#pragma once

// A busy scene for whole-block comparisons: sine sources with their own phase, three biquad
// effects per node, post- and pre-fader sends, folder buses, an optional latency and
// sample-accurate automation, rendered through a stop and a jump.

#include <cmath>
#include <vector>

#include "mixer_test_support.h"

namespace daw::mixer::testing {

// A sine per node whose phase is the source's own state, so that a render on the wrong node
// or twice in a block shows.
class SineSource final : public MixerSource {
 public:
  SineSource(float hz, bool follows_transport) : hz_(hz), follows_(follows_transport) {}
  void render_at(std::uint64_t, std::uint32_t rate, std::span<float> out) override {
    for (std::size_t j = 0; j + 1 < out.size(); j += 2) {
      const float value = 0.3f * std::sin(phase_);
      out[j] += value;
      out[j + 1] += 0.7f * value;
      phase_ += 6.2831853f * hz_ / static_cast<float>(rate);
      if (phase_ > 6.2831853f) phase_ -= 6.2831853f;
    }
  }
  std::string_view name() const override { return "sine"; }
  bool follows_transport() const override { return follows_; }

 private:
  float hz_;
  bool follows_;
  float phase_ = 0.0f;
};

struct Case {
  const char* name;
  std::size_t tracks;
  std::size_t frames;
  bool folders;      // half the tracks into a folder bus routed to another
  bool latency;      // one node's chain reports latency: compensation on every node
  bool automation;   // volume and pan changes inside the block
  std::size_t helpers;
};

inline Mixer scene(const Case& c) {
  Mixer mixer = engine_mixer(c.tracks + 4);
  for (std::size_t t = 0; t < c.tracks; ++t) {
    const std::uint64_t node = 1 + t;
    auto chain = std::make_unique<engine::PluginEffectChain>(Mixer::kEffectBlockFrames);
    for (std::size_t e = 0; e < 3; ++e) {
      chain->append(std::make_unique<korvanel::testing::BiquadGainEffect>(
          300.0 * static_cast<double>(e + 1) + static_cast<double>(t), 48000.0,
          e % 2 == 0 ? 0.9f : 1.1f));
    }
    if (c.latency && t == 3) {
      chain->append(std::make_unique<korvanel::testing::GainEffect>(1.0f, 37));
    }
    NodeParts parts = NodeParts::complete();
    parts.effects = std::move(chain);
    (void)mixer.insert_source(
        node, std::make_unique<SineSource>(110.0f + 17.0f * static_cast<float>(t), t % 2 == 0),
        std::move(parts));
    mixer.set_volume_db_now(node, -3.0f - static_cast<float>(t % 4));
    mixer.set_pan_now(node, -0.7f + 0.1f * static_cast<float>(t % 15));
    (void)mixer.set_track_sends(node, SendList{{0.3f, 1.0f, 0, true}, {0.2f, 1.0f, 1, false}});
    if (c.folders && t % 2 == 1) mixer.set_node_output(node, 1, static_cast<std::uint8_t>(t % 3));
  }
  if (c.folders) {
    mixer.set_bus_route(0, true, 1);
    mixer.set_bus_route(2, true, 1);
  }
  mixer.prepare_render_plan();
  return mixer;
}

// Renders 120 blocks of the scene; `prepare` sees the mixer before the first one.
template <typename Prepare>
std::vector<float> render_scene(const Case& c, Prepare&& prepare) {
  Mixer mixer = scene(c);
  prepare(mixer);
  std::vector<float> all;
  std::vector<float> block(2 * c.frames);
  std::uint64_t position = 0;
  for (int b = 0; b < 120; ++b) {
    if (c.automation && b % 3 == 0) {
      for (std::size_t t = 0; t < c.tracks; ++t) {
        mixer.set_volume_db(1 + t, -1.0f - static_cast<float>((b + t) % 9),
                            static_cast<std::uint32_t>(1 + (t * 7) % c.frames));
        mixer.set_pan(1 + t, 0.05f * static_cast<float>(b % 11),
                      static_cast<std::uint32_t>(c.frames / 2));
      }
    }
    // A stop, a silent stretch and a restart after a jump, as the transport makes them.
    auto phase = Mixer::TransportPhase::kPlaying;
    if (b == 60) phase = Mixer::TransportPhase::kStopping;
    if (b > 60 && b < 70) phase = Mixer::TransportPhase::kStopped;
    if (b == 70) position += 10000;
    mixer.process(position, 48000, block, phase);
    all.insert(all.end(), block.begin(), block.end());
    if (phase == Mixer::TransportPhase::kPlaying) position += c.frames;
  }
  mixer.teardown_effects();
  return all;
}

}  // namespace daw::mixer::testing
