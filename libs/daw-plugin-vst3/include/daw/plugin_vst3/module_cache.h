#pragma once

// The process-wide cache of loaded VST3 modules. Each bundle's module is loaded once and
// shared by every user; entries are only ever added, so a module stays loaded until the
// process ends.
//
// Failure texts: the loader's (vst3_module.h) and "VST3 process module cache poisoned".

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "daw/audio_api/audio_engine_error.h"
#include "daw/core/expected.h"
#include "daw/core/poison_mutex.h"
#include "daw/plugin_vst3/vst3_module.h"

namespace daw::vst3 {

class ModuleCache {
 public:
  ModuleCache() = default;
  ModuleCache(const ModuleCache&) = delete;
  ModuleCache& operator=(const ModuleCache&) = delete;

  // The one cache of the process, created on first use and never destroyed (its modules
  // must outlive every static destructor that might still call into them).
  static ModuleCache& process();

  // The module of the bundle, loaded on first request while the cache lock is held. The key
  // is the bundle's canonical path (the path as given when it has none). A failed load
  // leaves nothing behind, so the next request tries again.
  Expected<std::shared_ptr<Vst3Module>, AudioEngineError> get_or_load(
      const std::filesystem::path& bundle);

  std::size_t size();

 private:
  using Modules = std::unordered_map<std::string, std::shared_ptr<Vst3Module>>;
  PoisonMutex<Modules> modules_{"VST3 process module cache"};
};

}  // namespace daw::vst3
