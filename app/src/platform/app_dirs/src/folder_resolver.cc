/*
 * Finds the application's base folders. The data and cache folders come from an XDG variable or
 * else from HOME plus a fixed relative part, each ending in kAppIdentifier, and the resource
 * folder is whatever folder was given at construction. The environment is a function passed in, so
 * tests can answer from a map, while from_process reads the real environment and takes the
 * executable's folder.
 */
#include "korvanel/platform/folder_resolver.h"

#include <stdlib.h>

#include <system_error>
#include <utility>

#include "korvanel/platform/app_identity.h"

namespace korvanel::platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> absolute_value(const std::optional<std::string>& value) {
  // Unset, empty and relative values all count as absent, so the caller falls back.
  if (!value || value->empty()) return std::nullopt;
  fs::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<fs::path> executable_folder() {
  std::error_code error;
  // On Linux this link names the running binary; if it cannot be read, there is no resource
  // folder.
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error || !executable.has_parent_path()) return std::nullopt;
  return executable.parent_path();
}

AppFolderResolver AppFolderResolver::from_process() {
  return AppFolderResolver(
      [](std::string_view name) -> std::optional<std::string> {
        const char* value = ::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        // Copied at once, since the storage behind getenv may change with later setenv calls.
        return std::string(value);
      },
      executable_folder());
}

AppFolderResolver::AppFolderResolver(Environment environment, std::optional<fs::path> resource_dir)
    : environment_(std::move(environment)), resource_dir_(std::move(resource_dir)) {}

daw::Result<fs::path> AppFolderResolver::base_folder(std::string_view variable,
                                                     std::string_view home_relative) const {
  // The variable wins only when absolute: with XDG_DATA_HOME "rel" and HOME "/h", the data folder
  // is "/h/.local/share/" plus the identifier.
  if (auto base = absolute_value(environment_(variable))) return *base / kAppIdentifier;
  if (auto home = absolute_value(environment_("HOME"))) {
    return *home / home_relative / kAppIdentifier;
  }
  return daw::fail(std::string(kUnknownPath));
}

daw::Result<fs::path> AppFolderResolver::app_data_folder() const {
  return base_folder("XDG_DATA_HOME", ".local/share");
}

daw::Result<fs::path> AppFolderResolver::local_data_folder() const {
  return base_folder("XDG_CACHE_HOME", ".cache");
}

daw::Result<fs::path> AppFolderResolver::resource_folder() const {
  if (!resource_dir_) return daw::fail(std::string(kUnknownPath));
  return *resource_dir_;
}

}  // namespace korvanel::platform
