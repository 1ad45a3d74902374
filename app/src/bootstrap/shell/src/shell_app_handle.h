#pragma once

// The shell's application handle: events go to the page bridge, folders come from the XDG
// resolver, main-thread work goes through the GLib dispatcher.

#include <atomic>
#include <memory>

#include "korvanel/platform/folder_resolver.h"
#include "korvanel/platform/main_thread_dispatcher.h"
#include "korvanel/interface/dispatch/app_handle.h"
#include "korvanel/interface/dispatch/async_runtime.h"
#include "korvanel/interface/dispatch/state_registry.h"

namespace korvanel::bootstrap {

class PageBridge;

class ShellAppHandle final : public interface::dispatch::AppHandle {
 public:
  explicit ShellAppHandle(std::shared_ptr<platform::GlibMainThreadDispatcher> main_thread);

  // Events before the bridge exists are dropped (no page could hear them).
  void attach_bridge(PageBridge* bridge) { bridge_.store(bridge, std::memory_order_release); }

  daw::Status emit(std::string_view name, std::string_view payload_json) override;
  daw::Result<std::filesystem::path> app_data_dir() const override;
  daw::Result<std::filesystem::path> resource_dir() const override;
  daw::Result<std::filesystem::path> local_data_dir() const override;
  bool is_main_thread() const override;
  daw::Status run_on_main_thread(interface::dispatch::UniqueFunction<void()> job) override;
  std::vector<std::string> window_labels() const override;
  const interface::dispatch::StateRegistry& states() const override { return registry_; }
  interface::dispatch::AsyncRuntime& async_runtime() override {
    return runtime_;
  }

  interface::dispatch::StateRegistry& registry() {
    return registry_;
  }
  const std::shared_ptr<platform::GlibMainThreadDispatcher>& main_thread() const { return main_thread_; }

 private:
  std::shared_ptr<platform::GlibMainThreadDispatcher> main_thread_;
  platform::AppFolderResolver folders_;
  std::atomic<PageBridge*> bridge_{nullptr};
  interface::dispatch::StateRegistry registry_;
  interface::dispatch::AsyncRuntime runtime_ {
    4, 8
  };
};

}  // namespace korvanel::bootstrap
