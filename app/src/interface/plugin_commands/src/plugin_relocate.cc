/*
 * Moves a known VST3 class to a bundle at a new path. relocate_plugin checks that the path exists,
 * probes it in a child, and takes the first probed plug-in whose class id matches the expected one
 * regardless of ASCII case. On a match it replaces that class in the shared in-memory list and in
 * the cache file; cache trouble is only logged. Each refusal is one of three variants, which
 * relocate_failure_value writes as a key-sorted JSON document for plugin_relocate_body to reject
 * with.
 */
#include "korvanel/interface/plugin_commands/plugin_relocate.h"

#include <algorithm>
#include <system_error>

#include "daw/core/ascii_case.h"
#include "daw/core/fatal.h"
#include "daw/core/json/io.h"
#include "daw/core/log.h"
#include "korvanel/infra/plugin/plugin_cache_file.h"
#include "korvanel/interface/plugin_commands/plugin_scan_commands.h"

namespace korvanel::interface::plugin_commands {

namespace fs = std::filesystem;
using daw::plugin::PluginInfo;
using daw::plugin::Vst3PluginIdentifier;
using infra::plugin::PluginCacheFile;

namespace {

// Precondition: the identifier holds the Vst3PluginIdentifier alternative; std::get throws
// std::bad_variant_access otherwise.
const std::string& class_id_of(const PluginInfo& info) {
  return std::get<Vst3PluginIdentifier>(info.identifier).class_id;
}

// key must already be lowercase; only the plug-in's side is folded here, so a class id "ABCD"
// matches the key "abcd".
bool has_class(const PluginInfo& info, const std::string& key) {
  return daw::ascii_lowercase(class_id_of(info)) == key;
}

void log_cache_failure(std::string_view text) {
  daw::log_line(
      "[plugin_relocate] ",
      std::string("cache update failed (relocate itself succeeded): ") + std::string(text));
}

// Swaps the class's records for the relocated one in the file. Old entries that list other
// classes too keep them; an entry left without a class goes.
void update_cache_file(const fs::path& cache_path, const std::string& key,
                       const std::string& new_path, const std::vector<PluginInfo>& probed) {
  // The new entry's mtime and size come from this fingerprint, or 0 for both when none can be
  // taken.
  const std::optional<infra::plugin::BundleFingerprint> fingerprint =
      infra::plugin::bundle_fingerprint(new_path);
  const auto saved =
      infra::plugin::update_plugin_cache_file(cache_path, [&](PluginCacheFile& cache) {
        auto& entries = cache.entries;
        std::vector<daw::plugin::PluginCacheBundleEntry> kept;
        // With key k: an entry listing {k, x} keeps x, one listing only k is dropped, and one
        // without k stays as it was.
        for (auto& entry : entries) {
          const auto removed =
              std::erase_if(entry.plugins, [&](const PluginInfo& p) { return has_class(p, key); });
          if (removed == 0 || !entry.plugins.empty()) kept.push_back(std::move(entry));
        }
        entries = std::move(kept);
        // The new entry records every class the probe found in the bundle, not only the relocated
        // one.
        entries.push_back({new_path, fingerprint ? fingerprint->mtime_ms : 0,
                           fingerprint ? fingerprint->size_bytes : 0, probed, std::nullopt});
        return true;
      });
  // A failed save is only logged; the relocation still answers success.
  if (!saved) log_cache_failure(saved.error());
}

}  // namespace

PluginRelocateOutcome relocate_plugin(infra::plugin::PluginCacheState& cache_state,
                                      const daw::Result<fs::path>& cache_path,
                                      const PluginRelocateInput& input,
                                      const infra::plugin::ProbeLaunchOptions& probe_options) {
  const fs::path bundle(input.new_path);
  std::error_code error;
  // Metadata read through links; any failure is "not found".
  const fs::file_status status = fs::status(bundle, error);
  // Any existing type, file or directory, goes on to the probe; only a missing path or a status
  // error stops here.
  if (error || status.type() == fs::file_type::not_found) {
    return daw::Unexpected(PluginRelocateFailure(RelocateNotFound{input.new_path}));
  }
  // A probe failure's text becomes the reason of scanFailed.
  auto probed = infra::plugin::probe_relocate_candidate(bundle, probe_options);
  if (!probed) {
    return daw::Unexpected(
        PluginRelocateFailure(RelocateScanFailed{input.new_path, probed.error().to_string()}));
  }
  // The expected id is folded once here and compared against each probed plug-in in has_class.
  const std::string key = daw::ascii_lowercase(input.expected_class_id);
  const auto match = std::find_if(probed->begin(), probed->end(),
                                  [&](const PluginInfo& p) { return has_class(p, key); });
  // With no match, every probed class id is listed in probe order and original case: expected "AB"
  // against probed "cd", "EF" gives foundClassIds ["cd","EF"].
  if (match == probed->end()) {
    RelocateClassIdMismatch mismatch{input.new_path, input.expected_class_id, {}};
    for (const PluginInfo& p : *probed)
      mismatch.found_class_ids.push_back(class_id_of(p));
    return daw::Unexpected(PluginRelocateFailure(std::move(mismatch)));
  }
  const PluginInfo relocated = *match;

  // When lock() yields nothing the in-memory list is left alone; otherwise every entry of the
  // class goes and the relocated one is appended, leaving exactly one.
  if (auto list = cache_state.plugins.lock()) {
    std::erase_if(**list, [&](const PluginInfo& p) { return has_class(p, key); });
    (*list)->push_back(relocated);
  }
  // An unavailable cache path is logged the same way as a failed save, and neither changes the
  // answer.
  if (cache_path) {
    update_cache_file(*cache_path, key, input.new_path, *probed);
  } else {
    log_cache_failure(cache_path.error());
  }
  return PluginRelocated{relocated.identifier, relocated};
}

daw::json::Document relocate_failure_value(const PluginRelocateFailure& failure) {
  // Read back with sorted keys: the page receives them in ascending byte order.
  auto document = daw::json::Document::parse(daw::json::to_compact(failure),
                                             daw::json::ObjectOrder::sorted_unique);
  // Text this module has just written must parse, so a failure here aborts rather than answering.
  if (!document) daw::fatal("relocate_failure_value: written JSON must read back");
  return std::move(*document);
}

daw::Expected<PluginRelocated, daw::json::Document> plugin_relocate_body(
    dispatch::AppHandle& app, infra::plugin::PluginCacheState& cache_state,
    PluginRelocateInput input) {
  // Default probe options; the cache path is passed even when the data folder failed, so
  // relocate_plugin logs that case.
  PluginRelocateOutcome outcome = relocate_plugin(cache_state, app_plugin_cache_path(app), input);
  if (!outcome) return daw::Unexpected(relocate_failure_value(outcome.error()));
  return std::move(*outcome);
}

}  // namespace korvanel::interface::plugin_commands
