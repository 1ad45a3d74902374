#pragma once

// The path area of the shell's operations: pure functions over "/"-separated paths (no file
// is touched), and the base folders the page may ask for by number.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "daw/core/expected.h"

namespace korvanel::bootstrap {

// The last component, trailing separators ignored; `suffix` is cut off when the name ends
// with it and is longer than it.
std::string path_basename(std::string_view path, std::string_view suffix = {});
// Everything before the last component: "." for a bare name, "/" for the root.
std::string path_dirname(std::string_view path);
// The extension of the last component without its dot; empty when there is none (a
// leading dot alone does not make one).
std::string path_extname(std::string_view path);
bool path_is_absolute(std::string_view path);
// "." and ".." removed lexically, repeated separators folded; "." for an empty path.
std::string path_normalize(std::string_view path);
// The parts joined with "/" and normalized; an empty part is skipped.
std::string path_join(std::span<const std::string> parts);
// From `cwd`, each part taken in turn (an absolute part starting over), normalized.
std::string path_resolve(std::span<const std::string> parts, std::string_view cwd);

// The base folders, numbered as the page's path API numbers them.
enum class BaseDirectory : int {
  audio = 1,
  cache,
  config,
  data,
  local_data,
  document,
  download,
  picture,
  public_share,
  video,
  resource,
  temp,
  app_config,
  app_data,
  app_local_data,
  app_cache,
  app_log,
  desktop,
  executable,
  font,
  home,
  runtime,
  template_
};

struct BaseFolders {
  std::string home, cache, config, data, temp, runtime;
  std::string audio, document, download, picture, public_share, video, desktop, templates;
  std::string resource, app_data, app_local_data;
  std::string identifier;
};
// The folder of `directory`, or the error text for an unknown number or a folder this
// desktop does not have.
daw::Result<std::string> base_directory(int directory, const BaseFolders& folders);

}  // namespace korvanel::bootstrap
