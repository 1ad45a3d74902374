// Reading and writing a plug-in's saved state. Component calls run on the caller's thread;
// every controller call, and a whole bundle capture or restore, runs on the main thread. A
// job posted there owns references to everything it touches, so a caller that stops waiting
// leaves nothing dangling behind it.

#include <string>
#include <utility>
#include <vector>

#include "daw/plugin_vst3/memory_stream.h"
#include "daw/plugin_vst3/vst3_plugin_instance.h"

namespace daw::vst3 {

using plugin::PluginError;
using plugin::PluginErrorKind;
using plugin::PluginStateBundle;
using Bytes = std::vector<std::uint8_t>;

namespace {

Unexpected<PluginError> state_failed(std::string message) {
  return Unexpected(PluginError{std::move(message), PluginErrorKind::StateFailed});
}

std::string code_text(tresult result) {
  return "(tresult=" + std::to_string(result) + ")";
}

Vst3Ptr<MemoryStream> stream_over(std::span<const std::uint8_t> bytes) {
  return make_host_object<MemoryStream>(bytes);
}

// The component's state, read through a fresh stream.
Expected<Bytes, PluginError> read_component_state(IComponent* component) {
  const auto stream = make_host_object<MemoryStream>();
  if (const tresult result = component->getState(stream.get()); result != kResultOk) {
    return state_failed("VST3 IComponent::getState failed " + code_text(result));
  }
  auto bytes = stream->take();
  if (!bytes) return state_failed("VST3 component state stream lock poisoned");
  return std::move(*bytes);
}

// None when the controller keeps no state of its own (or there is no controller).
Expected<std::optional<Bytes>, PluginError> read_controller_state(IEditController* controller) {
  if (controller == nullptr) return std::optional<Bytes>();
  const auto stream = make_host_object<MemoryStream>();
  const tresult result = controller->getState(stream.get());
  if (result == kNotImplemented) return std::optional<Bytes>();
  if (result != kResultOk) {
    return state_failed("VST3 IEditController::getState failed " + code_text(result));
  }
  auto bytes = stream->take();
  if (!bytes) return state_failed("VST3 controller state stream lock poisoned");
  return std::optional<Bytes>(std::move(*bytes));
}

Expected<void, PluginError> write_component_state(IComponent* component,
                                                  std::span<const std::uint8_t> bytes) {
  if (const tresult result = component->setState(stream_over(bytes).get()); result != kResultOk) {
    return state_failed("VST3 IComponent::setState failed " + code_text(result));
  }
  return {};
}

// A controller that ignores the component's state (kResultFalse, kNotImplemented) is fine.
Expected<void, PluginError> write_controller_component_state(IEditController* controller,
                                                             std::span<const std::uint8_t> bytes) {
  const tresult result = controller->setComponentState(stream_over(bytes).get());
  if (result != kResultOk && result != kResultFalse && result != kNotImplemented) {
    return state_failed("VST3 IEditController::setComponentState failed " + code_text(result));
  }
  return {};
}

// Unlike setComponentState, kResultFalse is a refusal here.
Expected<void, PluginError> write_controller_state(IEditController* controller,
                                                   std::span<const std::uint8_t> bytes) {
  const tresult result = controller->setState(stream_over(bytes).get());
  if (result != kResultOk && result != kNotImplemented) {
    return state_failed("VST3 IEditController::setState failed " + code_text(result));
  }
  return {};
}

// What a main-thread job of this file needs besides the plug-in objects: the store is brought
// in line with the controller after every controller state write.
struct ParamReread {
  std::vector<std::pair<ParamID, std::size_t>> ids;
  std::shared_ptr<plugin::ParamValueBuffer> params;

