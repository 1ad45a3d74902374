#pragma once

// plugin_relocate {input: {trackId, slotLabel, newPath, expectedClassId}} (or the array of the
// four): probes the bundle at its new place in a child and answers the expected class's new
// identity, {"newIdentifier", "pluginInfo"}, or rejects with the object (keys ascending)
//   {"path","type":"notFound"}
//   {"path","reason","type":"scanFailed"}
//   {"expected","foundClassIds":[...],"path","type":"classIdMismatch"}
// Class ids compare without regard to ASCII case. On success the list of known plug-ins and
// the cache file are brought up to date; a failure there is logged, not answered.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"
#include "daw/core/json/value.h"
#include "daw/plugin_api/plugin_info.h"
#include "korvanel/infra/plugin/plugin_cache_state.h"
#include "korvanel/infra/plugin/probe_launcher.h"
#include "korvanel/interface/dispatch/command.h"

namespace korvanel::interface::plugin_commands {

struct PluginRelocateInput {
  std::string track_id;    // read, not used
  std::string slot_label;  // read, not used
  std::string new_path;
  std::string expected_class_id;
  bool operator==(const PluginRelocateInput&) const = default;
};

constexpr auto json_record(PluginRelocateInput*) {
  using daw::json::field;
  using I = PluginRelocateInput;
  return daw::json::record<I>("PluginRelocateInput", field("trackId", &I::track_id),
                              field("slotLabel", &I::slot_label), field("newPath", &I::new_path),
                              field("expectedClassId", &I::expected_class_id));
}

struct PluginRelocated {
  daw::plugin::PluginIdentifier new_identifier;
  daw::plugin::PluginInfo plugin_info;
  bool operator==(const PluginRelocated&) const = default;
};

constexpr auto json_record(PluginRelocated*) {
  using daw::json::field;
  return daw::json::record<PluginRelocated>(
      "PluginRelocated", field("newIdentifier", &PluginRelocated::new_identifier),
      field("pluginInfo", &PluginRelocated::plugin_info));
}

struct RelocateNotFound {
  std::string path;
  bool operator==(const RelocateNotFound&) const = default;
};
constexpr auto json_record(RelocateNotFound*) {
  return daw::json::record<RelocateNotFound>("RelocateNotFound",
                                             daw::json::field("path", &RelocateNotFound::path));
}

struct RelocateScanFailed {
  std::string path;
  std::string reason;
  bool operator==(const RelocateScanFailed&) const = default;
};
constexpr auto json_record(RelocateScanFailed*) {
  using daw::json::field;
  return daw::json::record<RelocateScanFailed>("RelocateScanFailed",
                                               field("path", &RelocateScanFailed::path),
                                               field("reason", &RelocateScanFailed::reason));
}

struct RelocateClassIdMismatch {
  std::string path;
  std::string expected;                      // as the page sent it
  std::vector<std::string> found_class_ids;  // as the probe reported them, in its order
  bool operator==(const RelocateClassIdMismatch&) const = default;
};
constexpr auto json_record(RelocateClassIdMismatch*) {
  using daw::json::field;
  using M = RelocateClassIdMismatch;
  return daw::json::record<M>("RelocateClassIdMismatch", field("path", &M::path),
                              field("expected", &M::expected),
                              field("foundClassIds", &M::found_class_ids));
}

using PluginRelocateFailure =
    std::variant<RelocateNotFound, RelocateScanFailed, RelocateClassIdMismatch>;

constexpr auto json_tagged(PluginRelocateFailure*) {
  return daw::json::tagged<PluginRelocateFailure>("PluginRelocateFailure", "type",
                                                  {"notFound", "scanFailed", "classIdMismatch"})
      .names_only();
}

using PluginRelocateOutcome = daw::Expected<PluginRelocated, PluginRelocateFailure>;

// The relocation itself. `cache_path` is where the cache file is updated (its error is
// logged); the probe child runs with `probe_options`' time limit.
PluginRelocateOutcome relocate_plugin(infra::plugin::PluginCacheState& cache_state,
                                      const daw::Result<std::filesystem::path>& cache_path,
                                      const PluginRelocateInput& input,
                                      const infra::plugin::ProbeLaunchOptions& probe_options = {});

// The failure as the rejection value, an object whose keys are in ascending byte order
// ({"expected","foundClassIds","path","type"} for a class id mismatch).
daw::json::Document relocate_failure_value(const PluginRelocateFailure& failure);

daw::Expected<PluginRelocated, daw::json::Document> plugin_relocate_body(
    dispatch::AppHandle& app, infra::plugin::PluginCacheState& cache_state,
    PluginRelocateInput input);

inline constexpr auto kPluginRelocate =
    dispatch::sync_command("plugin_relocate", &plugin_relocate_body, dispatch::app(),
                           dispatch::state<infra::plugin::PluginCacheState>("cacheState"),
                           dispatch::arg<PluginRelocateInput>("input"));

}  // namespace korvanel::interface::plugin_commands
