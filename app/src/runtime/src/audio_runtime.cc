#include "korvanel/runtime/audio_runtime.h"

namespace korvanel::runtime {

AudioRuntime::AudioRuntime(CommandRing::Producer commands, ReclaimRing::Consumer reclaimed,
                           daw::mixer::RenderPlanCompiler compiler)
    : submitter_(std::move(compiler), std::move(commands)), reclaimed_(std::move(reclaimed)) {}

daw::Expected<std::unique_ptr<AudioRuntime>, daw::AudioEngineError> AudioRuntime::start(
    std::unique_ptr<daw::audio_device::AudioBackend> backend, std::optional<std::string> device_id,
    daw::audio_device::AudioStreamFormat requested, daw::mixer::Mixer mixer,
    daw::mixer::RenderPlanCompiler compiler) {
  auto [command_tx, command_rx] = CommandRing::create(kCommandRingSlots);
  auto [reclaim_tx, reclaim_rx] = ReclaimRing::create(kReclaimRingSlots);
  std::unique_ptr<AudioRuntime> runtime(
      new AudioRuntime(std::move(command_tx), std::move(reclaim_rx), std::move(compiler)));
  runtime->transport_->sample_rate.store(requested.sample_rate, std::memory_order_release);
  auto state = std::make_unique<AudioThreadState>(std::move(mixer), std::move(command_rx),
                                                  std::move(reclaim_tx), runtime->transport_);
  // Touch every buffer the callback will use, so its first periods do not fault pages in.
  std::fill(state->scratch.begin(), state->scratch.end(), 0.0f);
  auto entry = std::make_unique<AudioRenderEntry>(std::move(state), runtime->timing_,
                                                  runtime->sample_rate_);
  auto owner = spawn_output_stream_owner(std::move(backend), std::move(device_id), requested,
                                         std::move(entry));
  if (!owner) return daw::Unexpected(std::move(owner).error());
  // Until the rate is known the callback plays silence.
  runtime->sample_rate_->store(owner->format().sample_rate, std::memory_order_release);
  runtime->transport_->sample_rate.store(owner->format().sample_rate, std::memory_order_release);
  runtime->owner_.emplace(std::move(owner).value());
  return runtime;
}

AudioRuntime::~AudioRuntime() {
  if (owner_) owner_->stop();
  drain_reclaimed();
}

std::size_t AudioRuntime::drain_reclaimed() {
  std::size_t count = 0;
  while (auto item = reclaimed_.pop()) {
    if (auto* state = std::get_if<std::unique_ptr<MixerState>>(&item->payload)) {
      if (*state && !(*state)->terminated) {
        (*state)->terminated = true;
        (*state)->mixer.teardown_effects();
      }
    } else if (auto* detached = std::get_if<daw::mixer::DetachedNode>(&item->payload)) {
      detached->teardown();
    } else if (auto* source = std::get_if<SourcePtr>(&item->payload)) {
      if (*source) (*source)->teardown();
    }
    ++count;
  }
  return count;
}

}  // namespace korvanel::runtime
