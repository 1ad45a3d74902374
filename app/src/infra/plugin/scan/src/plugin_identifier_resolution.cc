/*
 * Turns a "path|classId" plug-in id into a VST3 identifier. When a saved bundle path no longer
 * exists, it looks in the cached plug-ins for another existing bundle that provides the same class
 * id. It also stores newly probed plug-in capabilities both in the in-memory list and in the cache
 * file.
 */
#include "korvanel/infra/plugin/plugin_identifier_resolution.h"

#include <optional>
#include <string>
#include <system_error>

#include "daw/core/ascii_case.h"
#include "daw/core/log.h"

namespace korvanel::infra::plugin {
namespace {

using daw::plugin::PluginIdentifier;
using daw::plugin::Vst3PluginIdentifier;

// Whether the platform can read the path's metadata (links followed).
bool path_exists(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status);
}

const Vst3PluginIdentifier& vst3(const PluginIdentifier& identifier) {
  return std::get<Vst3PluginIdentifier>(identifier);
}

}  // namespace

PluginIdentifier plugin_identifier_from_plugin_id(std::string_view text) {
  // The split is at the last '|', so "a|b|C" gives path "a|b" and class id "C". Text with no '|'
  // becomes a path with an empty class id.
  const std::size_t bar = text.rfind('|');
  if (bar == std::string_view::npos) return Vst3PluginIdentifier{std::string(text), {}};
  return Vst3PluginIdentifier{std::string(text.substr(0, bar)), std::string(text.substr(bar + 1))};
}

bool class_ids_equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return daw::equals_ignoring_ascii_case(a, b);
}

PluginIdentifier resolve_missing_bundle_by_class_id(PluginCacheState& state,
                                                    const PluginIdentifier& identifier) {
  const Vst3PluginIdentifier& wanted = vst3(identifier);
  // Nothing is looked up when there is no class id to match or when the saved path is still
  // present.
  if (wanted.class_id.empty() || path_exists(wanted.path)) return identifier;
  std::optional<Vst3PluginIdentifier> found;
  {
    auto plugins = state.plugins.lock();
    if (!plugins) return identifier;
    // The first cached plug-in wins whose class id matches without regard to ASCII case and whose
    // bundle path exists. The existence checks run while the list is locked.
    for (const daw::plugin::PluginInfo& info : **plugins) {
      const Vst3PluginIdentifier& cached = vst3(info.identifier);
      if (!class_ids_equal_ignoring_ascii_case(cached.class_id, wanted.class_id)) continue;
      if (!path_exists(cached.path)) continue;
      found = cached;
      break;
    }
  }
  if (!found) return identifier;
  daw::log_line(kPluginLoadPrefix,
                "resolved missing bundle path via classId: " + wanted.path + " -> " + found->path);
  return *found;
}

void write_back_plugin_capabilities(PluginCacheState& state,
                                    const daw::Result<std::filesystem::path>& cache_path,
                                    const PluginIdentifier& identifier,
                                    const daw::plugin::PluginCapabilities& capabilities) {
  // Capabilities that were not actually probed are never written, so they cannot overwrite earlier
  // probed ones.
  if (!capabilities.probed) return;
  if (auto plugins = state.plugins.lock()) {
    for (daw::plugin::PluginInfo& info : **plugins) {
      // Only the first plug-in with an equal identifier is updated. The lock is released before
      // the file is touched.
      if (info.identifier == identifier) {
        info.capabilities = capabilities;
        break;
      }
    }
  }
  // Without a cache path only memory is updated. A failed file update is only logged, and the
  // in-memory change stays.
  if (!cache_path) return;
  const auto saved = update_plugin_cache_file(*cache_path, [&](PluginCacheFile& cache) {
    return plugin_capability_entry_update(cache, identifier, capabilities);
  });
  if (!saved) {
    daw::log_line(kPluginCachePrefix, "capability write-back failed: " + saved.error());
  }
}

}  // namespace korvanel::infra::plugin
