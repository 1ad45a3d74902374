/*
 * Decides which audio buses a VST3 instance uses and carries the instance through activation,
 * deactivation and teardown. plan_vst3_buses picks one input and one output bus, and
 * activate_with_mode applies that plan, activates every event bus and sizes the host buffers.
 * deactivate first prints and resets the overflow counters. destroy deactivates if needed, unsets
 * the handler, disconnects and terminates a separate controller and terminates the component. It
 * keeps the first failure as the error while still running the later steps.
 */
#include <cstdio>
#include <string>
#include <utility>

#include "daw/plugin_vst3/param_table.h"
#include "daw/plugin_vst3/vst3_plugin_instance.h"

namespace daw::vst3 {

namespace {

using plugin::PluginError;
using plugin::PluginErrorKind;

Unexpected<PluginError> fail(PluginErrorKind kind, std::string message) {
  return Unexpected(PluginError{std::move(message), kind});
}

std::string tresult_text(tresult result) {
  return "(tresult=" + std::to_string(result) + ")";
}

// The first bus with a channel, of `type` when given.
std::optional<std::size_t> first_bus(const std::vector<Vst3AudioBus>& buses,
                                     std::optional<uint32> type) {
  // Buses with zero channels never qualify: with inputs main 0 ch and aux 2 ch, asking for main
  // gives nullopt.
  for (std::size_t i = 0; i < buses.size(); ++i) {
    if (buses[i].channels > 0 && (!type || buses[i].bus_type == *type)) return i;
  }
  return std::nullopt;
}

std::vector<Vst3BusEntry> bus_entries(const std::vector<Vst3AudioBus>& buses,
                                      std::optional<std::size_t> chosen, BusRole role) {
  // Every bus gets an entry, default-constructed unless chosen, so the vectors stay index-aligned
  // with the plug-in's bus list.
  std::vector<Vst3BusEntry> entries(buses.size());
  if (chosen) {
    const bool mono = buses[*chosen].channels == 1;
    // A bus of more than two channels is asked to be stereo.
    entries[*chosen] = {mono ? kMono : kStereo, mono ? 1 : 2, role, true};
  }
  return entries;
}

}  // namespace

// Inputs try, in order, the first aux bus (instruments only), the first main bus, then any bus
// with channels; outputs try main, then any. An instrument with inputs main 2 ch and aux 1 ch
// picks aux, index 1, as mono; an effect with the same buses picks main, index 0, as stereo.
Vst3BusPlan plan_vst3_buses(const std::vector<Vst3AudioBus>& inputs,
                            const std::vector<Vst3AudioBus>& outputs, bool is_instrument) {
  Vst3BusPlan plan;
  if (is_instrument) plan.chosen_input = first_bus(inputs, kAux);
  if (!plan.chosen_input) plan.chosen_input = first_bus(inputs, kMain);
  if (!plan.chosen_input) plan.chosen_input = first_bus(inputs, std::nullopt);
  plan.chosen_output = first_bus(outputs, kMain);
  if (!plan.chosen_output) plan.chosen_output = first_bus(outputs, std::nullopt);
  plan.inputs = bus_entries(inputs, plan.chosen_input, BusRole::HostInput);
  plan.outputs = bus_entries(outputs, plan.chosen_output, BusRole::HostOutput);
  return plan;
}

Expected<void, PluginError> Vst3PluginInstance::activate(std::uint32_t sample_rate,
                                                         std::uint32_t max_block_frames) {
  // Uses whatever process mode is already set; activate_offline sets kOffline first.
  return activate_with_mode(sample_rate, max_block_frames);
}

Expected<void, PluginError> Vst3PluginInstance::activate_offline(std::uint32_t sample_rate,
                                                                 std::uint32_t max_block_frames) {
  // Refused before anything changes, like activate.
  if (active_) return fail(PluginErrorKind::ActivateFailed, "plugin already activated");
  // activate does not reset the mode, so it stays kOffline for later activations through activate.
  process_mode_ = kOffline;
  return activate_with_mode(sample_rate, max_block_frames);
}

Expected<void, PluginError> Vst3PluginInstance::activate_with_mode(std::uint32_t sample_rate,
                                                                   std::uint32_t max_block_frames) {
  // Refuses a second activation before touching any state.
  if (active_) return fail(PluginErrorKind::ActivateFailed, "plugin already activated");
  sample_rate_ = sample_rate;
  max_block_ = max_block_frames;

  // The block size is capped at INT32_MAX to fit the int32 field of ProcessSetup.
  ProcessSetup setup{process_mode_, kSample32,
                     static_cast<int32>(std::min<std::uint32_t>(max_block_frames, 0x7FFFFFFF)),
                     static_cast<double>(sample_rate)};
  if (const tresult result = processor_->setupProcessing(setup); result != kResultOk) {
    return fail(PluginErrorKind::ActivateFailed,
                "VST3 setupProcessing failed " + tresult_text(result));
  }

  IComponent* component = component_.get();
  const auto audio_buses = [&](BusDirection direction) {
    return query_audio_bus_list(component, direction, 0,
                                std::max<int32>(component->getBusCount(kAudio, direction), 0));
  };
  const Vst3BusPlan plan = plan_vst3_buses(audio_buses(kInput), audio_buses(kOutput),
                                           descriptor_.class_info.is_instrument);
  // Arrangements cover buses 0 through the chosen one: chosen input 1 gives num_ins 2, with bus 0
  // carrying its default entry's arrangement. No chosen bus gives a count of 0 and a null array.
  const auto arrangement_count = [](const std::optional<std::size_t>& chosen) {
    return chosen ? static_cast<int32>(*chosen + 1) : 0;
  };
  const int32 num_ins = arrangement_count(plan.chosen_input);
  const int32 num_outs = arrangement_count(plan.chosen_output);
  std::vector<SpeakerArrangement> in_arrangements, out_arrangements;
  for (int32 i = 0; i < num_ins; ++i)
    in_arrangements.push_back(plan.inputs[i].arrangement);
  for (int32 i = 0; i < num_outs; ++i)
    out_arrangements.push_back(plan.outputs[i].arrangement);
  // A refused arrangement is ignored, and activation goes on.
  static_cast<void>(
      processor_->setBusArrangements(num_ins > 0 ? in_arrangements.data() : nullptr, num_ins,
                                     num_outs > 0 ? out_arrangements.data() : nullptr, num_outs));

  // Each audio bus is switched to its plan entry's active flag; the results are ignored.
  for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
    component->activateBus(kAudio, kInput, static_cast<int32>(i), plan.inputs[i].active);
  }
  for (std::size_t i = 0; i < plan.outputs.size(); ++i) {
    component->activateBus(kAudio, kOutput, static_cast<int32>(i), plan.outputs[i].active);
  }
  // Every event bus in both directions is activated, and the output count is stored on the
  // instance.
  const int32 event_inputs = std::max<int32>(component->getBusCount(kEvent, kInput), 0);
  for (int32 i = 0; i < event_inputs; ++i)
    component->activateBus(kEvent, kInput, i, true);
  event_output_buses_ = std::max<int32>(component->getBusCount(kEvent, kOutput), 0);
  for (int32 i = 0; i < event_output_buses_; ++i)
    component->activateBus(kEvent, kOutput, i, true);

