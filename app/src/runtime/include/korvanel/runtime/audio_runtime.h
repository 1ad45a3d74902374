#pragma once

// The running audio engine: the output stream owner, the command road into the callback and
// the reclaim road back out, and the cells the callback shares with the rest of the system.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daw/audio_device/audio_backend.h"
#include "daw/core/expected.h"
#include "daw/mixer/output_tables.h"
#include "korvanel/routing/logical_output_source.h"
#include "korvanel/runtime/command_submitter.h"
#include "korvanel/runtime/output_stream_owner.h"
#include "korvanel/runtime/plugin_control_worker.h"
#include "korvanel/runtime/plugin_retire_queue.h"

namespace korvanel::runtime {

struct StoppedAudioState;

// What an engine configuration starts a runtime with: the output device it asked for (kept
// for later comparisons) and the one to open (none: the system default), the format it asked
// for and the one to open (a wider channel count when its ports need one), and the output
// taps to build at once.
struct RuntimeStartRequest {
  std::optional<std::string> requested_output_device;
  std::optional<std::string> output_device;
  daw::audio_device::AudioStreamFormat requested_format;
  daw::audio_device::AudioStreamFormat open_format;
  routing::LogicalOutputRoutes logical_routes;
  routing::CompiledOutputRoutes output_routes;
};

class AudioRuntime {
 public:
  using StreamFormat = daw::audio_device::AudioStreamFormat;
  using DeviceRouting = std::vector<daw::mixer::DeviceRoutingEntry>;

  // Builds the mixer, its metronome and the compile-side copy from the routing, then opens
  // the output on its owner thread. With an output device named, the first output tables
  // follow `routing` at once; without one they start empty and the routing follows as a
  // command once the stream runs. Every failure releases what was built.
  static daw::Expected<std::unique_ptr<AudioRuntime>, daw::AudioEngineError> start(
      std::unique_ptr<daw::audio_device::AudioBackend> backend,
      std::optional<std::string> input_device_id, std::optional<std::string> output_device_id,
      StreamFormat input_format, StreamFormat output_format, DeviceRouting routing,
      daw::mixer::LogicalPortTable ports);
  // The same on the platform's back end, with no routing yet.
  static daw::Expected<std::unique_ptr<AudioRuntime>, daw::AudioEngineError> start_with_defaults(
      std::optional<std::string> input_device_id, std::optional<std::string> output_device_id,
      StreamFormat input_format, StreamFormat output_format);
  // Builds the audio thread's state around a ready `mixer` (its compile-side copy is built
  // from the same configuration by the caller) and opens the output on its owner thread.
  static daw::Expected<std::unique_ptr<AudioRuntime>, daw::AudioEngineError> start(
      std::unique_ptr<daw::audio_device::AudioBackend> backend,
      std::optional<std::string> device_id, StreamFormat requested, daw::mixer::Mixer mixer,
      daw::mixer::RenderPlanCompiler compiler);

  // The engine configuration's start: the routing start above with the request's taps, and
  // the request remembered.
  static daw::Expected<std::unique_ptr<AudioRuntime>, daw::AudioEngineError> start(
      std::unique_ptr<daw::audio_device::AudioBackend> backend, RuntimeStartRequest request);

  // Shuts the plug-in control worker down while the callback still serves its rings (a lent
  // instance goes back to its slot) and stops the stream. With a retire queue in the cell the
  // stopped callback's mixer, with every plug-in it holds, goes to the queue as a replaced
  // mixer does, after what the callback had handed back; without one all of it is released
  // here.
  ~AudioRuntime();
  // Shuts the plug-in control worker down and stops the stream ahead of the drop, which then
  // does the rest. The stopped callback's mixer stays for reading, with every command the
  // ring still held applied to it in order: each was accepted before the stop.
  void stop();
  // After stop(): what the stopped mixer's replacement carries over (every track's and bus's
  // strip, the ring's last commands included), so that an engine restart leaves each level
  // where it was. Nothing before stop().
  daw::mixer::CarriedStrips stopped_strips();
  // The cell the drop looks in for the retire queue.
  void hand_plugins_to(std::shared_ptr<RetireQueueCell> cell) {
    if (control_) control_->hand_plugins_to(cell);
    retire_cell_ = std::move(cell);
  }
  AudioRuntime(const AudioRuntime&) = delete;
  AudioRuntime& operator=(const AudioRuntime&) = delete;

  std::optional<daw::AudioEngineError> submit_audio_command(AudioCommand command,
                                                            bool defer_plan = false) {
    return submitter_.submit(std::move(command), defer_plan);
  }
  // Releases what the callback handed back, here, on the calling thread. Returns the count.
  std::size_t drain_reclaimed();
  // Everything the callback handed back so far, for the caller to route (main thread or
  // here); empty while another thread drains.
  std::vector<ReclaimItem> drain_reclaim_ring();

