/*
 * Loads a VST3 module from a bundle path and keeps it alive as a Vst3Module.
 * resolve_vst3_module_file finds the shared object; load_vst3_module dlopens it, runs ModuleEntry
 * when exported, and fetches the plug-in factory. Each failure after dlopen closes the library
 * again. The destructor undoes the load in reverse: factory released, ModuleExit called if
 * ModuleEntry succeeded, library closed. lock_operations hands out a guard from the module's
 * operation lock.
 */
#include "daw/plugin_vst3/vst3_module.h"

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "daw/core/utf8.h"
#include "daw/plugin_vst3/vst3_text.h"

namespace daw::vst3 {

namespace {

namespace fs = std::filesystem;

// The error_code overload turns a filesystem error into false instead of an exception.
bool names_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);  // follows links
}

// Case-insensitive for ASCII: OR with 0x20 maps 'S' (0x53) to 's' (0x73), so ".SO" and ".so" both
// match.
bool extension_is_so(const fs::path& path) {
  const std::string extension = path.extension().native();
  return extension.size() == 3 && extension[0] == '.' && (extension[1] | 0x20) == 's' &&
         (extension[2] | 0x20) == 'o';
}

// The last name of the bundle path; "Foo.vst3/" still names Foo.vst3.
fs::path bundle_name(const fs::path& bundle) {
  fs::path name = bundle.filename();
  // For "Foo.vst3/" filename() is empty and the parent "Foo.vst3" gives the name. A root path has
  // no relative part and yields an empty name.
  if (name.empty() && bundle.has_relative_path()) name = bundle.parent_path().filename();
  return name;
}

// Returns null when the symbol is absent. memcpy carries the data pointer into a function pointer,
// a conversion a plain cast does not allow in standard C++.
template <typename F>
F symbol(void* handle, const char* name) {
  void* address = dlsym(handle, name);
  F function = nullptr;
  static_assert(sizeof(function) == sizeof(address));
  std::memcpy(&function, &address, sizeof(function));
  return function;
}

// dlerror gives null when no error is pending. The text is made valid UTF-8 before it goes into
// messages.
std::string dlerror_text() {
  const char* text = dlerror();
  return text == nullptr ? std::string("unknown error") : make_valid_utf8(text);
}

}  // namespace

Vst3Module::Vst3Module(void* handle, ModuleExitFunc exit, IPluginFactory* factory,
                       fs::path module_file)
    : handle_(handle), exit_(exit), factory_(factory), module_file_(std::move(module_file)) {}

// The factory is released before ModuleExit and dlclose, since its code lives in the library.
Vst3Module::~Vst3Module() {
  factory_->release();
  if (const ModuleExitFunc exit = std::exchange(exit_, nullptr); exit != nullptr) exit();
  dlclose(std::exchange(handle_, nullptr));
}

// A failure to take the lock becomes an io error.
Expected<Vst3Module::OperationGuard, AudioEngineError> Vst3Module::lock_operations() {
  auto guard = operations_.lock();
  if (!guard) return Unexpected(AudioEngineError::io(guard.error()));
  return std::move(guard).value();
}

// A plain file is returned as is. Otherwise "Foo.vst3" looks for Contents/<architecture>/Foo.so,
// and failing that for the only .so file in that folder. None is returned if the folder is missing
// or has zero or several such files.
std::optional<fs::path> resolve_vst3_module_file(const fs::path& bundle,
                                                 std::string_view architecture) {
  if (names_file(bundle)) return bundle;
  std::error_code error;
  if (!fs::is_directory(bundle, error)) return std::nullopt;

  const fs::path folder = bundle / "Contents" / architecture;
  if (const fs::path name = bundle_name(bundle); !name.empty()) {
    fs::path named = folder / name.stem();
    named += ".so";
    if (names_file(named)) return named;
  }

  fs::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  std::optional<fs::path> found;
  for (const fs::directory_entry& entry : entries) {
    const fs::path& path = entry.path();
    if (!extension_is_so(path) || !names_file(path)) continue;
    if (found) return std::nullopt;  // more than one: which one is meant is unclear
    found = path;
  }
  return found;
}

Expected<std::shared_ptr<Vst3Module>, AudioEngineError> load_vst3_module(const fs::path& bundle) {
  const std::string bundle_text = path_display(bundle);
  const std::optional<fs::path> module_file = resolve_vst3_module_file(bundle, kArchitectureFolder);
  if (!module_file) {
    return Unexpected(AudioEngineError::io(
        "VST3 bundle binary not found inside " + bundle_text + ": expected Contents/" +
        std::string(kArchitectureFolder) + "/<stem>.so or a plain module file"));
  }

  // An absolute path, so that dlopen never searches the library path for a bare name.
  std::error_code error;
  // If the path cannot be made absolute, the given path is used.
  fs::path load_path = fs::absolute(*module_file, error);
  if (error) load_path = *module_file;
  // Clears any earlier error so the text read after a failed dlopen belongs to this call.
  dlerror();
  // RTLD_NOW resolves every symbol at load, so unresolved ones fail here. RTLD_LOCAL keeps the
  // module's symbols from serving later loads.
  void* handle = dlopen(load_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return Unexpected(AudioEngineError::io("dlopen failed for " + path_display(*module_file) +
                                           ": " + dlerror_text()));
  }

  // ModuleExit is kept only when ModuleEntry exists and succeeds. A module without ModuleEntry
  // never has ModuleExit called.
  const auto exit = symbol<ModuleExitFunc>(handle, "ModuleExit");
  // Called as returning a byte: only the low byte of the result counts, zero meaning false.
  const auto entry = symbol<uint8 (*)(void*)>(handle, "ModuleEntry");
  ModuleExitFunc kept_exit = nullptr;
  if (entry != nullptr) {
    // A refused entry closes the library without calling ModuleExit.
    if (entry(handle) == 0) {
      dlclose(handle);
      return Unexpected(AudioEngineError::io("VST3 ModuleEntry returned false for " + bundle_text));
    }
    kept_exit = exit;
  }

  // Undoes the load for the failures below, calling ModuleExit only when kept.
  const auto unload = [&] {
    if (kept_exit != nullptr) kept_exit();
    dlclose(handle);
  };
  const auto get_factory = symbol<GetFactoryProc>(handle, "GetPluginFactory");
  if (get_factory == nullptr) {
    unload();
    return Unexpected(
        AudioEngineError::io("VST3 bundle missing GetPluginFactory symbol: " + bundle_text));
  }
  IPluginFactory* factory = get_factory();
  if (factory == nullptr) {
    unload();
    return Unexpected(AudioEngineError::io("GetPluginFactory returned null for " + bundle_text));
  }
  // From here the Vst3Module owns the handle, exit function and factory, and its destructor undoes
  // them.
  return std::shared_ptr<Vst3Module>(new Vst3Module(handle, kept_exit, factory, *module_file));
}

}  // namespace daw::vst3