  // A failure here leaves active_ false, so a later activate is not refused.
  if (const tresult result = component->setActive(true); result != kResultOk) {
    return fail(PluginErrorKind::ActivateFailed,
                "VST3 IComponent::setActive(true) failed " + tresult_text(result));
  }
  static_cast<void>(processor_->setProcessing(true));

  // Host-side scratch buffers hold max_block_frames samples each; the per-bus records and pointer
  // pairs get one slot per plug-in bus.
  for (auto* buffer : {&in_left_, &in_right_, &out_left_, &out_right_}) {
    buffer->assign(max_block_frames, 0.0f);
  }
  input_records_.assign(plan.inputs.size(), AudioBusBuffers{});
  output_records_.assign(plan.outputs.size(), AudioBusBuffers{});
  input_pointers_.assign(plan.inputs.size(), {nullptr, nullptr});
  output_pointers_.assign(plan.outputs.size(), {nullptr, nullptr});
  input_buses_ = plan.inputs;
  output_buses_ = plan.outputs;
  num_inputs_ = num_ins;
  num_outputs_ = num_outs;
  // active_ is set last, after every step that can fail.
  active_ = true;
  return {};
}

void Vst3PluginInstance::report_telemetry() {
  const std::string& name = descriptor_.class_info.name;
  // Each counter is swapped to zero as it is read, so every drop is printed once; nothing is
  // printed when a counter is zero.
  if (const std::uint64_t dropped = dropped_unmapped_.exchange(0); dropped != 0) {
    std::fprintf(stderr, "[vst3] %s: dropped %llu unmapped MIDI CC events (IMidiMapping)\n",
                 name.c_str(), static_cast<unsigned long long>(dropped));
  }
  if (const std::uint64_t overflow = input_events_->take_dropped(); overflow != 0) {
    std::fprintf(stderr,
                 "[vst3] %s: dropped %llu MIDI events above fixed callback capacity (%zu)\n",
                 name.c_str(), static_cast<unsigned long long>(overflow), kEventListRoom);
  }
  const OutputEventCounters out = output_events_->take_counters();
  // A line is printed only when at least one output counter is nonzero.
  if (out != OutputEventCounters{}) {
    std::fprintf(stderr,
                 "[vst3] %s: MIDI output telemetry rawOverflow=%llu rawReplacement=%llu "
                 "unknown=%llu invalid=%llu neutralOverflow=%llu\n",
                 name.c_str(), static_cast<unsigned long long>(out.raw_overflow),
                 static_cast<unsigned long long>(out.raw_replacement),
                 static_cast<unsigned long long>(out.unknown),
                 static_cast<unsigned long long>(out.invalid),
                 static_cast<unsigned long long>(out.neutral_overflow));
  }
}

