#pragma once

// How the rest of the program finds plug-in classes and creates live instances of them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "daw/plugin_api/plugin_error.h"
#include "daw/plugin_api/plugin_identifier.h"
#include "daw/plugin_api/plugin_info.h"
#include "daw/plugin_api/plugin_instance.h"

namespace daw::plugin {

// Where an in-process scan is: before bundle `completed` of `total`, then once more at the
// end with an empty path and completed == total.
struct HostScanProgress {
  std::string current_path;
  std::uint32_t total = 0;
  std::uint32_t completed = 0;
  bool operator==(const HostScanProgress&) const = default;
};

class PluginHost {
 public:
  PluginHost() = default;
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;
  virtual ~PluginHost() = default;

  // 1. The classes of every bundle below the roots, scanned in this process.
  virtual Expected<std::vector<PluginInfo>, PluginError> scan(
      const std::vector<std::filesystem::path>& roots,
      const std::function<void(HostScanProgress)>& progress) = 0;
  // 2. A new live instance owned by the caller.
  virtual Expected<std::unique_ptr<PluginInstance>, PluginError> instantiate(
      const PluginIdentifier& identifier) = 0;
};

}  // namespace daw::plugin
