#pragma once

// The list of known plug-ins that plug-in creation looks up, behind one lock ("cache
// poisoned" once a holder unwound). Start-up fills it from the cache file, a scan commit
// replaces it whole, a relocation swaps the records of one class.

#include <filesystem>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/poison_mutex.h"
#include "daw/plugin_api/plugin_info.h"
#include "korvanel/infra/plugin/plugin_cache_file.h"
#include "korvanel/infra/plugin/scan_service.h"

namespace korvanel::infra::plugin {

struct PluginCacheState {
  daw::PoisonMutex<std::vector<daw::plugin::PluginInfo>> plugins{"cache"};
};

// The plug-ins of every entry, entry by entry, in file order, whatever the entry's error:
// nothing is dropped, merged or sorted, so a class two entries list is there twice.
std::vector<daw::plugin::PluginInfo> cached_plugins(const PluginCacheFile& cache);

// A copy of the list, or "cache poisoned".
daw::Result<std::vector<daw::plugin::PluginInfo>> list_available_plugins(PluginCacheState& state);

// Saves the new cache file first; only after that succeeded is the list replaced.
class PluginScanCommit final : public ScanCommitter {
 public:
  PluginScanCommit(std::filesystem::path cache_path, std::shared_ptr<PluginCacheState> state)
      : cache_path_(std::move(cache_path)), state_(std::move(state)) {}

  daw::Status commit(const PluginCacheFile& payload,
                     const std::vector<daw::plugin::PluginInfo>& plugins) override;

 private:
  std::filesystem::path cache_path_;
  std::shared_ptr<PluginCacheState> state_;
};

}  // namespace korvanel::infra::plugin