  // Not marked pending: the processor got the same state through the component.
  void run(IEditController* controller) const {
    for (const auto& [id, index] : ids)
      params->set_from_host(index, unit_range(controller->getParamNormalized(id)));
  }
};

ParamReread reread_of(const std::unordered_map<ParamID, std::size_t>& index_by_id,
                      std::shared_ptr<plugin::ParamValueBuffer> params) {
  return {{index_by_id.begin(), index_by_id.end()}, std::move(params)};
}

// Runs `work` on the main thread (or at once, see dispatch_to_main_thread); a dispatch that
// fails becomes the caller's StateFailed.
template <typename Work>
auto on_main_thread(MainThreadExecutor* executor, Work work) -> std::invoke_result_t<Work&> {
  auto dispatched = dispatch_to_main_thread(executor, kControllerLifecycle, std::move(work));
  if (!dispatched) return state_failed(std::move(dispatched.error().message));
  return std::move(*dispatched);
}

Expected<void, PluginError> crossed_edit(std::string_view check, std::uint64_t fence,
                                         std::uint64_t observed) {
  return state_failed("VST3 state capture crossed a controller edit at " + std::string(check) +
                      " (flush fence=" + std::to_string(fence) +
                      ", observed=" + std::to_string(observed) + ")");
}

Expected<void, PluginError> check_fence(std::string_view check, std::uint64_t fence,
                                        const ControllerEditCounter& edits) {
  const std::uint64_t observed = edits.value();
  if (observed != fence) return crossed_edit(check, fence, observed);
  return {};
}

}  // namespace

Expected<Bytes, PluginError> Vst3PluginInstance::get_state() {
  return read_component_state(component_.get());
}

Expected<void, PluginError> Vst3PluginInstance::set_state(std::span<const std::uint8_t> state) {
  if (auto written = write_component_state(component_.get(), state); !written) return written;
  if (!controller_) return {};
  return on_main_thread(
      executor_.get(),
      [controller = controller_, bytes = Bytes(state.begin(), state.end()),
       reread = reread_of(index_by_id_, params_)]() -> Expected<void, PluginError> {
        if (auto written = write_controller_component_state(controller.get(), bytes); !written)
          return written;
        reread.run(controller.get());
        return {};
      });
}

Expected<std::optional<Bytes>, PluginError> Vst3PluginInstance::get_controller_state() {
  if (!controller_) return std::optional<Bytes>();
  return on_main_thread(executor_.get(), [controller = controller_]() {
    return read_controller_state(controller.get());
  });
}

Expected<void, PluginError> Vst3PluginInstance::set_controller_state(
    std::span<const std::uint8_t> state) {
  if (!controller_) return {};
  return on_main_thread(
      executor_.get(),
      [controller = controller_, bytes = Bytes(state.begin(), state.end()),
       reread = reread_of(index_by_id_, params_)]() -> Expected<void, PluginError> {
        if (auto written = write_controller_state(controller.get(), bytes); !written)
          return written;
        reread.run(controller.get());
        return {};
      });
}

// Taken only when the processor has every edit: the fence is the edit count at the last
// completed flush, and an edit made since (on the main thread, through the component
// handler) is caught by one of the four checks.
Expected<PluginStateBundle, PluginError> Vst3PluginInstance::capture_state_bundle() {
  if (!flush_fence_) {
    return state_failed("VST3 state capture has no completed parameter flush fence");
  }
  const std::uint64_t fence = *flush_fence_;
  if (auto checked = check_fence("caller pre-dispatch check", fence, *edits_); !checked)
    return Unexpected(std::move(checked.error()));

  auto captured = on_main_thread(
      executor_.get(),
      [component = component_, controller = controller_, edits = edits_,
       fence]() -> Expected<PluginStateBundle, PluginError> {
        if (auto checked = check_fence("main-thread task pre-check", fence, *edits); !checked)
          return Unexpected(std::move(checked.error()));
        PluginStateBundle bundle;
        auto component_state = read_component_state(component.get());
        if (!component_state) return Unexpected(std::move(component_state.error()));
        bundle.component = std::move(*component_state);
        auto controller_state = read_controller_state(controller.get());
        if (!controller_state) return Unexpected(std::move(controller_state.error()));
        bundle.controller = std::move(*controller_state);
        if (auto checked = check_fence("main-thread task post-check", fence, *edits); !checked)
          return Unexpected(std::move(checked.error()));
        return bundle;
      });
  if (!captured) return captured;
  if (auto checked = check_fence("caller post-dispatch check", fence, *edits_); !checked)
    return Unexpected(std::move(checked.error()));
  return captured;
}

// Nothing is rolled back after a failing step: the plug-in may keep part of the new state.
Expected<void, PluginError> Vst3PluginInstance::restore_state_bundle(
    const PluginStateBundle& bundle) {
  return on_main_thread(
      executor_.get(),
      [component = component_, controller = controller_, bundle,
       reread = reread_of(index_by_id_, params_)]() -> Expected<void, PluginError> {
        if (auto written = write_component_state(component.get(), bundle.component); !written)
          return written;
        if (!controller) return {};
        if (auto written = write_controller_component_state(controller.get(), bundle.component);
            !written)
          return written;
        if (bundle.controller) {
          if (auto written = write_controller_state(controller.get(), *bundle.controller); !written)
            return written;
        }
        reread.run(controller.get());
        return {};
      });
}

}  // namespace daw::vst3
