#pragma once

// A live VST3 plug-in instance: a class of a loaded module as a component with its audio
// processor and edit controller, activated for real-time or offline rendering and processing
// block by block on the audio thread.
//
// Creation failures (all AudioEngineError::io):
//   "VST3 bundle not found: <path>"
//   "VST3 class_id is not a 32-char hex string: <class id>"
//   "VST3 factory failed: <module loader's message>"
//   "VST3 module operation lock poisoned"
//   "VST3 createInstance failed for class_id <class id> (tresult=<n>)"
//   "VST3 IComponent::initialize failed (tresult=<n>)"
//   "VST3 plugin does not implement IAudioProcessor (= ABI mismatch?)"
// Lifecycle failures (PluginError): "plugin already activated", "VST3 setupProcessing failed
// (tresult=<n>)", "VST3 IComponent::setActive(true|false) failed (tresult=<n>)", "VST3 <teardown
// step> failed (tresult=<n>)". process and flush_parameters answer with the codes below.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "daw/audio_api/audio_engine_error.h"
#include "daw/core/expected.h"
#include "daw/plugin_api/plugin_identifier.h"
#include "daw/plugin_api/plugin_instance.h"
#include "daw/plugin_vst3/component_handler.h"
#include "daw/plugin_vst3/host_application.h"
#include "daw/plugin_vst3/main_thread.h"
#include "daw/plugin_vst3/module_cache.h"
#include "daw/plugin_vst3/param_table.h"
#include "daw/plugin_vst3/process_lists.h"
#include "daw/plugin_vst3/vst3_ptr.h"

namespace daw::vst3 {

// Failure codes of process and flush_parameters; any other code is the plug-in's own result.
enum Vst3ProcessCode : std::int32_t {
  kProcessNotActive = -1,
  kProcessBlockTooLong = -2,
  kProcessPendingChangesFull = -3,
  kProcessInputEventsFull = -4,
  kProcessMappedChangesFull = -5,
  kFlushControllerEdited = -6,
};

// The 16 bytes of a class id written as 32 hexadecimal digits (either letter case), byte k
// from digits 2k (high half) and 2k + 1. None for any other text.
std::optional<Uid> parse_vst3_class_id(std::string_view text);

// The plug-in's MIDI controller assignments on event bus 0: one parameter id per channel
// (16 rows) and controller (130 columns: the 128 controllers, channel pressure, pitch bend),
// kNoParamId where none is assigned.
inline constexpr std::size_t kMidiMappingColumns = 130;
inline constexpr std::size_t kMidiMappingChannels = 16;
inline constexpr std::size_t kMidiMappingColumnPressure = 128;
inline constexpr std::size_t kMidiMappingColumnPitchBend = 129;

struct MidiMappingTable {
  std::array<ParamID, kMidiMappingChannels * kMidiMappingColumns> entries;

  MidiMappingTable() { entries.fill(kNoParamId); }
  ParamID at(std::size_t channel, std::size_t column) const {
    return entries[(channel & 15) * kMidiMappingColumns + column];
  }
};

// Read once, at creation; a controller without IMidiMapping maps nothing.
MidiMappingTable build_midi_mapping_table(IEditController* controller);

// A controller created from the component's controller class, and what was done to join it.
struct SeparateController {
  Vst3Ptr<IEditController> controller;
  bool initialized = false;
  bool component_connected = false;
  bool controller_connected = false;
};

// Creates, initialises and connects the component's separate controller and hands it the
// component's state; an empty controller when any of the first three steps fails.
SeparateController set_up_separate_controller(IComponent* component, IPluginFactory* factory,
                                              FUnknown* host_application);

// One of the component's audio buses as activation sets it up.
enum class BusRole : std::uint8_t { Unused = 0, HostInput = 1, HostOutput = 2 };

struct Vst3BusEntry {
  SpeakerArrangement arrangement = kEmptyArrangement;
  int32 channels_used = 0;
  BusRole role = BusRole::Unused;
  bool active = false;
  bool operator==(const Vst3BusEntry&) const = default;
};

// The chosen bus of each direction and the entries of every bus; none when no bus has a
// channel. Instruments take their host input from an auxiliary bus first.
struct Vst3BusPlan {
  std::vector<Vst3BusEntry> inputs;
  std::vector<Vst3BusEntry> outputs;
  std::optional<std::size_t> chosen_input;
  std::optional<std::size_t> chosen_output;
};
Vst3BusPlan plan_vst3_buses(const std::vector<Vst3AudioBus>& inputs,
                            const std::vector<Vst3AudioBus>& outputs, bool is_instrument);

// Host changes for later frames one instance keeps. In a full store a parameter's new change
// replaces its own waiting ones; with none waiting it takes effect at once, in the next block
// at its frame or the block's end.
inline constexpr std::size_t kScheduledParamChanges = 1024;

class Vst3PluginInstance;

Expected<std::unique_ptr<Vst3PluginInstance>, AudioEngineError> create_vst3_instance(
    ModuleCache& modules, std::shared_ptr<MainThreadExecutor> executor,
    const plugin::PluginIdentifier& identifier);

class Vst3PluginInstance final : public plugin::PluginInstance {
 public:
  // Runs destroy (its result is dropped), releases the plug-in's objects, the module last.
  ~Vst3PluginInstance() override;

