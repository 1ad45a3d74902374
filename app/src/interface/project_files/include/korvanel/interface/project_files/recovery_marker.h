#pragma once

// The recovery test-load marker "{projectId}.testing" in the application's "recovery" folder.
// A plug-in that ends the process while a recovery session tests it would end every later
// recovery of the project the same way; the marker remembers which slot was under test, so
// that the next session reports that slot as crashed instead of loading it again.
//
// The file is a compact JSON array of {"trackId", "instanceId"}: the slots that crashed in
// earlier sessions, then (only while a test runs) the slot under test. Each change is written
// whole to "{projectId}.testing.tmp", flushed, and renamed over it. Project ids are checked as
// for autosaves. The marker goes when a session of the project is committed or its autosave
// files are discarded.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/json/record.h"
#include "korvanel/interface/dispatch/app_handle.h"

namespace korvanel::interface::project_files {

struct RecoveryMarkerSlot {
  std::string track_id;
  std::string instance_id;
  bool operator==(const RecoveryMarkerSlot&) const = default;
};
constexpr auto json_record(RecoveryMarkerSlot*) {
  using daw::json::field;
  return daw::json::record<RecoveryMarkerSlot>(
      "RecoveryMarkerSlot", field("trackId", &RecoveryMarkerSlot::track_id),
      field("instanceId", &RecoveryMarkerSlot::instance_id));
}

std::filesystem::path recovery_marker_path(const std::filesystem::path& folder,
                                           std::string_view project_id);

// The slots the marker names; none when there is no marker. A marker that cannot be read or
// decoded fails with a text naming the file.
daw::Result<std::vector<RecoveryMarkerSlot>> read_recovery_marker(
    const std::filesystem::path& folder, std::string_view project_id);

// Replaces the marker with `slots`, or removes it when `slots` is empty.
daw::Status write_recovery_marker(const std::filesystem::path& folder,
                                  std::string_view project_id,
                                  const std::vector<RecoveryMarkerSlot>& slots);

// Removes the marker (a missing marker counts as removed).
daw::Status remove_recovery_marker(const std::filesystem::path& folder,
                                   std::string_view project_id);

// The marker of `project_id` in the application's recovery folder removed; a failure (of the
// folder or of the removal) is only logged: "[autosave] recovery marker: {error}".
void forget_recovery_marker(const dispatch::AppHandle& app, std::string_view project_id);

}  // namespace korvanel::interface::project_files
