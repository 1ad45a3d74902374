/*
 * Carries out a transition plan by its kind. Publish only republishes the plan's routing. Retap
 * first re-installs the output taps. TargetUnavailable re-installs them only when the routes
 * differ from the running snapshot. Restart takes the old runtime out of the state's slot, tears
 * its world down, and starts a runtime on the plan's device. It may reopen that runtime wider,
 * compiles the routing against the device actually opened, installs the taps, reseeds the project
 * runtime and stores the new runtime. Publishing comes last in every kind, so the routing is only
 * published once the engine matches it.
 */
#include "korvanel/engine_config/engine_config_apply.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "korvanel/runtime/audio_runtime.h"

namespace korvanel::engine_config {
namespace {

using routing::CompiledDeviceRouting;
using runtime::AudioRuntime;
using RuntimeStart = daw::Expected<std::unique_ptr<AudioRuntime>, daw::AudioEngineError>;

// The taps go in through the state, with the configuration's logical routes and the plan's
// compiled output routes.
daw::Status retap(runtime::AudioEngineState& state, const PreparedEngineConfig& config,
                  const CompiledDeviceRouting& routing) {
  return state.install_tap_layout(config.logical_routes, routing.output_routes);
}

// Answers the routing it published, by value, so the caller's reply shows exactly what was
// published.
daw::Result<CompiledDeviceRouting> publish(runtime::AudioEngineState& state,
                                           CompiledDeviceRouting routing) {
  if (auto published = publish_device_routing(state, routing); !published) {
    return daw::fail(std::move(published).error());
  }
  return routing;
}

// The open format is the requested one with only its channel count replaced. For example, a
// requested format with 2 channels and `channels` 6 opens the same rate and buffer size at 6
// channels.
RuntimeStart start_runtime(runtime::AudioEngineState& state, const PreparedEngineConfig& config,
                           const std::optional<std::string>& device, std::uint16_t channels) {
  auto backend = state.open_backend();
  if (!backend) return daw::Unexpected(std::move(backend).error());
  daw::audio_device::AudioStreamFormat open = config.requested_format;
  open.channels = channels;
  auto started = AudioRuntime::start(
      std::move(*backend),
      runtime::RuntimeStartRequest{
          config.output_device, device, config.requested_format, open, {}, {}});
  // Only a started runtime is given the retire queue cell; a failed start hands nothing over.
  if (started) (*started)->hand_plugins_to(state.plugin_retire_queue_cell());
  return started;
}

// The old runtime's world goes with it: its stream stopped, the strips its mixer played wait
// in the state for the next runtime (without an old one, those a failed start left waiting
// stay); dropping it hands its mixer, with every plug-in instance, to the main thread's retire
// queue; then its plug-in registries, the project generation the retirement runner watches,
// the retired editors' factories (on the main thread), the source tables (the registered keys
// stay), the input cache and the hardware inputs.
void teardown_audio_runtime(runtime::AudioEngineState& state, std::unique_ptr<AudioRuntime> old,
                            const RestartServices& services) {
  if (old) {
    old->stop();
    state.keep_carried_strips(old->stopped_strips());
  }
  // The strips are taken from the old runtime before it is dropped, because dropping it is what
  // hands its mixer to the retire queue.
  old.reset();
  // No kept meters are given, so every meter cell stays.
  clear_plugin_runtime(services.plugins);
  state.project_generation()->fetch_add(1);
  if (services.release_retired_views) services.release_retired_views();
  // If the known track ids cannot be read, the source registry is left as it is.
  if (auto known = state.source_registry().known_track_ids()) {
    state.source_registry().reset_keeping_tracks(std::move(*known));
  }
  // A poisoned input cache lock is skipped here without failing the teardown.
  if (auto cache = state.input_cache().lock()) (*cache)->clear();
  if (services.input_hub != nullptr) (void)services.input_hub->release_all_inputs();
}

// The devices after a start: the plan's snapshot when a fresh one fails, with the opened
// device at least as wide as the stream it opened.
routing::DeviceSnapshot devices_after_start(runtime::AudioEngineState& state,
                                            const routing::DeviceSnapshot& planned,
                                            const AudioRuntime& runtime) {
  routing::DeviceSnapshot devices = planned;
  if (auto backend = state.open_backend()) {
    if (auto fresh = routing::snapshot_devices_for_routing(**backend)) devices = std::move(*fresh);
  }
  raise_device_channels(devices, runtime.output_device_text(), runtime.stream_format().channels);
  return devices;
}

daw::Result<CompiledDeviceRouting> restart(runtime::AudioEngineState& state,
                                           const PreparedEngineConfig& config,
                                           EngineConfigTransitionPlan plan,
                                           const RestartServices& services) {
  // The old runtime is moved out under the slot lock, which leaves the slot empty, and the lock is
  // released before teardown.
  std::unique_ptr<AudioRuntime> old;
  {
    auto slot = state.runtime_slot().lock();
    if (!slot) return daw::fail(std::move(slot).error());
    old = std::move(**slot);
  }

  // The stream opens at 2 channels unless the planned snapshot shows the target device wide enough
  // for more. For example, required 6 on a device of 8 gives 6, on a device of 4 it stays 2, and
  // no named device keeps 2.
  std::uint16_t channels = 2;
  if (plan.open_device) {
    const std::uint16_t required = routing::required_output_channels(
        config.output_ports, config.requests, config.enabled, *plan.open_device);
    if (plan.devices.output_channels(*plan.open_device) >= required) {
      channels = std::max(channels, required);
    }
  }

  teardown_audio_runtime(state, std::move(old), services);
  // The old runtime is already gone at this point, so a failed start leaves the slot empty.
  auto started = start_runtime(state, config, plan.open_device, channels);
  if (!started) return daw::fail("audio engine restart: " + started.error().to_string());
  std::unique_ptr<AudioRuntime> runtime = std::move(*started);

  routing::DeviceSnapshot devices = devices_after_start(state, plan.devices, *runtime);
  const std::string opened = runtime->output_device_text();
  const std::uint16_t required = routing::required_output_channels(
      config.output_ports, config.requests, config.enabled, opened);
  // A device resolved only at open, such as the system default, may turn out wide enough. For
  // example, it opened at 2 channels, the routes need 6 and the device has 8, so it is reopened by
  // name at 6.
  if (devices.output_channels(opened) >= required && runtime->stream_format().channels < required) {
    // The first runtime is dropped before the reopen starts.
    runtime.reset();
    auto reopened = start_runtime(state, config, opened, std::max<std::uint16_t>(2, required));
    if (!reopened) {
      return daw::fail("audio engine channel-width reopen: " + reopened.error().to_string());
    }
    runtime = std::move(*reopened);
    raise_device_channels(devices, runtime->output_device_text(),
                          runtime->stream_format().channels);
  }

  const std::string device = runtime->output_device_text();
  // Compiled against the device and channel count actually opened, not the plan's target.
  CompiledDeviceRouting routing = routing::compile_device_routing(
      config.output_ports, config.input_ports, config.requests, config.enabled, devices,
      routing::ActiveOutputDevice{device, runtime->stream_format().channels}, device);
  routing::append_resolution_statuses(routing, config.unmapped);
  // The requested device and the fallback flag come from the plan, since this compile sees only
  // the opened device.
  routing.requested_output_device = plan.routing.requested_output_device;
  routing.output_device_fallback = plan.routing.output_device_fallback;

  // The taps go on the new runtime before it is stored, so a failure here drops the runtime
  // instead of leaving it running unrouted.
  if (auto error = runtime->install_tap_layout(config.logical_routes, routing.output_routes)) {
    return daw::fail("audio routing apply: " + error->to_string());
  }
  // The reseed builds the new mixer's output tables from the state's routing.
  state.set_output_routing({routing::device_routing_entries(config.logical_routes),
                            routing::logical_port_table(routing.output_routes)});
  if (auto reseeded = state.reseed_audio_project_runtime(*runtime, services.meters); !reseeded) {
    return daw::fail(std::move(reseeded).error());
  }
  {
    // The new runtime is stored only after its taps and reseed have succeeded.
    auto slot = state.runtime_slot().lock();
    if (!slot) return daw::fail(std::move(slot).error());  // the new runtime is dropped
    **slot = std::move(runtime);
  }
  {
    // Unlike the teardown's clear, a poisoned lock here fails the restart, even though the new
    // runtime is already stored.
    auto cache = state.input_cache().lock();
    if (!cache) return daw::fail(std::move(cache).error());
    (*cache)->clear();
  }
  state.note_runtime_restarted();
  // If publishing fails, the new runtime keeps running with the old published routing.
  return publish(state, std::move(routing));
}

}  // namespace

daw::Status publish_device_routing(runtime::AudioEngineState& state,
                                   const CompiledDeviceRouting& routing) {
  {
    auto published = state.compiled_device_routing().lock();
    if (!published) return daw::fail(std::move(published).error());
    **published = routing;
  }
  {
    auto table = state.input_port_table()->lock();
    if (!table) return daw::fail(std::move(table).error());
    **table = routing.input_routes;
  }
  {
    auto diagnostics = state.routing_diagnostics().lock();
    if (!diagnostics) return daw::fail(std::move(diagnostics).error());
    **diagnostics = routing.diagnostics;
  }
  // The last-input lock is held until return, after the three locks above are each released.
  auto last_inputs = state.last_input_per_track().lock();
  if (!last_inputs) return daw::fail(std::move(last_inputs).error());
  (*last_inputs)->clear();
  return {};
}

daw::Result<CompiledDeviceRouting> apply_audio_engine_config(runtime::AudioEngineState& state,
                                                             const PreparedEngineConfig& config,
                                                             EngineConfigTransitionPlan plan,
                                                             const RestartServices& services) {
  // Publish needs no engine change and falls through to publishing.
  switch (plan.kind) {
    case EngineConfigTransitionKind::Publish:
      break;
    case EngineConfigTransitionKind::Retap:
      if (auto tapped = retap(state, config, plan.routing); !tapped) {
        return daw::fail(std::move(tapped).error());
      }
      break;
    case EngineConfigTransitionKind::TargetUnavailable: {
      // With no running snapshot the routes count as unchanged, so no retap is done. If either the
      // logical routes or the compiled output routes differ, the taps are re-installed while the
      // engine stays on its current device.
      const bool unchanged =
          !plan.running || (plan.running->logical_routes == config.logical_routes &&
                            plan.running->output_routes == plan.routing.output_routes);
      if (!unchanged) {
        if (auto tapped = retap(state, config, plan.routing); !tapped) {
          return daw::fail(std::move(tapped).error());
        }
      }
      break;
    }
    case EngineConfigTransitionKind::Restart:
      // A restart publishes its own recompiled routing and answers directly.
      return restart(state, config, std::move(plan), services);
  }
  // Every kind except Restart ends here, publishing the plan's routing unchanged.
  return publish(state, std::move(plan.routing));
}

}  // namespace korvanel::engine_config
