#pragma once

// The program's plug-in host. Creates VST3 instances, on the UI main thread once the
// application has installed its main-thread executor (the instance is then wrapped so that
// its lifecycle stays there too), and scans bundles in this process for tests and tools (the
// application scans through probe children).
//
// Texts: "VST3 main-thread executor is already installed"; "VST3 main-thread instantiate
// dispatch failed: <dispatch error display>" (InstantiateFailed).

#include <memory>
#include <mutex>

#include "daw/audio_api/audio_engine_error.h"
#include "daw/plugin_api/plugin_host.h"
#include "daw/plugin_vst3/main_thread.h"
#include "daw/plugin_vst3/module_cache.h"

namespace daw::vst3 {

// A creation failure at the host's boundary: the engine error's display text as the message,
// the kind chosen by what that text contains (first match of "bundle not found",
// "class_id is not", "factory failed", "class_id"; else InstantiateFailed).
plugin::PluginError plugin_error_from_engine_error(const AudioEngineError& error);

class Vst3Host final : public plugin::PluginHost {
 public:
  // Shares the process-wide module cache; no executor yet.
  Vst3Host();

  // Once: a second install keeps the first executor and fails.
  Status install_main_thread_executor(std::shared_ptr<MainThreadExecutor> executor);
  std::shared_ptr<MainThreadExecutor> main_thread_executor() const;

  // Never fails; a bundle that cannot be scanned contributes nothing.
  Expected<std::vector<plugin::PluginInfo>, plugin::PluginError> scan(
      const std::vector<std::filesystem::path>& roots,
      const std::function<void(plugin::HostScanProgress)>& progress) override;
  // Without an executor: a bare Vst3PluginInstance made on this thread. With one: made on the
  // main thread, returned as a MainThreadPluginInstance.
  Expected<std::unique_ptr<plugin::PluginInstance>, plugin::PluginError> instantiate(
      const plugin::PluginIdentifier& identifier) override;

 private:
  ModuleCache* modules_;
  mutable std::mutex mutex_;
  std::shared_ptr<MainThreadExecutor> executor_;
};

}  // namespace daw::vst3
