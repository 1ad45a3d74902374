/*
 * Plans how a new engine configuration reaches the audio engine. It copies the published device
 * routing and a snapshot of any running runtime, each under its own lock, then picks a target
 * output device and compiles the new routing against the device snapshot. It then classifies the
 * change as TargetUnavailable, Restart, Retap or Publish. The plan carries the compiled routing,
 * the device to open, the running snapshot and the possibly widened device snapshot, so applying
 * it needs no second read of the runtime.
 */
#include "korvanel/engine_config/engine_config_plan.h"

#include <utility>

#include "korvanel/runtime/audio_runtime.h"

namespace korvanel::engine_config {
namespace {

using routing::CompiledDeviceRouting;
using routing::DeviceSnapshot;
using routing::OutputDeviceFallback;
using routing::OutputDeviceState;

bool present(const DeviceSnapshot& devices, const std::string& device_id) {
  return devices.outputs.contains(device_id);
}

// Always yields a value; the optional lets the caller leave it empty when the runtime slot holds
// no runtime.
std::optional<RunningEngineSnapshot> read_running(runtime::AudioRuntime& runtime) {
  RunningEngineSnapshot running;
  running.resolved_output_device = runtime.output_device_text();
  running.logical_routes = runtime.logical_output_routes();
  running.output_routes = runtime.output_route_table();
  running.requested_output_device = runtime.requested_output_device();
  running.requested_format = runtime.requested_stream_format();
  running.stream_format = runtime.stream_format();
  running.stream_running = runtime.stream_alive();
  return running;
}

// The engine follows the system default when the configuration names no device; the
// fallback keeps it on the device it plays on while that device stays usable.
std::optional<OutputDeviceFallback> choose_fallback(
    const CompiledDeviceRouting& previous, const std::optional<RunningEngineSnapshot>& running,
    const DeviceSnapshot& devices) {
  const std::optional<std::string>& system_default = devices.default_output;
  // Only a previous routing that named no device can keep or create a fallback here.
  if (!previous.requested_output_device) {
    if (previous.output_device_fallback) {
      const OutputDeviceFallback& kept = *previous.output_device_fallback;
      // A kept device that has left the snapshot stays the fallback, restamped with the current
      // default, so the plan still targets it (and reports TargetUnavailable) instead of moving to
      // the default.
      if (!present(devices, kept.device_id))
        return OutputDeviceFallback{kept.device_id, system_default};
      // Present and the default unchanged: keep it. If the default moved, e.g. kept {A, default S}
      // with the default now T, the fallback is dropped and the target becomes T.
      if (kept.default_output == system_default) return kept;
      return std::nullopt;
    }
    // Previously unavailable with no fallback: pin the device id that was unavailable.
    if (previous.output_device_state.kind == OutputDeviceState::Kind::unavailable) {
      return OutputDeviceFallback{previous.output_device_state.device_id, system_default};
    }
  }
  // A runtime that followed the default, and whose stream died or whose device left the snapshot,
  // is pinned to the device it resolved to.
  if (running && !running->requested_output_device &&
      (!running->stream_running || !present(devices, running->resolved_output_device))) {
    return OutputDeviceFallback{running->resolved_output_device, system_default};
  }
  return std::nullopt;
}

}  // namespace

void raise_device_channels(DeviceSnapshot& devices, const std::string& device_id,
                           std::uint16_t channels) {
  // Inserts the count for an unknown device and otherwise only raises it, e.g. an entry of 2 with
  // channels 4 becomes 4, while an entry of 8 stays 8.
  auto [entry, inserted] = devices.outputs.try_emplace(device_id, channels);
  if (!inserted && entry->second < channels) entry->second = channels;
}

daw::Result<EngineConfigTransitionPlan> plan_engine_config_transition(
    runtime::AudioEngineState& state, const PreparedEngineConfig& config, DeviceSnapshot devices) {
  // Copied while the lock is held, which is released at the block's end; a poisoned lock fails the
  // whole plan with the lock's error.
  CompiledDeviceRouting previous;
  {
    auto published = state.compiled_device_routing().lock();
    if (!published) return daw::fail(std::move(published).error());
    previous = **published;
  }
  std::optional<RunningEngineSnapshot> running;
  {
    auto slot = state.runtime_slot().lock();
    if (!slot) return daw::fail(std::move(slot).error());
    // An empty slot leaves running unset, and every later step reads that as no engine.
    if (**slot) running = read_running(***slot);
  }
  // The playing device's snapshot entry is raised to at least the stream's current width, so it is
  // never compiled as narrower than the stream it plays.
  if (running && present(devices, running->resolved_output_device)) {
    raise_device_channels(devices, running->resolved_output_device,
                          running->stream_format.channels);
  }

  std::optional<OutputDeviceFallback> fallback;
  // A fallback is considered only when the configuration names no device.
  if (!config.output_device) fallback = choose_fallback(previous, running, devices);
  // Target precedence: the named device, then the fallback, then the system default, and last the
  // running device when it too follows no named device.
  std::optional<std::string> target = config.output_device;
  if (!target && fallback) target = fallback->device_id;
  if (!target) target = devices.default_output;
  if (!target && running && !running->requested_output_device) {
    target = running->resolved_output_device;
  }

  std::optional<routing::ActiveOutputDevice> active;
  // The running device is passed as active, with the stream's channel count, only when it stays
  // the target and is present.
  if (running && target == running->resolved_output_device &&
      present(devices, running->resolved_output_device)) {
    active = routing::ActiveOutputDevice{running->resolved_output_device,
                                         running->stream_format.channels};
  }

  EngineConfigTransitionPlan plan;
  plan.routing =
      routing::compile_device_routing(config.output_ports, config.input_ports, config.requests,
                                      config.enabled, devices, active, target);
  routing::append_resolution_statuses(plan.routing, config.unmapped);
  plan.routing.requested_output_device = config.output_device;
  plan.routing.output_device_fallback = fallback;

  const bool previously_unavailable =
      previous.output_device_state.kind == OutputDeviceState::Kind::unavailable;
  if (!target || !present(devices, *target)) {
    plan.kind = EngineConfigTransitionKind::TargetUnavailable;
  } else if (!running || !running->stream_running ||
             (previously_unavailable &&
              plan.routing.output_device_state ==
                  OutputDeviceState{OutputDeviceState::Kind::resolved,
                                    previous.output_device_state.device_id})) {
    // Restart when nothing plays, the stream died, or a device that was unavailable now resolves
    // under the same id.
    plan.kind = EngineConfigTransitionKind::Restart;
  } else {
    const std::string& resolved = running->resolved_output_device;
    const std::uint16_t required = routing::required_output_channels(
        config.output_ports, config.requests, config.enabled, resolved);
    // The ports need more channels than the stream has and the device can give them: stream 2,
    // required 4, device 8 restarts; a device offering only 2 does not, since it offers no more.
    const bool too_narrow =
        required > running->stream_format.channels && devices.output_channels(resolved) >= required;
    // Any change of named device, target or requested format also forces a restart.
    const bool fits = !too_narrow && config.output_device == running->requested_output_device &&
                      *target == resolved && config.requested_format == running->requested_format;
    if (!fits) {
      plan.kind = EngineConfigTransitionKind::Restart;
    } else if (running->logical_routes == config.logical_routes &&
               plan.routing.output_routes == running->output_routes) {
      // Publish only when both the logical routes and the compiled output route table match the
      // running ones; otherwise Retap in place.
      plan.kind = EngineConfigTransitionKind::Publish;
    } else {
      plan.kind = EngineConfigTransitionKind::Retap;
    }
  }

  // The device to open comes from the named device, else the fallback, else the target only after
  // an unavailable state; otherwise it is left unset.
  if (config.output_device) {
    plan.open_device = config.output_device;
  } else if (fallback) {
    plan.open_device = fallback->device_id;
  } else if (target && previously_unavailable) {
    plan.open_device = target;
  }
  plan.running = std::move(running);
  // The snapshot leaves with any channel count raised above.
  plan.devices = std::move(devices);
  return plan;
}

}  // namespace korvanel::engine_config
