#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/thread_role.h"
#include "daw/mixer/mixer.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/audio_thread.h"

namespace korvanel::runtime::testing {

// Adds a constant to every sample; records the thread it was destroyed on.
class ConstantSource final : public daw::MixerSource {
 public:
  struct Probe {
    std::thread::id destroyed_on;
    bool destroyed = false;
  };
  explicit ConstantSource(float level = 1.0f) : probe_(std::make_shared<Probe>()), level_(level) {}
  ~ConstantSource() override {
    probe_->destroyed = true;
    probe_->destroyed_on = std::this_thread::get_id();
  }
  void render_at(std::uint64_t, std::uint32_t, std::span<float> out) override {
    for (float& sample : out) sample += level_;
  }
  std::string_view name() const override { return "constant"; }
  std::shared_ptr<Probe> probe() const { return probe_; }

 private:
  std::shared_ptr<Probe> probe_;
  float level_;
};

// A mixer whose master goes to device channels 0 and 1.
inline daw::mixer::Mixer routed_mixer(std::size_t capacity = 16) {
  daw::mixer::Mixer mixer =
      daw::mixer::Mixer::with_capacity(capacity, daw::audio_graph::track_input_node_id);
  const std::vector<daw::mixer::DeviceRoutingEntry> routing{
      {std::string("main"), daw::mixer::DeviceRoutingEntry::Master{}}};
  const daw::mixer::LogicalPortTable ports{
      {"main", daw::audio_engine::OutputMapping::stereo(0, 1)}};
  mixer.replace_from_config(routing, ports, daw::mixer::resolve_output_mapping);
  return mixer;
}

// A runtime on the fake device's "Speakers" output at 48 kHz and `period` frames, its master
// on channels 0 and 1.
inline daw::Expected<std::unique_ptr<AudioRuntime>, daw::AudioEngineError> start_on_speakers(
    std::unique_ptr<daw::audio_device::AudioBackend> backend, std::uint32_t period) {
  const std::vector<daw::mixer::DeviceRoutingEntry> routing{
      {std::string("main"), daw::mixer::DeviceRoutingEntry::Master{}}};
  const daw::mixer::LogicalPortTable ports{
      {"main", daw::audio_engine::OutputMapping::stereo(0, 1)}};
  return AudioRuntime::start(std::move(backend), std::nullopt, "name:v1:out:Speakers", {},
                             {48000, period, 2}, routing, ports);
}

// A clip's registration as the clip jobs send it: a constant source on `node`, joined to the
// track key `key`, -6 dB, panned right, muted, one send to return 1, out through folder 2.
inline cmd::RegisterClipNode clip_registration(NodeId node, const char* key) {
  cmd::RegisterClipNode c;
  c.node = node;
  c.source = std::make_unique<ConstantSource>();
  c.parts = daw::mixer::NodeParts::complete();
  c.key = daw::mixer::make_shared_text(key);
  c.link_parts = daw::mixer::NodeParts::complete();
  c.meter = std::make_shared<daw::mixer::MeterCell>();
  c.strip = {-6.0f, 0.5f, true, false, 1, 2};
  c.sends = daw::mixer::SendList{{0.5f, 1.0f, 1, true}};
  return c;
}

// The audio thread's state with the other ends of its rings.
struct Rig {
  std::shared_ptr<TransportRecord> transport = std::make_shared<TransportRecord>();
  CommandRing::Producer commands;
  ReclaimRing::Consumer reclaimed;
  std::unique_ptr<AudioThreadState> state;

  explicit Rig(daw::mixer::Mixer mixer = routed_mixer()) {
    auto [command_tx, command_rx] = CommandRing::create(kCommandRingSlots);
    auto [reclaim_tx, reclaim_rx] = ReclaimRing::create(kReclaimRingSlots);
    commands = std::move(command_tx);
    reclaimed = std::move(reclaim_rx);
    mixer.prepare_render_plan();
    state = std::make_unique<AudioThreadState>(std::move(mixer), std::move(command_rx),
                                               std::move(reclaim_tx), transport);
  }

  void send(AudioCommand command) {
    AudioThreadCommand record;
    record.command = std::move(command);
    send(std::move(record));
  }
  void send(AudioThreadCommand record) {
    if (commands.push(std::move(record))) throw std::runtime_error("command ring full");
  }
  std::vector<float> process(std::size_t frames, std::uint16_t channels = 2) {
    std::vector<float> buffer(frames * channels, 7.0f);
    // In the audio role, as on the device thread: a command freed with contents stops here.
    const daw::AudioThreadScope audio_role;
    audio_thread_process(*state, 48000, frames, buffer);
    return buffer;
  }
  // Tags of everything handed back so far, in ring order.
  std::vector<std::size_t> drain_tags() {
    std::vector<std::size_t> tags;
    while (auto item = reclaimed.pop()) tags.push_back(item->tag());
    return tags;
  }
};

}  // namespace korvanel::runtime::testing
