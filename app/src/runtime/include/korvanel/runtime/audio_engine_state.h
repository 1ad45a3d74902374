#pragma once

// The managed state through which page commands, the engine configuration and the engine
// thread reach the audio engine: the running runtime behind its own lock, the source
// registry, the engine epoch (advanced by every successful start and runtime restart), the
// project generation (raised by a project load's reset and an engine configuration, under
// the operation lock held exclusively) and the operation lock that keeps clip jobs and
// teardowns apart.
// A copy shares every member. It is the commands' provider of the engine's sample rate.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "daw/audio_device/audio_backend.h"
#include "daw/core/expected.h"
#include "daw/core/poison_mutex.h"
#include "daw/mixer/meter_registry.h"
#include "korvanel/platform/engine_sample_rate.h"
#include "korvanel/project/mixer_input.h"
#include "korvanel/runtime/engine_fwd.h"
#include "korvanel/runtime/engine_mixer_state.h"
#include "korvanel/runtime/resolved_mixer_input.h"
#include "korvanel/runtime/owner_gates.h"
#include "korvanel/routing/device_routing.h"
#include "korvanel/routing/logical_output_source.h"
#include "korvanel/runtime/source_registry.h"

namespace korvanel::runtime {

// The running audio runtime behind the lock named "engine state"; empty while none runs.
using AudioRuntimeSlot = daw::PoisonMutex<std::unique_ptr<AudioRuntime>>;

// Opens the platform's audio back end (the real device layer, or a fake in tests).
using AudioBackendFactory = std::function<
    daw::Expected<std::unique_ptr<daw::audio_device::AudioBackend>, daw::AudioEngineError>()>;

// 48000 Hz, 512 frames, 2 channels.
daw::audio_device::AudioStreamFormat default_stream_format();

class AudioEngineState final : public platform::EngineSampleRate {
 public:
  // The state with no engine running; `gates` is the plug-in registry's keyed gate map (a map
  // of the state's own when none is given).
  explicit AudioEngineState(AudioBackendFactory backend_factory,
                            std::shared_ptr<OwnerGateMap> gates = nullptr);

  // Starts the runtime on the default output device at the default format, reseeds its mixer
  // (on the carried strips waiting) and stores it. "audio engine start failed: …" or the
  // reseed's text on failure; a failed start changes nothing.
  daw::Status start();

  // Queues one command on the running runtime (consumed in every case).
  daw::Status send_audio_command(AudioCommand command);
  // The same for a caller that already holds the "engine state" lock and found `runtime` in
  // the slot.
  daw::Status send_audio_command_locked(AudioRuntime& runtime, AudioCommand command);
  // Sees each command on its way to a running runtime, before the ring takes it, under the
  // "engine state" lock: how tests list what a command body submitted. Empty: none.
  using SubmissionObserver = std::function<void(const AudioCommand&)>;
  void observe_submissions(SubmissionObserver observer);
  // Installs a device routing on the running runtime (the engine configuration's apply);
  // "audio engine not started" without one.
  daw::Status install_device_routing(std::vector<daw::mixer::DeviceRoutingEntry> routing,
                                     daw::mixer::LogicalPortTable ports);
  // Installs the engine configuration's output taps on the running runtime under the "engine
  // state" lock, then keeps them as the routing later reseeds build from. "engine state
  // poisoned", "audio engine not started" or the engine's error text.
  daw::Status install_tap_layout(const routing::LogicalOutputRoutes& logical_routes,
                                 const routing::CompiledOutputRoutes& output_routes);
  // A fresh back end from the state's factory: for device snapshots and runtime restarts.
  daw::Expected<std::unique_ptr<daw::audio_device::AudioBackend>, daw::AudioEngineError>
  open_backend() const;
  // Where the running transport stands; 0 when no engine runs.
  std::uint64_t transport_position_samples();
  // The running stream's rate; 48000 when no engine runs (or its lock is poisoned).
  std::uint32_t current_sample_rate() const override;
  // Sends the master's, the return buses' and the folder buses' meter cells (33 commands),
  // stopping at the first failure.
  daw::Status install_bus_meter_cells(daw::mixer::MeterRegistry& meters);
  // Builds a complete mixer state for `runtime` (the known tracks, sorted, and the carried
  // strips waiting, which it takes once the ring took the state) and queues it.
  daw::Status reseed_audio_project_runtime(AudioRuntime& runtime,
                                           daw::mixer::MeterRegistry* meters = nullptr);
  // The strips an engine restart took from the runtime it stopped wait here, behind their own
  // lock, until a runtime's reseed takes them (a restart that starts, or start()), so that a
  // start that fails in between loses none. A project load's reset drops them: they belong to
  // the project before.
  void keep_carried_strips(daw::mixer::CarriedStrips carried);
  void drop_carried_strips();
  bool carried_strips_waiting();

  // The main thread's retire queue: every runtime this state starts (and the engine
  // configuration's restarts) hands its plug-ins to it when dropped. Until one is set a
  // dropped runtime releases them where it is dropped.
  void set_plugin_retire_queue(std::shared_ptr<PluginRetireQueue> queue);
  const std::shared_ptr<RetireQueueCell>& plugin_retire_queue_cell() const noexcept {
    return members_->retire_queue;
  }

