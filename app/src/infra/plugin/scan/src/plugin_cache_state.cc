/*
 * Serves and replaces the in-memory plug-in list that the scan cache holds, which is guarded by a
 * lock that can fail. The flattening helper joins the plug-ins of all cache entries in entry
 * order. A commit saves the cache file first and swaps the list only after the save succeeds, so a
 * failed save leaves memory as it was.
 */
#include "korvanel/infra/plugin/plugin_cache_state.h"

namespace korvanel::infra::plugin {

using daw::plugin::PluginInfo;

std::vector<PluginInfo> cached_plugins(const PluginCacheFile& cache) {
  std::size_t total = 0;
  for (const auto& entry : cache.entries)
    total += entry.plugins.size();
  std::vector<PluginInfo> out;
  out.reserve(total);  // one allocation of the exact size, none for an empty cache
  for (const auto& entry : cache.entries) {
    out.insert(out.end(), entry.plugins.begin(), entry.plugins.end());
  }
  return out;
}

daw::Result<std::vector<PluginInfo>> list_available_plugins(PluginCacheState& state) {
  auto guard = state.plugins.lock();
  if (!guard) return daw::fail(guard.error());
  // Returns a copy made under the lock, so callers keep no reference into the shared list.
  return **guard;
}

daw::Status PluginScanCommit::commit(const PluginCacheFile& payload,
                                     const std::vector<PluginInfo>& plugins) {
  if (daw::Status saved = payload.save(cache_path_); !saved) return saved;
  // The copy is made before the lock is taken, so the lock is held only for the move.
  std::vector<PluginInfo> copy = plugins;
  auto guard = state_->plugins.lock();
  if (!guard) return daw::fail(guard.error());
  **guard = std::move(copy);
  return {};
}

}  // namespace korvanel::infra::plugin
