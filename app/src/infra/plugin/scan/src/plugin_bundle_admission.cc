#include "korvanel/infra/plugin/plugin_bundle_admission.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "korvanel/infra/plugin/scan_roots.h"

namespace korvanel::infra::plugin {
namespace {

namespace fs = std::filesystem;

// The path with links and ".." resolved (one realpath call); none when it does not exist.
std::optional<fs::path> resolved(const fs::path& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return fs::path(buffer);
}

// The bundle's own name, also when the path ends in a separator.
fs::path bundle_name(const fs::path& path) {
  return path.has_filename() ? path.filename() : path.parent_path().filename();
}

bool is_under(const fs::path& path, const fs::path& root) {
  const std::optional<fs::path> base = resolved(root);
  if (!base) return false;
  auto p = path.begin();
  for (auto r = base->begin(); r != base->end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The list holds the paths a scan found; compared as written (no file system call per entry).
bool listed(PluginCacheState& cache, const std::string& path, const fs::path& bundle) {
  auto plugins = cache.plugins.lock();
  if (!plugins) return false;
  return std::any_of(
      (*plugins)->begin(), (*plugins)->end(), [&](const daw::plugin::PluginInfo& info) {
        const auto& listed_path = std::get<daw::plugin::Vst3PluginIdentifier>(info.identifier).path;
        return listed_path == path || fs::path(listed_path).lexically_normal() == bundle;
      });
}

}  // namespace

BundleAdmissionOptions default_bundle_admission_options() {
  return {plugin_scan_roots({}, ScanRootsEnvironment::from_process()), {}};
}

daw::Status admit_plugin_bundle(PluginCacheState& cache,
                                const daw::plugin::PluginIdentifier& identifier,
                                const BundleAdmissionOptions& options) {
  const std::string& path = std::get<daw::plugin::Vst3PluginIdentifier>(identifier).path;
  if (bundle_name(path).extension() != ".vst3")
    return daw::fail(std::string(kNotAVst3Bundle) + path);
  const std::optional<fs::path> bundle = resolved(path);
  if (!bundle) return {};  // nothing there to load
  if (bundle_name(*bundle).extension() != ".vst3") {
    return daw::fail(std::string(kNotAVst3Bundle) + path);
  }
  for (const fs::path& root : options.scan_roots) {
    if (is_under(*bundle, root)) return {};
  }
  if (listed(cache, path, *bundle)) return {};
  auto probed = run_bundle_probe(*bundle, nullptr, options.probe);
  if (!probed)
    return daw::fail(std::string(kUnknownBundleProbeFailed) + probed.error().to_string());
  return {};
}

}  // namespace korvanel::infra::plugin
