// The plug-in cache file as found on disk (the scan writes it, but anything may replace it):
// loaded from a file as at start-up, then written back to text as a save would.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "korvanel/infra/plugin/plugin_cache_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("korvanel-fuzz-plugin-cache-" + std::to_string(::getpid()) + ".json");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto cache = korvanel::infra::plugin::PluginCacheFile::load(path);
  (void)cache.to_json();
  std::filesystem::remove(path);
  return 0;
}
