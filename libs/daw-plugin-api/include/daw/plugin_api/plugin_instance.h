#pragma once

// The operations through which the engine, plug-in creation and the plug-in control worker
// drive one live plug-in instance. The table order is part of the interface: descriptor,
// activate, activate offline, deactivate, process, flush parameters, get state, set state,
// get controller state, set controller state, capture and restore the state bundle, the
// parameter store, the gesture queue, set parameter (now and at an offset), the editor
// factory, the main-thread-ownership test and destroy.
//
// An instance has one owner at a time and moves between owners (creation, the audio thread,
// the control worker, teardown); no two operations run at once on one instance.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "daw/core/expected.h"
#include "daw/plugin_api/param_gesture_queue.h"
#include "daw/plugin_api/param_value_buffer.h"
#include "daw/plugin_api/plugin_error.h"
#include "daw/plugin_api/plugin_info.h"
#include "daw/plugin_api/plugin_process_request.h"
#include "daw/plugin_api/plugin_view.h"

namespace daw::plugin {

// What the instance was created from, fixed for its whole life.
struct PluginInstanceDescriptor {
  // The class descriptor with capabilities probed at creation.
  PluginInfo class_info;
  // A parameter's position here is its index in the parameter store.
  std::vector<PluginParamInfo> params;
  std::uint32_t latency_samples = 0;
};

struct PluginStateBundle {
  std::vector<std::uint8_t> component;
  // Absent without an edit controller or when the controller keeps no state of its own.
  std::optional<std::vector<std::uint8_t>> controller;
  bool operator==(const PluginStateBundle&) const = default;
};

// Success, or the plug-in's signed failure code. Never allocates: process and
// flush_parameters run on the audio thread.
using PluginStatus = Expected<void, std::int32_t>;

class PluginInstance {
 public:
  PluginInstance() = default;
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;
  virtual ~PluginInstance() = default;

  // 1. The same object for the instance's life.
  virtual const PluginInstanceDescriptor& descriptor() const = 0;
  // 2, 3. Prepare processing at a rate for blocks of at most `max_block_frames`.
  virtual Expected<void, PluginError> activate(std::uint32_t sample_rate,
                                               std::uint32_t max_block_frames) = 0;
  virtual Expected<void, PluginError> activate_offline(std::uint32_t sample_rate,
                                                       std::uint32_t max_block_frames) = 0;
  // 4. A no-op when not active.
  virtual Expected<void, PluginError> deactivate() = 0;
  // 5. Renders one block (also one of 0 frames). May throw: every engine caller guards it.
  virtual PluginStatus process(PluginProcessRequest& request) = 0;
  // 6. Hands pending parameter changes to the plug-in without audio.
  virtual PluginStatus flush_parameters() = 0;
  // 7 to 12. Never called on the audio thread.
  virtual Expected<std::vector<std::uint8_t>, PluginError> get_state() = 0;
  virtual Expected<void, PluginError> set_state(std::span<const std::uint8_t> state) = 0;
  virtual Expected<std::optional<std::vector<std::uint8_t>>, PluginError>
  get_controller_state() = 0;
  virtual Expected<void, PluginError> set_controller_state(std::span<const std::uint8_t> state) = 0;
  virtual Expected<PluginStateBundle, PluginError> capture_state_bundle() = 0;
  virtual Expected<void, PluginError> restore_state_bundle(const PluginStateBundle& bundle) = 0;
  // 13, 14. Shared with the parameter throttle; the same objects for the instance's life.
  virtual std::shared_ptr<ParamValueBuffer> param_store() const = 0;
  virtual std::shared_ptr<ParamGestureQueue> param_change_queue() const = 0;
  // 15, 16. False when the id is not among the descriptor's parameters; the value is
  // clamped to 0..1.
  virtual bool set_param(std::uint32_t param_id, float value) {
    return set_param_at(param_id, value, 0);
  }
  virtual bool set_param_at(std::uint32_t param_id, float value, std::uint32_t sample_offset) = 0;
  // Drops the changes waiting for a later frame: at a transport jump they belong to the old
  // position. Called where set_param_at is.
  virtual void drop_waiting_param_changes() {}
  // The same for one parameter (a write lock on a lane that has no value yet).
  virtual void drop_waiting_param_change(std::uint32_t /*param_id*/) {}
  // A block of `frames` went by without the instance processing it (its slot is bypassed):
  // the changes waiting for a frame in it take effect as values for the next block it
  // processes, the later ones come that much nearer. Called where process is.
  virtual void pass_frames(std::uint32_t /*frames*/) {}
  // 17. The editor factory on the first call of an instance with an edit controller; null
  // on every other.
  virtual std::unique_ptr<PluginViewFactory> detach_view_factory() = 0;
  // 18. True when the instance may only be released after an explicit teardown.
  virtual bool is_main_thread_owned() const { return false; }
  // 19. Deactivates when active, then shuts the plug-in down once; a second call succeeds
  // without doing anything.
  virtual Expected<void, PluginError> destroy() = 0;
};

}  // namespace daw::plugin
