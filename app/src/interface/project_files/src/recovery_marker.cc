/*
 * Reads, writes and removes the per-project recovery test-load marker file. Every operation that
 * touches the file checks the project id first, so an id such as "../p" fails before any path is
 * used. Writing an empty slot list turns into a removal, and forget_recovery_marker wraps removal
 * for callers that only log failures.
 */
#include "korvanel/interface/project_files/recovery_marker.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "daw/core/atomic_file.h"
#include "daw/core/json/io.h"
#include "daw/core/log.h"
#include "daw/core/os_error.h"
#include "korvanel/platform/app_folders.h"
#include "korvanel/persistence/autosave_store.h"

namespace korvanel::interface::project_files {

namespace fs = std::filesystem;

// No id check here; the three callers below check the id before using this path.
fs::path recovery_marker_path(const fs::path& folder, std::string_view project_id) {
  return folder / (std::string(project_id) + ".testing");
}

daw::Result<std::vector<RecoveryMarkerSlot>> read_recovery_marker(const fs::path& folder,
                                                                  std::string_view project_id) {
  if (auto usable = persistence::check_autosave_project_id(project_id); !usable) {
    return daw::fail(std::move(usable).error());
  }
  const fs::path path = recovery_marker_path(folder, project_id);
  std::error_code error;
  // A missing file means no slots, but a failed existence check fails with the OS error text, so
  // "unknown" is never taken as "absent".
  if (!fs::exists(path, error)) {
    if (error) return daw::fail("read " + path.string() + ": " + daw::os_error_text(error));
    return std::vector<RecoveryMarkerSlot>{};
  }
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  // The stream state is checked only after the whole copy, and the error text comes from errno as
  // left by the failed read.
  if (!file) return daw::fail("read " + path.string() + ": " + daw::os_error_text(errno));
  auto slots = daw::json::read_text<std::vector<RecoveryMarkerSlot>>(bytes.str());
  if (!slots) return daw::fail("decode " + path.string() + ": " + slots.error());
  return std::move(slots).value();
}

daw::Status write_recovery_marker(const fs::path& folder, std::string_view project_id,
                                  const std::vector<RecoveryMarkerSlot>& slots) {
  // The empty case goes to removal before the id check; remove_recovery_marker makes the same
  // check itself.
  if (slots.empty()) return remove_recovery_marker(folder, project_id);
  if (auto usable = persistence::check_autosave_project_id(project_id); !usable) {
    return daw::fail(std::move(usable).error());
  }
  const fs::path path = recovery_marker_path(folder, project_id);
  fs::path temporary = path;
  temporary += ".tmp";
  // With remove_temporary, a failed replace deletes the ".tmp" file, and the marker keeps its
  // previous content.
  auto written = daw::replace_file_atomically(path, temporary, daw::json::to_compact(slots),
                                              daw::OnFailure::remove_temporary);
  if (!written) return daw::fail("write " + path.string() + ": " +
                                 daw::os_error_text(written.error().error));
  return {};
}

daw::Status remove_recovery_marker(const fs::path& folder, std::string_view project_id) {
  if (auto usable = persistence::check_autosave_project_id(project_id); !usable) {
    return daw::fail(std::move(usable).error());
  }
  const fs::path path = recovery_marker_path(folder, project_id);
  std::error_code error;
  // With an error_code, removing a missing file sets no error, so a missing marker counts as
  // removed.
  fs::remove(path, error);
  if (error) return daw::fail("remove " + path.string() + ": " + daw::os_error_text(error));
  return {};
}

// Never fails: a recovery folder that cannot be resolved and a failed removal are both only
// logged.
void forget_recovery_marker(const dispatch::AppHandle& app, std::string_view project_id) {
  auto folder = platform::resolve_recovery_dir(app);
  daw::Status removed =
      folder ? remove_recovery_marker(*folder, project_id) : daw::fail(std::move(folder).error());
  if (!removed) daw::log_line("[autosave] ", "recovery marker: " + removed.error());
}

}  // namespace korvanel::interface::project_files
