/*
 * Host-side entry points for VST3: finding plug-in classes under the given folders and creating
 * instances. Instances are made on the calling thread or, once a main-thread executor is
 * installed, on that executor's thread. Errors from the engine layer become plugin errors by
 * matching fragments of their message text.
 */
#include "daw/plugin_vst3/vst3_host.h"

#include <array>
#include <string_view>
#include <utility>

#include "daw/plugin_vst3/bundle_scan.h"
#include "daw/plugin_vst3/main_thread_instance.h"
#include "daw/plugin_vst3/vst3_plugin_instance.h"

namespace daw::vst3 {

using plugin::PluginError;
using plugin::PluginErrorKind;
using plugin::PluginInstance;

// Scans the table top to bottom and takes the first fragment found in the message; with no match
// the kind is InstantiateFailed. A message such as "VST3 class_id is not a 32-char hex string"
// stops at InvalidIdentifier before reaching the plain "class_id" entry.
plugin::PluginError plugin_error_from_engine_error(const AudioEngineError& error) {
  // Order matters: "class_id is not" must win over the plain "class_id" of createInstance.
  // Recovery code reads the kinds, so the table stays as it is.
  static constexpr std::array<std::pair<std::string_view, PluginErrorKind>, 4> kKinds{{
      {"bundle not found", PluginErrorKind::NotFound},
      {"class_id is not", PluginErrorKind::InvalidIdentifier},
      {"factory failed", PluginErrorKind::FactoryFailed},
      {"class_id", PluginErrorKind::ClassIdMismatch},
  }};
  std::string text = error.to_string();
  PluginErrorKind kind = PluginErrorKind::InstantiateFailed;
  for (const auto& [fragment, candidate] : kKinds) {
    if (text.find(fragment) != std::string::npos) {
      kind = candidate;
      break;
    }
  }
  return {std::move(text), kind};
}

Vst3Host::Vst3Host() : modules_(&ModuleCache::process()) {}

// Only one executor can be installed; a second call fails and leaves the first in place.
Status Vst3Host::install_main_thread_executor(std::shared_ptr<MainThreadExecutor> executor) {
  const std::lock_guard lock(mutex_);
  if (executor_) return fail("VST3 main-thread executor is already installed");
  executor_ = std::move(executor);
  return {};
}

std::shared_ptr<MainThreadExecutor> Vst3Host::main_thread_executor() const {
  const std::lock_guard lock(mutex_);
  return executor_;
}

Expected<std::vector<plugin::PluginInfo>, PluginError> Vst3Host::scan(
    const std::vector<std::filesystem::path>& roots,
    const std::function<void(plugin::HostScanProgress)>& progress) {
  std::vector<std::filesystem::path> bundles;
  for (const auto& root : roots)
    find_vst3_bundles(root, bundles);
  // The total is capped at UINT32_MAX to fit the progress record, and completed stops at the same
  // cap.
  const auto total = static_cast<std::uint32_t>(std::min<std::size_t>(bundles.size(), UINT32_MAX));
  std::vector<plugin::PluginInfo> found;
  std::uint32_t completed = 0;
  for (const auto& bundle : bundles) {
    // Progress is reported before each bundle, so completed counts the bundles already finished; a
    // bundle whose scan fails adds no classes but still counts as done.
    if (progress) progress({bundle.string(), total, completed});
    if (auto classes = scan_vst3_bundle(bundle)) {
      for (auto& info : *classes)
        found.push_back(std::move(info));
    }
    if (completed < UINT32_MAX) ++completed;
  }
  // A final report with an empty name marks the end, with completed equal to total.
  if (progress) progress({std::string(), total, completed});
  return found;
}

Expected<std::unique_ptr<PluginInstance>, PluginError> Vst3Host::instantiate(
    const plugin::PluginIdentifier& identifier) {
  std::shared_ptr<MainThreadExecutor> executor = main_thread_executor();
  if (!executor) {
    // Without an executor the instance is created on the calling thread and is given no executor.
    auto made = create_vst3_instance(*modules_, nullptr, identifier);
    if (!made) return Unexpected(plugin_error_from_engine_error(made.error()));
    return std::unique_ptr<PluginInstance>(std::move(*made));
  }
  // A result that arrives after the caller stopped waiting is dropped on the main thread,
  // and with it the instance (its destructor runs destroy there).
  auto dispatched = dispatch_to_main_thread(
      executor.get(), kControllerLifecycle,
      [modules = modules_, executor,
       identifier]() -> Expected<std::unique_ptr<PluginInstance>, PluginError> {
        auto made = create_vst3_instance(*modules, executor, identifier);
        if (!made) return Unexpected(plugin_error_from_engine_error(made.error()));
        return std::unique_ptr<PluginInstance>(std::move(*made));
      });
  // A failed dispatch, as opposed to a failed creation, is reported as InstantiateFailed with the
  // dispatch error's text embedded.
  if (!dispatched) {
    const PluginError failure{dispatched.error().message, PluginErrorKind::StateFailed};
    return Unexpected(
        PluginError{"VST3 main-thread instantiate dispatch failed: " + failure.to_string(),
                    PluginErrorKind::InstantiateFailed});
  }
  // The creation ran but failed; its error passes through unchanged.
  if (!*dispatched) return Unexpected(std::move(dispatched->error()));
  // A created instance is wrapped in MainThreadPluginInstance together with the executor it was
  // made on.
  return std::unique_ptr<PluginInstance>(
      std::make_unique<MainThreadPluginInstance>(std::move(executor), std::move(**dispatched)));
}

}  // namespace daw::vst3
