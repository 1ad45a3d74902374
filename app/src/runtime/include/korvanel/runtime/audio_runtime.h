#pragma once

// The running audio engine: the output stream owner, the command road into the callback and
// the reclaim road back out, and the cells the callback shares with the rest of the system.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <utility>

#include <vector>

#include "daw/audio_device/audio_backend.h"
#include "daw/core/expected.h"
#include "daw/mixer/output_tables.h"
#include "korvanel/runtime/command_submitter.h"
#include "korvanel/runtime/output_stream_owner.h"
#include "korvanel/runtime/plugin_control.h"

namespace korvanel::runtime {

class AudioRuntime {
 public:
  // Builds the audio thread's state around `mixer` (its compile-side copy is built from the
  // same configuration by the caller) and opens the output on its owner thread.
  static daw::Expected<std::unique_ptr<AudioRuntime>, daw::AudioEngineError> start(
      std::unique_ptr<daw::audio_device::AudioBackend> backend,
      std::optional<std::string> device_id, daw::audio_device::AudioStreamFormat requested,
      daw::mixer::Mixer mixer, daw::mixer::RenderPlanCompiler compiler);

  // Stops the stream (the audio thread's state goes with it), then drains what is left.
  ~AudioRuntime();

  std::optional<daw::AudioEngineError> submit_audio_command(AudioCommand command) {
    return submitter_.submit(std::move(command));
  }
  // Releases what the callback handed back, here, on the calling thread. Returns the count.
  std::size_t drain_reclaimed();
  // Everything the callback handed back so far, for the caller to route (main thread or
  // here); empty while another thread drains.
  std::vector<ReclaimItem> drain_reclaim_ring();

  // While the stream lives the new output tables travel as a command and the routing is
  // stored only when the ring took it; with the stream gone they are only stored.
  std::optional<daw::AudioEngineError> install_device_routing(
      std::vector<daw::mixer::DeviceRoutingEntry> routing, daw::mixer::LogicalPortTable ports);
  void store_routing_entries(std::vector<daw::mixer::DeviceRoutingEntry> routing,
                             daw::mixer::LogicalPortTable ports);
  std::vector<daw::mixer::DeviceRoutingEntry> compiled_device_routing() const;
  daw::mixer::LogicalPortTable port_table() const;
  // The format the output opened with.
  daw::audio_device::AudioStreamFormat stream_format() const noexcept {
    return owner_ ? owner_->format() : daw::audio_device::AudioStreamFormat{48000, 512, 2};
  }
  // The plug-in control worker's ends of the callback's rings, once.
  std::optional<ControlWorkerEnds> take_plugin_control() {
    return std::exchange(control_, std::nullopt);
  }

  TransportRecord& transport() noexcept { return *transport_; }
  // The same record, for a reader that may outlive the runtime (the engine clock).
  const std::shared_ptr<TransportRecord>& shared_transport() const noexcept { return transport_; }
  const OutputTimingCell& output_timing() const noexcept { return *timing_; }
  std::uint32_t sample_rate() const noexcept { return sample_rate_->load(); }
  bool stream_alive() const noexcept { return owner_ && owner_->is_alive(); }
  const OutputStreamOwner& output() const noexcept { return *owner_; }
  CommandSubmitter& submitter() noexcept { return submitter_; }

 private:
  AudioRuntime(CommandRing::Producer commands, ReclaimRing::Consumer reclaimed,
               daw::mixer::RenderPlanCompiler compiler);

  std::shared_ptr<TransportRecord> transport_ = std::make_shared<TransportRecord>();
  std::shared_ptr<OutputTimingCell> timing_ = std::make_shared<OutputTimingCell>();
  std::shared_ptr<std::atomic<std::uint32_t>> sample_rate_ =
      std::make_shared<std::atomic<std::uint32_t>>(0);
  CommandSubmitter submitter_;
  ReclaimRing::Consumer reclaimed_;
  std::optional<OutputStreamOwner> owner_;
  std::optional<ControlWorkerEnds> control_;
  mutable daw::PoisonMutex<std::vector<daw::mixer::DeviceRoutingEntry>> routing_{
      "device_routing"};
  mutable daw::PoisonMutex<daw::mixer::LogicalPortTable> ports_{"port_table"};
  std::mutex reclaim_mutex_;
};

}  // namespace korvanel::runtime
