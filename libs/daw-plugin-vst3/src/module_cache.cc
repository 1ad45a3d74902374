/*
 * Keeps one loaded VST3 module per bundle for the whole process, so repeated loads of the same
 * bundle share one module. Lookups and loads happen under a single lock on the map.
 */
#include "daw/plugin_vst3/module_cache.h"

#include <system_error>
#include <utility>

namespace daw::vst3 {

ModuleCache& ModuleCache::process() {
  static ModuleCache* const cache = new ModuleCache();  // never destroyed, see the header
  return *cache;
}

Expected<std::shared_ptr<Vst3Module>, AudioEngineError> ModuleCache::get_or_load(
    const std::filesystem::path& bundle) {
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(bundle, error);
  // The canonical path is the key when it resolves, so different spellings of one existing bundle
  // share an entry. If resolution fails, the path is used as given.
  const std::string key = error ? bundle.native() : canonical.native();

  auto modules = modules_.lock();
  // A lock failure is reported as an I/O error.
  if (!modules) return Unexpected(AudioEngineError::io(std::move(modules).error()));
  if (const auto found = (*modules)->find(key); found != (*modules)->end()) return found->second;

  // Loading runs while the lock is held, so other callers wait. A failed load is not stored, so a
  // later call tries again.
  auto loaded = load_vst3_module(bundle);
  if (!loaded) return loaded;
  (*modules)->emplace(key, *loaded);
  return loaded;
}

std::size_t ModuleCache::size() {
  auto modules = modules_.lock();
  return modules ? (*modules)->size() : 0;
}

}  // namespace daw::vst3
