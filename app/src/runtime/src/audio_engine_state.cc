/*
 * Keeps the engine-side state around one optional AudioRuntime: it starts the runtime from a
 * backend factory, forwards commands, routing, tap layouts and meter cells to it, and reads the
 * transport position and sample rate back. Every member lives in a shared Members block, so a
 * RegistrationPlanHold stays valid even if the AudioEngineState that made it is gone. The runtime
 * slot and the output routing sit behind locks that can report poison; sends then fail and reads
 * fall back to defaults. start builds a bridging mixer, starts a runtime, reseeds it from the
 * known tracks and carried strips, then swaps it into the slot.
 */
#include "korvanel/runtime/audio_engine_state.h"

#include <mutex>

#include "daw/audio_device/system_audio_backend.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/log.h"
#include "korvanel/runtime/audio_runtime.h"

namespace korvanel::runtime {

using daw::audio_graph::kFirstFolderBusNodeId;
using daw::audio_graph::kFirstReturnBusNodeId;
using daw::audio_graph::kFixedBusSlots;

namespace {

// Rate of the default stream format, and what current_sample_rate reports when no runtime runs or
// the runtime reports a rate of 0.
constexpr std::uint32_t kDefaultRate = 48000;

}  // namespace

AudioBackendFactory system_audio_backend_factory() {
  // Each call of the returned factory prepares the default host and makes a fresh
  // SystemAudioBackend; it never produces the error its type allows.
  return []() -> daw::Expected<std::unique_ptr<daw::audio_device::AudioBackend>,
                               daw::AudioEngineError> {
    daw::audio_device::audio_default_host();
    return std::unique_ptr<daw::audio_device::AudioBackend>(
        std::make_unique<daw::audio_device::SystemAudioBackend>());
  };
}

daw::audio_device::AudioStreamFormat default_stream_format() {
  return {kDefaultRate, 512, 2};
}

// A null owner_gates is replaced by a fresh empty map, so gates is never null; the routing starts
// at default_output_routing().
AudioEngineState::Members::Members(AudioBackendFactory factory,
                                   std::shared_ptr<OwnerGateMap> owner_gates)
    : runtime("engine state"),
      gates(owner_gates ? std::move(owner_gates) : std::make_shared<OwnerGateMap>()),
      routing("output routing", default_output_routing()),
      backend_factory(std::move(factory)),
      carried("carried strips") {}

AudioEngineState::Members::~Members() = default;

AudioEngineState::AudioEngineState(AudioBackendFactory backend_factory,
                                   std::shared_ptr<OwnerGateMap> gates)
    : members_(std::make_shared<Members>(std::move(backend_factory), std::move(gates))) {}

daw::Status AudioEngineState::start() {
  // The shared hold lets several starts run together, but none runs while another thread holds
  // operation_lock exclusively.
  std::shared_lock operation(members_->operation_lock);
  auto backend = open_backend();
  if (!backend) return daw::fail("audio engine start failed: " + backend.error().to_string());
  const OutputRouting routing = output_routing();
  // The first mixer only bridges the moment until the reseed's state arrives.
  auto mixer =
      daw::mixer::Mixer::with_capacity(kMixerNodeReserve, daw::audio_graph::track_input_node_id);
  mixer.replace_from_config(routing.entries, routing.ports, daw::mixer::resolve_output_mapping);
  mixer.prepare_render_plan();
  auto started = AudioRuntime::start(
      std::move(*backend), std::nullopt, default_stream_format(), std::move(mixer),
      daw::mixer::RenderPlanCompiler(daw::audio_graph::track_input_node_id));
  if (!started) return daw::fail("audio engine start failed: " + started.error().to_string());
  std::unique_ptr<AudioRuntime> runtime = std::move(*started);
  // The runtime gets the shared retire-queue cell rather than its current queue, so a queue set
  // later through set_plugin_retire_queue reaches it too.
  runtime->hand_plugins_to(members_->retire_queue);
  // The reseed happens before the swap: on failure the new runtime is dropped here, which stops
  // its stream, and any runtime already in the slot keeps running.
  if (auto reseeded = reseed_audio_project_runtime(*runtime); !reseeded) return reseeded;
  {
    auto slot = members_->runtime.lock();
    // A poisoned slot drops the new runtime; later operations report the poison.
    if (slot) std::swap(**slot, runtime);
  }
  // After the swap `runtime` holds the previous runtime, or null. It is destroyed here, outside
  // the slot's lock, so its stop and reclaim work do not block other callers waiting on the slot.
  runtime.reset();
  // The epoch counts every start that got past the reseed, including one whose runtime a poisoned
  // slot dropped.
  members_->engine_epoch.fetch_add(1);
  return {};
}

void AudioEngineState::set_plugin_retire_queue(std::shared_ptr<PluginRetireQueue> queue) {
  *members_->retire_queue->lock_ignoring_poison() = std::move(queue);
}

daw::Status AudioEngineState::send_audio_command(AudioCommand command) {
  auto slot = members_->runtime.lock();
  if (!slot) return daw::fail(slot.error());
  // An empty slot means no runtime was started.
  if (!**slot) return daw::fail(daw::AudioEngineError::not_started().to_string());
  return send_audio_command_locked(***slot, std::move(command));
}

daw::Status AudioEngineState::send_audio_command_locked(AudioRuntime& runtime,
                                                        AudioCommand command) {
  // The observer sees every command before submission, including commands the runtime then
  // refuses.
  if (members_->observer) members_->observer(command);
  // A nonzero count means some RegistrationPlanHold is alive. The runtime is then told to defer
  // its plan rebuild, and the last hold to end flushes the owed plan.
  const bool defer_plan = members_->registration_plan_holds.load(std::memory_order_acquire) != 0;
  if (auto error = runtime.submit_audio_command(std::move(command), defer_plan)) {
    return daw::fail(error->to_string());
  }
  return {};
}

AudioEngineState::RegistrationPlanHold::RegistrationPlanHold(std::shared_ptr<Members> members)
    : members_(std::move(members)) {
  // Holds may nest. The count only rises here and falls in the destructor.
  members_->registration_plan_holds.fetch_add(1, std::memory_order_acq_rel);
}

AudioEngineState::RegistrationPlanHold::~RegistrationPlanHold() {
  // fetch_sub returns the previous count, so only the last hold flushes. With two holds, the first
  // destructor sees 2 and returns, and the second sees 1 and flushes.
  if (members_->registration_plan_holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // A destructor cannot return the failure, so it is only logged; the deferred plan goes out with
  // the next submitted command.
  if (auto refused = flush_owed_plan(*members_); !refused) {
    daw::log_line("[audio] ", "the plan of the registrations sent together waits for the next "
                              "command: " + refused.error());
  }
}

AudioEngineState::RegistrationPlanHold AudioEngineState::hold_registration_plans() {
  return RegistrationPlanHold(members_);
}

daw::Status AudioEngineState::flush_owed_plan(Members& members) {
  auto slot = members.runtime.lock();
  if (!slot) return daw::fail(slot.error());
  // With no runtime running, no plan is owed, so this counts as success.
  if (!**slot) return {};
  if (auto refused = (**slot)->submitter().flush_deferred_plan()) {
    return daw::fail(refused->to_string());
  }
  return {};
}

daw::Status AudioEngineState::flush_registration_plan() {
  return flush_owed_plan(*members_);
}

void AudioEngineState::observe_submissions(SubmissionObserver observer) {
  auto slot = members_->runtime.lock();
  // Behind a poisoned lock nothing is submitted any more, so nothing is missed.
  if (slot) members_->observer = std::move(observer);
}

daw::Status AudioEngineState::install_device_routing(
    std::vector<daw::mixer::DeviceRoutingEntry> routing, daw::mixer::LogicalPortTable ports) {
  auto slot = members_->runtime.lock();
  if (!slot) return daw::fail(slot.error());
  if (!**slot) return daw::fail(daw::AudioEngineError::not_started().to_string());
  if (auto error = (**slot)->install_device_routing(std::move(routing), std::move(ports))) {
    return daw::fail(error->to_string());
  }
  return {};
}

daw::Expected<std::unique_ptr<daw::audio_device::AudioBackend>, daw::AudioEngineError>
AudioEngineState::open_backend() const {
  // A null factory becomes an io error instead of a call to an empty function.
  if (!members_->backend_factory) {
    return daw::Unexpected(daw::AudioEngineError::io("no audio back end"));
  }
  return members_->backend_factory();
}

daw::Status AudioEngineState::install_tap_layout(
    const routing::LogicalOutputRoutes& logical_routes,
    const routing::CompiledOutputRoutes& output_routes) {
  {
    auto slot = members_->runtime.lock();
    if (!slot) return daw::fail(slot.error());
    if (!**slot) return daw::fail(daw::AudioEngineError::not_started().to_string());
    if (auto error = (**slot)->install_tap_layout(logical_routes, output_routes)) {
      return daw::fail(error->to_string());
    }
  }
  // The stored routing is what the next start and reseed configure the mixer from.
  set_output_routing({routing::device_routing_entries(logical_routes),
                      routing::logical_port_table(output_routes)});
  return {};
}

std::uint64_t AudioEngineState::transport_position_samples() {
  auto slot = members_->runtime.lock();
  // Reports 0 when the slot is poisoned or no runtime runs.
  if (!slot || !**slot) return 0;
  return (**slot)->transport().position.load(std::memory_order_acquire);
}

std::uint32_t AudioEngineState::current_sample_rate() const {
  auto slot = members_->runtime.lock();
  if (!slot || !**slot) return kDefaultRate;
  const std::uint32_t rate = (**slot)->sample_rate();
  // A runtime rate of 0, before the stream has reported its rate, falls back to kDefaultRate.
  return rate == 0 ? kDefaultRate : rate;
}

bool AudioEngineState::running() {
  auto slot = members_->runtime.lock();
  return slot && **slot != nullptr;
}

daw::Status AudioEngineState::install_bus_meter_cells(daw::mixer::MeterRegistry& meters) {
  using daw::mixer::StripMeterKey;
  // The first failed send stops the loop, and cells already sent stay installed.
  if (auto sent =
          send_audio_command(cmd::SetMasterMeter{meters.meter_for(StripMeterKey::master())});
      !sent) {
    return sent;
  }
  // Bus node ids count downward from the first slot: return bus i sits at kFirstReturnBusNodeId -
  // i, so slot 2 is kFirstReturnBusNodeId - 2. Folder buses below follow the same rule.
  for (std::uint8_t i = 0; i < kFixedBusSlots; ++i) {
    auto sent = send_audio_command(cmd::SetNodeMeter{
        kFirstReturnBusNodeId - i, meters.meter_for(StripMeterKey::return_bus(i))});
    if (!sent) return sent;
  }
  for (std::uint8_t i = 0; i < kFixedBusSlots; ++i) {
    auto sent = send_audio_command(
        cmd::SetNodeMeter{kFirstFolderBusNodeId - i, meters.meter_for(StripMeterKey::folder(i))});
    if (!sent) return sent;
  }
  return {};
}

// Builds a whole MixerState from the known tracks, the current output routing and any carried
// strips, then hands it to the audio thread as one SwapMixer command.
daw::Status AudioEngineState::reseed_audio_project_runtime(AudioRuntime& runtime,
                                                           daw::mixer::MeterRegistry* meters) {
  auto tracks = members_->source_registry.known_track_ids();
  if (!tracks) return daw::fail(tracks.error());
  // The carried lock is held from the build through the reset, so strips kept meanwhile cannot be
  // cleared without being used.
  auto carried = members_->carried.lock_ignoring_poison();
  std::unique_ptr<MixerState> state =
      build_engine_mixer_state(runtime, *tracks, output_routing(), carried->get());
  register_fixed_owner_gates(state->mixer, *members_->gates);
  // Bus meter cells are attached only when a registry is passed; start passes none.
  if (meters != nullptr) attach_bus_meter_cells(state->mixer, *meters);
  if (auto error = runtime.submit_audio_command(cmd::SwapMixer{std::move(state)})) {
    return daw::fail("audio project runtime reseed: " + error->to_string());
  }
  // Carried strips are used up only after the swap was submitted; on failure they wait for the
  // next reseed.
  carried->reset();
  return {};
}

void AudioEngineState::keep_carried_strips(daw::mixer::CarriedStrips carried) {
  *members_->carried.lock_ignoring_poison() =
      std::make_unique<daw::mixer::CarriedStrips>(std::move(carried));
}

void AudioEngineState::drop_carried_strips() {
  members_->carried.lock_ignoring_poison()->reset();
}

bool AudioEngineState::carried_strips_waiting() {
  return *members_->carried.lock_ignoring_poison() != nullptr;
}

void AudioEngineState::set_output_routing(OutputRouting routing) {
  // A poisoned routing lock drops the write without reporting it.
  if (auto slot = members_->routing.lock()) **slot = std::move(routing);
}

OutputRouting AudioEngineState::output_routing() {
  auto slot = members_->routing.lock();
  // A poisoned lock yields the default routing instead of the stored one.
  return slot ? **slot : default_output_routing();
}

}  // namespace korvanel::runtime