  const plugin::PluginInstanceDescriptor& descriptor() const override { return descriptor_; }
  Expected<void, plugin::PluginError> activate(std::uint32_t sample_rate,
                                               std::uint32_t max_block_frames) override;
  Expected<void, plugin::PluginError> activate_offline(std::uint32_t sample_rate,
                                                       std::uint32_t max_block_frames) override;
  Expected<void, plugin::PluginError> deactivate() override;
  plugin::PluginStatus process(plugin::PluginProcessRequest& request) override;
  plugin::PluginStatus flush_parameters() override;

  Expected<std::vector<std::uint8_t>, plugin::PluginError> get_state() override;
  Expected<void, plugin::PluginError> set_state(std::span<const std::uint8_t> state) override;
  Expected<std::optional<std::vector<std::uint8_t>>, plugin::PluginError> get_controller_state()
      override;
  Expected<void, plugin::PluginError> set_controller_state(
      std::span<const std::uint8_t> state) override;
  Expected<plugin::PluginStateBundle, plugin::PluginError> capture_state_bundle() override;
  Expected<void, plugin::PluginError> restore_state_bundle(
      const plugin::PluginStateBundle& bundle) override;

  std::shared_ptr<plugin::ParamValueBuffer> param_store() const override { return params_; }
  std::shared_ptr<plugin::ParamGestureQueue> param_change_queue() const override {
    return gestures_;
  }
  bool set_param_at(std::uint32_t param_id, float value, std::uint32_t sample_offset) override;
  void drop_waiting_param_changes() override;
  void drop_waiting_param_change(std::uint32_t param_id) override;
  void pass_frames(std::uint32_t frames) override;
  std::unique_ptr<plugin::PluginViewFactory> detach_view_factory() override;
  Expected<void, plugin::PluginError> destroy() override;

  // What the tests and the editor look at.
  bool is_active() const { return active_; }
  std::int32_t process_mode() const { return process_mode_; }
  const MidiMappingTable& midi_mapping() const { return midi_mapping_; }
  // The context handed to the plug-in with the last rendered block.
  const ProcessContext& last_process_context() const { return vst_context_; }
  std::size_t input_change_capacity() const { return input_changes_->capacity(); }
  bool has_controller() const { return static_cast<bool>(controller_); }
  bool controller_is_separate() const { return controller_is_separate_; }
  bool component_connected() const { return component_connected_; }
  bool controller_connected() const { return controller_connected_; }
  const std::vector<Vst3BusEntry>& input_buses() const { return input_buses_; }
  const std::vector<Vst3BusEntry>& output_buses() const { return output_buses_; }
  std::uint64_t dropped_unmapped() const {
    return dropped_unmapped_.load(std::memory_order_relaxed);
  }
  std::optional<std::uint64_t> flush_fence() const { return flush_fence_; }
  IComponent* component() const { return component_.get(); }
  IAudioProcessor* processor() const { return processor_.get(); }
  IEditController* controller() const { return controller_.get(); }
  const std::shared_ptr<ControllerEditCounter>& edit_counter() const { return edits_; }

 private:
  friend Expected<std::unique_ptr<Vst3PluginInstance>, AudioEngineError> create_vst3_instance(
      ModuleCache&, std::shared_ptr<MainThreadExecutor>, const plugin::PluginIdentifier&);
  Vst3PluginInstance() = default;

