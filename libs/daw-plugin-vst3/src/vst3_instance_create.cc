/*
 * Builds a ready-to-activate VST3 instance from a bundle path and class ID. The bundle's module
 * comes from the cache, and its factory makes the component. The edit controller is either the
 * component itself or a separate object that is created, initialised, connected and given the
 * component's state. Parameter tables, the component handler with its shared state, the event and
 * parameter lists and the probed bus counts are then filled into the instance. Error texts carry
 * the fragments that plugin_error_from_engine_error matches, so their wording decides the reported
 * error kind.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "daw/plugin_vst3/bundle_scan.h"
#include "daw/plugin_vst3/memory_stream.h"
#include "daw/plugin_vst3/param_table.h"
#include "daw/plugin_vst3/vst3_plugin_instance.h"

namespace daw::vst3 {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Negative bus counts become 0 and counts above 65535 are capped, so the result fits the 16-bit
// capability fields.
std::uint16_t bus_count(IComponent* component, MediaType type, BusDirection direction) {
  return static_cast<std::uint16_t>(std::clamp(component->getBusCount(type, direction), 0, 65535));
}

AudioEngineError io(std::string message) {
  return AudioEngineError::io(std::move(message));
}

}  // namespace

std::optional<Uid> parse_vst3_class_id(std::string_view text) {
  // Exactly 32 hex digits, in either case, give 16 bytes in text order: "0A" as the first pair
  // puts 10 in byte 0. Any other length or character yields nullopt.
  if (text.size() != 32) return std::nullopt;
  Uid uid;
  for (std::size_t k = 0; k < 16; ++k) {
    const int high = hex_digit(text[2 * k]);
    const int low = hex_digit(text[2 * k + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    uid.bytes[k] = static_cast<uint8>(high * 16 + low);
  }
  return uid;
}

// Asks for the assignment of every channel and controller-number column on event bus 0 and stores
// each parameter ID found at channel * kMidiMappingColumns + column. A controller without
// IMidiMapping leaves the table as default-constructed.
MidiMappingTable build_midi_mapping_table(IEditController* controller) {
  MidiMappingTable table;
  const auto mapping = query_interface<IMidiMapping>(controller);
  if (!mapping) return table;
  for (std::size_t channel = 0; channel < kMidiMappingChannels; ++channel) {
    for (std::size_t column = 0; column < kMidiMappingColumns; ++column) {
      ParamID answer = kNoParamId;
      // Only kResultOk with a real ID is stored; a failed call leaves that cell untouched.
      if (mapping->getMidiControllerAssignment(0, static_cast<int16>(channel),
                                               static_cast<CtrlNumber>(column),
                                               answer) == kResultOk &&
          answer != kNoParamId) {
        table.entries[channel * kMidiMappingColumns + column] = answer;
      }
    }
  }
  return table;
}

// Each step can stop the setup and return what was reached: no controller class, a failed
// createInstance or a failed initialize leave out.controller empty. The flags let destroy undo
// exactly the steps that succeeded.
SeparateController set_up_separate_controller(IComponent* component, IPluginFactory* factory,
                                              FUnknown* host_application) {
  SeparateController out;
  TUID class_id = {};
  if (component->getControllerClassId(class_id) != kResultOk) return out;
  void* created = nullptr;
  if (factory->createInstance(class_id, IEditController::iid.tuid(), &created) != kResultOk ||
      created == nullptr) {
    return out;
  }
  auto controller = Vst3Ptr<IEditController>::adopt(static_cast<IEditController*>(created));
  if (controller->initialize(host_application) != kResultOk) return out;
  out.initialized = true;

  {
    const auto component_point = query_interface<IConnectionPoint>(component);
    const auto controller_point = query_interface<IConnectionPoint>(controller.get());
    if (component_point && controller_point) {
      // Each side connects to the other; the two results are kept apart because either may fail
      // alone.
      out.component_connected = component_point->connect(controller_point.get()) == kResultOk;
      out.controller_connected = controller_point->connect(component_point.get()) == kResultOk;
    }
  }

  // The controller starts from the component's state; either side may refuse, which only
  // leaves the controller at its defaults.
  const auto stream = make_host_object<MemoryStream>();
  static_cast<void>(component->getState(stream.get()));
  static_cast<void>(stream->seek(0, IBStream::kIBSeekSet, nullptr));
  static_cast<void>(controller->setComponentState(stream.get()));

  out.controller = std::move(controller);
  return out;
}

Expected<std::unique_ptr<Vst3PluginInstance>, AudioEngineError> create_vst3_instance(
    ModuleCache& modules, std::shared_ptr<MainThreadExecutor> executor,
    const plugin::PluginIdentifier& identifier) {
  // The identifier must hold the VST3 alternative, otherwise std::get throws
  // std::bad_variant_access.
  const auto& vst3_id = std::get<plugin::Vst3PluginIdentifier>(identifier);
  const std::filesystem::path bundle = vst3_id.path;
  std::error_code status_error;
  // Calling status with an error_code does not throw; a missing path and a status error both
  // produce the "bundle not found" message.
  if (!std::filesystem::exists(std::filesystem::status(bundle, status_error))) {
    return Unexpected(io("VST3 bundle not found: " + vst3_id.path));
  }
  const std::optional<Uid> class_id = parse_vst3_class_id(vst3_id.class_id);
  if (!class_id) {
    return Unexpected(io("VST3 class_id is not a 32-char hex string: " + vst3_id.class_id));
  }

  auto loaded = modules.get_or_load(bundle);
  if (!loaded) {
    // Non-Io load errors keep their own kind; Io ones are reworded as "factory failed" so they map
    // to FactoryFailed.
    if (loaded.error().kind() != AudioEngineError::Kind::Io) return Unexpected(loaded.error());
    return Unexpected(io("VST3 factory failed: " + loaded.error().detail()));
  }
  std::shared_ptr<Vst3Module> module = std::move(*loaded);
  // The module's operation lock is held until this function returns, covering every factory and
  // component call below.
  auto operations = module->lock_operations();
  if (!operations) return Unexpected(io("VST3 module operation lock poisoned"));

  const auto host = make_host_object<HostApplication>();
  // The host object is handed to the plug-in through its IHostApplication base as an FUnknown
  // pointer.
  FUnknown* host_unknown = static_cast<IHostApplication*>(host.get());
  IPluginFactory* factory = module->factory();

  void* created = nullptr;
  const tresult made = factory->createInstance(class_id->tuid(), IComponent::iid.tuid(), &created);
  // This message contains "class_id" but not "class_id is not", so it maps to ClassIdMismatch.
  if (made != kResultOk || created == nullptr) {
    return Unexpected(io("VST3 createInstance failed for class_id " + vst3_id.class_id +
                         " (tresult=" + std::to_string(made) + ")"));
  }
  auto component = Vst3Ptr<IComponent>::adopt(static_cast<IComponent*>(created));
  if (const tresult initialized = component->initialize(host_unknown); initialized != kResultOk) {
    return Unexpected(
        io("VST3 IComponent::initialize failed (tresult=" + std::to_string(initialized) + ")"));
  }
  auto processor = query_interface<IAudioProcessor>(component.get());
  if (!processor) {
    // initialize succeeded, so terminate keeps the pair balanced before the release.
    component->terminate();
    return Unexpected(io("VST3 plugin does not implement IAudioProcessor (= ABI mismatch?)"));
  }

  std::unique_ptr<Vst3PluginInstance> instance(new Vst3PluginInstance());
  Vst3PluginInstance& self = *instance;
  // A single-component plug-in exposes the controller on the component itself; only when it does
  // not is a separate controller made from the component's controller class ID.
  self.controller_ = query_interface<IEditController>(component.get());
  if (!self.controller_) {
    SeparateController separate =
        set_up_separate_controller(component.get(), factory, host_unknown);
    self.controller_ = std::move(separate.controller);
    // controller_is_separate_ follows initialize rather than creation, so destroy calls terminate
    // only on a separate controller that was initialised.
    self.controller_is_separate_ = separate.initialized;
    self.component_connected_ = separate.component_connected;
    self.controller_connected_ = separate.controller_connected;
  }

  // param_ids_, params_ and index_by_id_ all come from the same table; waiting_ gets one slot per
  // parameter ID.
  Vst3ParamTable table = build_vst3_param_table(self.controller_.get());
  self.param_ids_ = vst3_param_ids(table.descriptors);
  self.params_ = table.values;
  self.index_by_id_ = table.index_by_id;
  self.pending_ = std::make_shared<PendingParamChanges>(self.param_ids_);
  self.scheduled_.reserve(kScheduledParamChanges);
  self.waiting_.resize(self.param_ids_.size());
  // One input queue per parameter plus kExtraParamQueues, all allocated here.
  self.input_changes_ =
      make_host_object<InputParameterChanges>(table.descriptors.size() + kExtraParamQueues);
  self.midi_mapping_ = build_midi_mapping_table(self.controller_.get());
  self.gestures_ = std::make_shared<plugin::ParamGestureQueue>();
  self.edits_ = std::make_shared<ControllerEditCounter>();

  // The handler state is given the instance's parameter data, pending changes, gesture queue, edit
  // counter and controller before the handler is built around it; destroy later clears its
  // controller.
  self.handler_state_ = std::make_shared<ComponentHandlerState>();
  self.handler_state_->params = self.params_;
  self.handler_state_->index_by_id = table.index_by_id;
  self.handler_state_->pending = self.pending_;
  self.handler_state_->gestures = self.gestures_;
  self.handler_state_->edits = self.edits_;
  self.handler_state_->controller = self.controller_;
  self.handler_ = make_host_object<ComponentHandler>(self.handler_state_);
  // The handler is installed only when some controller exists, and its result is ignored.
  if (self.controller_)
    static_cast<void>(self.controller_->setComponentHandler(self.handler_.get()));

  plugin::PluginInfo info;
  // Described metadata is kept when the factory supplies it; otherwise only the identifier is
  // filled in.
  if (auto described = describe_vst3_class(factory, *class_id, bundle)) {
    info = std::move(*described);
  } else {
    info.identifier = identifier;
  }
  const bool ara = info.capabilities.ara;
  // All capabilities except the ara flag are reset and replaced with counts read from the live
  // component, marked as probed.
  info.capabilities = {};
  info.capabilities.ara = ara;
  info.capabilities.probed = true;
  info.capabilities.event_input_buses = bus_count(component.get(), kEvent, kInput);
  info.capabilities.event_output_buses = bus_count(component.get(), kEvent, kOutput);
  info.capabilities.audio_input_buses = bus_count(component.get(), kAudio, kInput);
  info.capabilities.audio_output_buses = bus_count(component.get(), kAudio, kOutput);
  self.event_output_buses_ = info.capabilities.event_output_buses;

  self.descriptor_.class_info = std::move(info);
  self.descriptor_.params = std::move(table.descriptors);
  self.descriptor_.latency_samples = processor->getLatencySamples();

  // Output parameter changes go to a sink that discards them.
  self.output_changes_ = make_host_object<DiscardedParameterChanges>();
  self.input_events_ = make_host_object<InputEventList>();
  self.output_events_ = make_host_object<OutputEventList>();
  self.host_application_ = host;
  self.executor_ = std::move(executor);
  // The remaining members are moved in after the last step that can fail.
  self.component_ = std::move(component);
  self.processor_ = std::move(processor);
  self.module_ = std::move(module);
  return instance;
}

}  // namespace daw::vst3
