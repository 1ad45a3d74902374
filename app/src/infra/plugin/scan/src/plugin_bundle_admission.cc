/*
 * Decides whether a single VST3 bundle named by a plug-in identifier needs a probe of its own
 * before use. Both the given path and its link-resolved form must name a ".vst3" bundle. A bundle
 * that does not exist, that lies under a configured scan root, or whose path is already in the
 * in-memory plug-in list is accepted without a probe. Only a bundle outside all of these is probed
 * once, and only a probe failure is reported.
 */
#include "korvanel/infra/plugin/plugin_bundle_admission.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "korvanel/infra/plugin/scan_roots.h"

namespace korvanel::infra::plugin {
namespace {

namespace fs = std::filesystem;

// The path with links and ".." resolved as far as it exists, so that a root cannot be left
// through either.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(path, error);
  // When weakly_canonical fails, the fallback only folds "." and ".." lexically and does not
  // follow links.
  return error ? path.lexically_normal() : canonical;
}

// The bundle's own name, also when the path ends in a separator.
fs::path bundle_name(const fs::path& path) {
  // For "/x/Foo.vst3/" the filename is empty, so the name is taken from the parent path
  // "/x/Foo.vst3", giving "Foo.vst3".
  return path.has_filename() ? path.filename() : path.parent_path().filename();
}

// Compares component by component against the resolved root, so "/opt/vst3x" is not under
// "/opt/vst3". The path is expected to be resolved already. A root with no components matches
// every path.
bool is_under(const fs::path& path, const fs::path& root) {
  const fs::path base = resolved(root);
  auto p = path.begin();
  for (auto r = base.begin(); r != base.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

bool listed(PluginCacheState& cache, const fs::path& bundle) {
  auto plugins = cache.plugins.lock();
  // If the plug-in list cannot be locked, the bundle counts as not listed, and admission goes on
  // to probe it.
  if (!plugins) return false;
  return std::any_of((*plugins)->begin(), (*plugins)->end(), [&](const daw::plugin::PluginInfo& info) {
    // std::get throws if a cached identifier holds any alternative other than
    // Vst3PluginIdentifier.
    const auto& vst3 = std::get<daw::plugin::Vst3PluginIdentifier>(info.identifier);
    return resolved(vst3.path) == bundle;
  });
}

}  // namespace

BundleAdmissionOptions default_bundle_admission_options() {
  // Uses the process's standard folders and VST3 search variable, with no extra directories, and
  // default-constructed probe options.
  return {plugin_scan_roots({}, ScanRootsEnvironment::from_process()), {}};
}

daw::Status admit_plugin_bundle(PluginCacheState& cache, const daw::plugin::PluginIdentifier& identifier,
                                const BundleAdmissionOptions& options) {
  const std::string& path = std::get<daw::plugin::Vst3PluginIdentifier>(identifier).path;
  const fs::path bundle = resolved(path);
  // Both names are checked, so a link named "x.vst3" that points at a non-bundle fails, and so
  // does a link with another name that points at a bundle.
  if (bundle_name(bundle).extension() != ".vst3" || bundle_name(path).extension() != ".vst3") {
    return daw::fail(std::string(kNotAVst3Bundle) + path);
  }
  std::error_code error;
  // A bundle that does not exist, or whose existence cannot be checked, is accepted without a
  // probe.
  if (!fs::exists(bundle, error)) return {};
  for (const fs::path& root : options.scan_roots) {
    if (is_under(bundle, root)) return {};
  }
  if (listed(cache, bundle)) return {};
  // The probe runs with no cancel flag. Its plug-in list is discarded here, and only a failure is
  // passed on.
  auto probed = run_bundle_probe(bundle, nullptr, options.probe);
  if (!probed) return daw::fail(std::string(kUnknownBundleProbeFailed) + probed.error().to_string());
  return {};
}

}  // namespace korvanel::infra::plugin