  Expected<void, plugin::PluginError> activate_with_mode(std::uint32_t sample_rate,
                                                         std::uint32_t max_block_frames);
  void report_telemetry();
  // Moves the changes due in a block of `frames` into the input change list: the marked ones
  // at their offsets up to the block's last frame, the scheduled ones at their frames; the
  // scheduled ones past the block wait. A block of 0 frames (the flush) takes every change at
  // offset 0. False when the list filled up.
  bool queue_pending_changes(std::uint32_t frames);
  bool queue_change(ParamID id, ParamValue value, int32 sample_offset);
  void fill_process_context(const daw::ProcessContext& context);

  plugin::PluginInstanceDescriptor descriptor_;
  // Released last: every plug-in object above comes from this module.
  std::shared_ptr<Vst3Module> module_;
  Vst3Ptr<IComponent> component_;
  Vst3Ptr<IAudioProcessor> processor_;
  Vst3Ptr<IEditController> controller_;
  std::shared_ptr<MainThreadExecutor> executor_;

  std::shared_ptr<plugin::ParamValueBuffer> params_;
  std::shared_ptr<plugin::ParamGestureQueue> gestures_;
  std::shared_ptr<ControllerEditCounter> edits_;
  std::shared_ptr<PendingParamChanges> pending_;
  // Host changes for a frame past the next block's start, which the engine hands out up to a
  // turn ahead: each waits, with its own value, for the block its frame falls in. One
  // parameter's changes stand in frame order (equal frames in arrival order), so of several
  // due together the later frame wins. Filled and taken by the thread that processes; room is
  // reserved at creation.
  struct ScheduledParamChange {
    std::uint64_t due = 0;  // on clock_
    std::uint32_t index = 0;
    float value = 0.0f;
  };
  std::vector<ScheduledParamChange> scheduled_;
  // Frames processed or passed since creation: the next block's start.
  std::uint64_t clock_ = 0;
  // Per parameter: how many of its changes wait, and when the last of them is due, so that a
  // change arriving in frame order joins the end of the store without a search.
  struct WaitingChanges {
    std::uint64_t last_due = 0;
    std::uint32_t count = 0;
  };
  std::vector<WaitingChanges> waiting_;
  // The descriptor's index of a parameter id.
  std::optional<std::size_t> param_index(std::uint32_t param_id) const;
  // Keeps a change for a later frame; false when the store is full and the parameter has
  // nothing waiting.
  bool schedule(std::size_t index, float value, std::uint32_t sample_offset);
  // Forgets the parameter's changes waiting for a frame.
  void drop_scheduled(std::size_t index);
  // Hands each change due in the next `frames` frames (every one for 0) to `apply` with its
  // offset in the block, in the store's order, and moves the clock past the block.
  template <typename Apply>
  void take_due_changes(std::uint32_t frames, Apply apply);
  std::shared_ptr<ComponentHandlerState> handler_state_;
  Vst3Ptr<HostApplication> host_application_;
  Vst3Ptr<ComponentHandler> handler_;
  Vst3Ptr<InputParameterChanges> input_changes_;
  Vst3Ptr<DiscardedParameterChanges> output_changes_;
  Vst3Ptr<InputEventList> input_events_;
  Vst3Ptr<OutputEventList> output_events_;
  std::vector<ParamID> param_ids_;
  std::unordered_map<ParamID, std::size_t> index_by_id_;
  MidiMappingTable midi_mapping_;
  std::optional<std::uint64_t> flush_fence_ = 0;

  bool controller_is_separate_ = false;
  bool component_connected_ = false;
  bool controller_connected_ = false;
  bool teardown_done_ = false;
  bool active_ = false;
  bool destroyed_ = false;
  bool view_factory_taken_ = false;

  std::int32_t process_mode_ = kRealtime;
  std::uint32_t sample_rate_ = 0;
  std::uint32_t max_block_ = 0;
  std::vector<Vst3BusEntry> input_buses_;
  std::vector<Vst3BusEntry> output_buses_;
  int32 num_inputs_ = 0;
  int32 num_outputs_ = 0;
  int32 event_output_buses_ = 0;
  std::vector<float> in_left_, in_right_, out_left_, out_right_;
  std::vector<AudioBusBuffers> input_records_, output_records_;
  std::vector<std::array<Sample32*, 2>> input_pointers_, output_pointers_;
  ProcessContext vst_context_{};
  std::atomic<std::uint64_t> dropped_unmapped_{0};
  std::size_t used_changes_ = 0;
};

}  // namespace daw::vst3
