#pragma once

// The crash bookkeeping of one session's plug-in test over the project's recovery marker
// (recovery_marker.h): the slots that crashed earlier sessions stay named; while a slot is
// tested it is named too, and taken out again once its test returned. A marker that cannot
// be read or written is logged ("[autosave] recovery marker: …") and the test goes on.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "korvanel/interface/project_files/recovery_marker.h"

namespace korvanel::interface::recovery {

using project_files::RecoveryMarkerSlot;

class TestLoadMarker {
 public:
  // Reads the marker left by earlier sessions; without a folder nothing is kept.
  TestLoadMarker(std::optional<std::filesystem::path> folder, std::string project_id);

  bool crashed_before(const RecoveryMarkerSlot& slot) const;
  void begin_test(const RecoveryMarkerSlot& slot);
  void end_test();

 private:
  void write(const std::vector<RecoveryMarkerSlot>& slots) const;

  std::optional<std::filesystem::path> folder_;
  std::string project_id_;
  std::vector<RecoveryMarkerSlot> crashed_;
};

}  // namespace korvanel::interface::recovery