  // A runtime restart that succeeded: the page sees the new epoch.
  void note_runtime_restarted() noexcept { members_->engine_epoch.fetch_add(1); }
  std::uint64_t engine_epoch() const noexcept { return members_->engine_epoch.load(); }
  bool running();

  AudioRuntimeSlot& runtime_slot() noexcept {
    return members_->runtime;
  }
  SourceRegistry& source_registry() noexcept { return members_->source_registry; }
  std::shared_mutex& operation_lock() noexcept { return members_->operation_lock; }
  // Exclusive holders of the operation lock count themselves here while they wait, so that
  // a shared try does not slip in ahead of them (the lock itself does not say).
  std::atomic<std::uint32_t>& exclusive_operation_requests() noexcept {
    return members_->exclusive_requests;
  }
  const std::shared_ptr<OwnerGateMap>& owner_gates() const noexcept { return members_->gates; }
  const std::shared_ptr<std::atomic<std::uint64_t>>& project_generation() const noexcept {
    return members_->project_generation;
  }
  // The engine configuration's published parts, each behind its own lock named by its
  // poison text; the configuration replaces them one after another, never two at once.
  daw::PoisonMutex<routing::CompiledDeviceRouting>& compiled_device_routing() noexcept {
    return members_->compiled_routing;
  }
  // Shared with the engine thread, which copies it at recording start.
  const std::shared_ptr<daw::PoisonMutex<routing::InputPortTable>>& input_port_table()
      const noexcept {
    return members_->input_port_table;
  }
  daw::PoisonMutex<std::vector<routing::PortRouteStatus>>& routing_diagnostics() noexcept {
    return members_->routing_diagnostics;
  }
  // The input last applied to each track (set_track_input's repeat test); an applied engine
  // configuration clears it.
  daw::PoisonMutex<std::map<std::string, ResolvedMixerInput>>& last_input_per_track() noexcept {
    return members_->last_input_per_track;
  }
  daw::PoisonMutex<std::unordered_map<std::string, routing::ResolvedInputPort>>&
  input_cache() noexcept {
    return members_->input_cache;
  }

  // The device routing the next reseed builds the mixer's output tables from.
  void set_output_routing(OutputRouting routing);
  OutputRouting output_routing();

 private:
  struct Members;

 public:
  // While one lives, clip registrations go without the render plan each would build (each
  // still does all it does, and a refused one fails as before); the last hold to go sends
  // the one plan they owe. For registrations that arrive together, so a batch of n clips
  // builds one plan instead of n.
  class RegistrationPlanHold {
   public:
    explicit RegistrationPlanHold(std::shared_ptr<Members> members);
    ~RegistrationPlanHold();
    RegistrationPlanHold(const RegistrationPlanHold&) = delete;
    RegistrationPlanHold& operator=(const RegistrationPlanHold&) = delete;

   private:
    std::shared_ptr<Members> members_;
  };
  [[nodiscard]] RegistrationPlanHold hold_registration_plans();
  // Sends the plan held registrations still owe (their last hold found the ring full); ok
  // when none is owed or no engine runs.
  daw::Status flush_registration_plan();

 private:
  static daw::Status flush_owed_plan(Members& members);
  struct Members {
    Members(AudioBackendFactory factory, std::shared_ptr<OwnerGateMap> owner_gates);
    ~Members();

    daw::PoisonMutex<std::unique_ptr<AudioRuntime>> runtime;
    SubmissionObserver observer;  // under the "engine state" lock
    SourceRegistry source_registry;
    std::atomic<std::uint64_t> engine_epoch{0};
    std::atomic<std::uint32_t> registration_plan_holds{0};
    std::shared_mutex operation_lock;
    std::atomic<std::uint32_t> exclusive_requests{0};
    std::shared_ptr<std::atomic<std::uint64_t>> project_generation =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<OwnerGateMap> gates;
    daw::PoisonMutex<OutputRouting> routing;
    daw::PoisonMutex<routing::CompiledDeviceRouting> compiled_routing{"compiled device routing"};
    std::shared_ptr<daw::PoisonMutex<routing::InputPortTable>> input_port_table =
        std::make_shared<daw::PoisonMutex<routing::InputPortTable>>("input port table");
    daw::PoisonMutex<std::vector<routing::PortRouteStatus>> routing_diagnostics{
        "routing diagnostics"};
    daw::PoisonMutex<std::map<std::string, ResolvedMixerInput>> last_input_per_track{
        "last_input_per_track"};
    daw::PoisonMutex<std::unordered_map<std::string, routing::ResolvedInputPort>> input_cache{
        "input cache"};
    AudioBackendFactory backend_factory;
    // Named by the constructor, which sees the whole record.
    daw::PoisonMutex<std::unique_ptr<daw::mixer::CarriedStrips>> carried;
    std::shared_ptr<RetireQueueCell> retire_queue =
        std::make_shared<RetireQueueCell>("plugin retire queue");
  };
  std::shared_ptr<Members> members_;
};

// The platform's back end (RtAudio over JACK, PulseAudio or ALSA).
AudioBackendFactory system_audio_backend_factory();

// The application's state: nothing running yet, the platform's back end for starts.
inline AudioEngineState create_engine_registries(
    AudioBackendFactory backend_factory = system_audio_backend_factory()) {
  return AudioEngineState(std::move(backend_factory));
}

}  // namespace korvanel::runtime
