#pragma once

// The instance Vst3Host hands out once a main-thread executor is installed. Whoever owns it
// (the audio thread, the control worker, a command's thread), activation, deactivation,
// teardown and the freeing of the plug-in happen on the main thread; every other operation
// goes straight to the inner instance on the caller's thread.
//
// An inner instance that cannot be brought back from, or torn down on, the main thread is
// abandoned: never used again, never destroyed or freed on another thread. Such leaks are
// counted (abandoned_instance_count).
//
// Texts: "VST3 main-thread activation owner was already taken", "VST3 main-thread activation
// did not return the instance" (StateFailed), "VST3 main-thread destroy dispatch failed:
// <error display>" (DestroyFailed), and the dispatch texts of main_thread.h (StateFailed).

#include <cstdint>
#include <memory>

#include "daw/plugin_api/plugin_instance.h"
#include "daw/plugin_vst3/main_thread.h"

namespace daw::vst3 {

class MainThreadPluginInstance final : public plugin::PluginInstance {
 public:
  MainThreadPluginInstance(std::shared_ptr<MainThreadExecutor> executor,
                           std::unique_ptr<plugin::PluginInstance> inner);
  // On the main thread: destroy and free the inner instance now. Elsewhere: post that and
  // return at once; a refused post abandons the instance.
  ~MainThreadPluginInstance() override;

  const plugin::PluginInstanceDescriptor& descriptor() const override;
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
  std::shared_ptr<plugin::ParamValueBuffer> param_store() const override;
  std::shared_ptr<plugin::ParamGestureQueue> param_change_queue() const override;
  bool set_param_at(std::uint32_t param_id, float value, std::uint32_t sample_offset) override;
  void drop_waiting_param_changes() override;
  void drop_waiting_param_change(std::uint32_t param_id) override;
  void pass_frames(std::uint32_t frames) override;
  std::unique_ptr<plugin::PluginViewFactory> detach_view_factory() override;
  bool is_main_thread_owned() const override { return true; }
  // Succeeds without doing anything once the inner instance is gone.
  Expected<void, plugin::PluginError> destroy() override;

  // The inner instance, for tests; null once destroyed or abandoned.
  plugin::PluginInstance* inner() const { return inner_.get(); }

 private:
  plugin::PluginInstance& live() const;
  template <typename Operation>
  Expected<void, plugin::PluginError> lifecycle_call(Operation operation);

  std::shared_ptr<MainThreadExecutor> executor_;
  std::unique_ptr<plugin::PluginInstance> inner_;
};

// Instances left behind by main-thread lifecycle calls, teardowns and disposals that could
// not complete there, over the life of the process.
std::uint64_t abandoned_instance_count();

}  // namespace daw::vst3