Expected<void, PluginError> Vst3PluginInstance::deactivate() {
  // Deactivating an inactive instance succeeds and does nothing.
  if (!active_) return {};
  report_telemetry();
  static_cast<void>(processor_->setProcessing(false));
  // active_ is cleared even if setActive(false) fails, so destroy does not retry the deactivation.
  const tresult result = component_->setActive(false);
  active_ = false;
  if (result != kResultOk) {
    return fail(PluginErrorKind::DeactivateFailed,
                "VST3 IComponent::setActive(false) failed " + tresult_text(result));
  }
  return {};
}

Expected<void, PluginError> Vst3PluginInstance::destroy() {
  // Runs at most once; a repeated call returns success even if the first one failed.
  if (destroyed_) return {};
  std::optional<PluginError> error;
  if (active_) {
    // A deactivation failure is kept as the error, but teardown still goes on.
    if (auto deactivated = deactivate(); !deactivated) error = deactivated.error();
  }
  destroyed_ = true;
  // The controller is held in a local for the teardown steps below.
  Vst3Ptr<IEditController> controller = std::move(controller_);
  if (teardown_done_)
    return error ? Expected<void, PluginError>(Unexpected(*error)) : Expected<void, PluginError>();
  teardown_done_ = true;
  // Connections are undone only for a separate controller and only in the directions that
  // connected; the flags are cleared so this cannot happen twice.
  const bool disconnect_component = controller_is_separate_ && component_connected_;
  const bool disconnect_controller = controller_is_separate_ && controller_connected_;
  component_connected_ = controller_connected_ = false;

  Vst3Ptr<IConnectionPoint> component_point, controller_point;
  if ((disconnect_component || disconnect_controller) && controller) {
    component_point = query_interface<IConnectionPoint>(component_.get());
    controller_point = query_interface<IConnectionPoint>(controller.get());
    // Both points are needed to disconnect; if either is missing, both are dropped and the
    // disconnect steps record kNoInterface.
    if (!component_point || !controller_point) {
      component_point.reset();
      controller_point.reset();
    }
  }
  // Records only the first failing step; later failures are ignored, but every step still runs.
  const auto step = [&](const char* name, tresult result) {
    if (result != kResultOk && !error) {
      error = PluginError{std::string("VST3 ") + name + " failed " + tresult_text(result),
                          PluginErrorKind::DestroyFailed};
    }
  };
  if (controller) {
    // The handler is detached first, before the controller is disconnected or terminated.
    step("IEditController::setComponentHandler(nullptr)", controller->setComponentHandler(nullptr));
  }
  // The handler's state keeps the controller too; without this the two hold each other.
  if (handler_state_) handler_state_->controller.reset();
  if (disconnect_component) {
    step("component IConnectionPoint::disconnect(controller)",
         component_point ? component_point->disconnect(controller_point.get()) : kNoInterface);
  }
  if (disconnect_controller) {
    step("controller IConnectionPoint::disconnect(component)",
         controller_point ? controller_point->disconnect(component_point.get()) : kNoInterface);
  }
  component_point.reset();
  controller_point.reset();
  // Only a controller initialised separately is terminated here; a controller that is the
  // component itself ends with the component's terminate.
  if (controller_is_separate_ && controller) {
    step("separate IEditController::terminate", controller->terminate());
  }
  step("IComponent::terminate", component_->terminate());
  if (error) return Unexpected(*error);
  return {};
}

Vst3PluginInstance::~Vst3PluginInstance() {
  // Errors from destroy are discarded here, since a destructor has no way to return them.
  static_cast<void>(destroy());
  // The plug-in's objects go before the host objects they may still point at, the module
  // (a member declared early, so released late) after all of them.
  controller_.reset();
  processor_.reset();
  component_.reset();
}

}  // namespace daw::vst3