  // While the stream lives the new output tables travel as a command and the routing is
  // stored only when the ring took it; with the stream gone they are only stored.
  std::optional<daw::AudioEngineError> install_device_routing(
      DeviceRouting routing, daw::mixer::LogicalPortTable ports);
  // Replaces both; a poisoned lock keeps its old value.
  void store_routing_entries(DeviceRouting routing, daw::mixer::LogicalPortTable ports);
  // While the stream runs: the output taps built from the routes go to the callback as one
  // command, and the routes become the runtime's current ones. Nothing with the stream gone.
  std::optional<daw::AudioEngineError> install_tap_layout(
      const routing::LogicalOutputRoutes& logical_routes,
      const routing::CompiledOutputRoutes& output_routes);

  // Readers, each a copy under the field's own lock. A poisoned format reads as the
  // default (48000 Hz, 512 frames, 2 channels), a poisoned id as none, a poisoned routing
  // or table as empty.
  DeviceRouting compiled_device_routing() const;
  daw::mixer::LogicalPortTable port_table() const;
  // The format the output opened with.
  StreamFormat stream_format() const;
  // Frames by which the mixer's delay compensation holds back everything it plays: the
  // largest plug-in delay of any path in the plan compiled from the graph as submitted so
  // far. 0 when the compile side's lock is poisoned.
  std::uint32_t mix_delay_frames();
  // What the engine configuration asked for (the default format, and no device, for a
  // runtime started otherwise); the routes its output taps were built from (none when
  // poisoned) and their compiled ports.
  StreamFormat requested_stream_format() const;
  std::optional<std::string> requested_output_device() const;
  std::optional<routing::LogicalOutputRoutes> logical_output_routes() const;
  routing::CompiledOutputRoutes output_route_table() const;
  // The input side as start was given it; nothing here opens an input.
  StreamFormat input_stream_format() const;
  std::optional<std::string> input_device_id() const;
  // How the owner named the opened output device.
  const std::string& output_device_text() const noexcept { return owner_->device_id(); }
  std::uint64_t last_midi_epoch() const noexcept { return submitter_.last_midi_epoch(); }

  // The plug-in control worker's client, started with the stream; state requests go here.
  ControlClient& plugin_control() noexcept { return *control_; }

  TransportRecord& transport() noexcept { return *transport_; }
  // The same record, for a reader that may outlive the runtime (the engine clock).
  const std::shared_ptr<TransportRecord>& shared_transport() const noexcept { return transport_; }
  const OutputTimingCell& output_timing() const noexcept { return *timing_; }
  std::shared_ptr<const OutputTimingCell> shared_output_timing() const noexcept { return timing_; }
  std::uint32_t sample_rate() const noexcept { return sample_rate_->load(); }
  bool stream_alive() const noexcept { return owner_ && owner_->is_alive(); }
  const OutputStreamOwner& output() const noexcept { return *owner_; }
  CommandSubmitter& submitter() noexcept { return submitter_; }

 private:
  AudioRuntime(CommandRing::Producer commands, ReclaimRing::Consumer reclaimed,
               daw::mixer::RenderPlanCompiler compiler);
  // Once the stream has stopped: the commands left in the ring, applied to the stopped state.
  void apply_stranded_commands();
  // Under both locks: moves what the stopped `state` (and the reclaim ring) hold back.
  void take_handed_back(AudioThreadState* state);

  std::shared_ptr<TransportRecord> transport_ = std::make_shared<TransportRecord>();
  std::shared_ptr<OutputTimingCell> timing_ = std::make_shared<OutputTimingCell>();
  std::shared_ptr<std::atomic<std::uint32_t>> sample_rate_ =
      std::make_shared<std::atomic<std::uint32_t>>(0);
  CommandSubmitter submitter_;
  ReclaimRing::Consumer reclaimed_;
  std::optional<OutputStreamOwner> owner_;
  std::unique_ptr<ControlClient> control_;
  mutable daw::PoisonMutex<StreamFormat> output_format_{"output format"};
  mutable daw::PoisonMutex<StreamFormat> input_format_{"input format"};
  mutable daw::PoisonMutex<std::optional<std::string>> input_device_id_{"input device id"};
  mutable daw::PoisonMutex<DeviceRouting> routing_{"device_routing"};
  mutable daw::PoisonMutex<daw::mixer::LogicalPortTable> ports_{"port_table"};
  struct TapLayout {
    routing::LogicalOutputRoutes logical_routes;
    routing::CompiledOutputRoutes output_routes;
  };
  mutable daw::PoisonMutex<TapLayout> taps_{"output taps"};
  mutable daw::PoisonMutex<StreamFormat> requested_format_{"requested format",
                                                           StreamFormat{48000, 512, 2}};
  mutable daw::PoisonMutex<std::optional<std::string>> requested_output_device_{
      "requested output device"};
  std::mutex reclaim_mutex_;
  // What the stopped state handed back, the stranded commands' leftovers included, for the
  // drop to route; under reclaim_mutex_.
  std::vector<ReclaimItem> handed_back_;
  std::shared_ptr<StoppedAudioState> stopped_;
  std::shared_ptr<RetireQueueCell> retire_cell_;
};

}  // namespace korvanel::runtime
