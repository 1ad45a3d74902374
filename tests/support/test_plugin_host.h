#pragma once

// A plug-in host that hands out the in-process test plug-ins (test_plugins.h) by class id,
// for code that creates its own instances through a host (offline renders). An unknown class
// is NotFound, as an uninstalled plug-in is; `fail_next` makes one class fail to instantiate.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "daw/plugin_api/plugin_host.h"

namespace korvanel::testing {

class TestPluginHost : public daw::plugin::PluginHost {
 public:
  using Factory = std::function<std::unique_ptr<daw::plugin::PluginInstance>()>;

  // Instances of `class_id` come from `factory`.
  void offer(std::string class_id, Factory factory) {
    std::lock_guard lock(mutex_);
    factories_[std::move(class_id)] = std::move(factory);
  }

  // The next instantiation of `class_id` fails with `error`.
  void fail_next(std::string class_id, daw::plugin::PluginError error) {
    std::lock_guard lock(mutex_);
    failures_[std::move(class_id)] = std::move(error);
  }

  // Class ids in the order they were instantiated.
  std::vector<std::string> instantiated() const {
    std::lock_guard lock(mutex_);
    return instantiated_;
  }

  daw::Expected<std::vector<daw::plugin::PluginInfo>, daw::plugin::PluginError> scan(
      const std::vector<std::filesystem::path>&,
      const std::function<void(daw::plugin::HostScanProgress)>&) override {
    return std::vector<daw::plugin::PluginInfo>{};
  }

  daw::Expected<std::unique_ptr<daw::plugin::PluginInstance>, daw::plugin::PluginError>
  instantiate(const daw::plugin::PluginIdentifier& identifier) override {
    std::lock_guard lock(mutex_);
    const std::string& id = std::get<daw::plugin::Vst3PluginIdentifier>(identifier).class_id;
    if (const auto failure = failures_.find(id); failure != failures_.end()) {
      daw::plugin::PluginError error = std::move(failure->second);
      failures_.erase(failure);
      return daw::Unexpected(std::move(error));
    }
    const auto factory = factories_.find(id);
    if (factory == factories_.end()) {
      return daw::Unexpected(daw::plugin::PluginError{"plug-in " + id + " is not installed",
                                                      daw::plugin::PluginErrorKind::NotFound});
    }
    instantiated_.push_back(id);
    return factory->second();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Factory> factories_;
  std::map<std::string, daw::plugin::PluginError> failures_;
  std::vector<std::string> instantiated_;
};

}  // namespace korvanel::testing
