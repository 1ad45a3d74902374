/*
 * Keeps one session's crash bookkeeping in the project's recovery marker file. The constructor
 * reads the slots that crashed earlier sessions; begin_test writes them together with the slot
 * about to load, and end_test writes them back alone. The set read at start never grows during the
 * session, so a slot that crashes now is found only by the next session's read.
 */
#include "korvanel/interface/recovery/test_load_marker.h"

#include <algorithm>
#include <utility>

#include "daw/core/log.h"

namespace korvanel::interface::recovery {

namespace {
void log_marker_failure(const std::string& error) {
  daw::log_line("[autosave] ", "recovery marker: " + error);
}
}  // namespace

TestLoadMarker::TestLoadMarker(std::optional<std::filesystem::path> folder,
                               std::string project_id)
    : folder_(std::move(folder)), project_id_(std::move(project_id)) {
  // Without a folder, crashed_ stays empty and every write is skipped.
  if (!folder_) return;
  auto earlier = project_files::read_recovery_marker(*folder_, project_id_);
  if (earlier) {
    crashed_ = std::move(earlier).value();
  } else {
    // A marker that cannot be read counts as empty, so every slot is loaded.
    log_marker_failure(earlier.error());
  }
}

bool TestLoadMarker::crashed_before(const RecoveryMarkerSlot& slot) const {
  return std::find(crashed_.begin(), crashed_.end(), slot) != crashed_.end();
}

void TestLoadMarker::begin_test(const RecoveryMarkerSlot& slot) {
  // A copy is used so crashed_ keeps only the earlier crashes; the slot under test is never added
  // to it.
  std::vector<RecoveryMarkerSlot> slots = crashed_;
  slots.push_back(slot);
  write(slots);
}

// Writing crashed_ back takes the slot that just passed out of the file.
void TestLoadMarker::end_test() { write(crashed_); }

void TestLoadMarker::write(const std::vector<RecoveryMarkerSlot>& slots) const {
  if (!folder_) return;
  daw::Status written = project_files::write_recovery_marker(*folder_, project_id_, slots);
  if (!written) log_marker_failure(written.error());
}

}  // namespace korvanel::interface::recovery
