#pragma once

// A loaded VST3 module: the bundle's shared object, its plug-in factory and the lock that
// keeps creation and scanning of its classes apart.
//
// Failure texts (all "audio io error: " + message as AudioEngineError::io):
//   "VST3 bundle binary not found inside <bundle>: expected Contents/x86_64-linux/<stem>.so
//    or a plain module file"   (the angle-bracketed "<stem>" stands literally)
//   "dlopen failed for <module file>: <dlerror text>"
//   "VST3 ModuleEntry returned false for <bundle>"
//   "VST3 bundle missing GetPluginFactory symbol: <bundle>"
//   "GetPluginFactory returned null for <bundle>"
//   "VST3 module operation lock poisoned"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "daw/audio_api/audio_engine_error.h"
#include "daw/core/expected.h"
#include "daw/core/poison_mutex.h"
#include "daw/plugin_vst3/vst3_abi.h"

namespace daw::vst3 {

// The only architecture folder looked at.
inline constexpr std::string_view kArchitectureFolder = "x86_64-linux";

class Vst3Module {
 public:
  // Nothing: the operation lock guards the module's use, not data.
  struct Operations {};
  using OperationGuard = PoisonGuard<Operations>;

  Vst3Module(const Vst3Module&) = delete;
  Vst3Module& operator=(const Vst3Module&) = delete;
  // Releases the factory, calls ModuleExit when ModuleEntry ran and said true, then unloads.
  ~Vst3Module();

  // Never null while the module lives; the module owns this reference.
  IPluginFactory* factory() const { return factory_; }
  const std::filesystem::path& module_file() const { return module_file_; }

  Expected<OperationGuard, AudioEngineError> lock_operations();

 private:
  friend Expected<std::shared_ptr<Vst3Module>, AudioEngineError> load_vst3_module(
      const std::filesystem::path& bundle);
  Vst3Module(void* handle, ModuleExitFunc exit, IPluginFactory* factory,
             std::filesystem::path module_file);

  void* handle_;
  ModuleExitFunc exit_;
  IPluginFactory* factory_;
  std::filesystem::path module_file_;
  PoisonMutex<Operations> operations_{"VST3 module operation lock"};
};

// The module file of a bundle: the path itself when it names a file; else
// Contents/<architecture>/<stem>.so when that is a file; else the single file with the
// extension ".so" (any ASCII letter case) in that folder. None otherwise.
std::optional<std::filesystem::path> resolve_vst3_module_file(const std::filesystem::path& bundle,
                                                              std::string_view architecture);

// Loads the bundle's module into the process (dlopen with RTLD_NOW | RTLD_LOCAL), runs its
// ModuleEntry and takes its factory. Nothing of a failed load stays loaded. Callers go
// through ModuleCache, which loads each module once.
Expected<std::shared_ptr<Vst3Module>, AudioEngineError> load_vst3_module(
    const std::filesystem::path& bundle);

}  // namespace daw::vst3
