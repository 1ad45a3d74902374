#pragma once

// A folder bus: sums the tracks and folder buses grouped into it and may sit inside another
// folder bus. The engine addresses it by its position in the project's folder-bus list; the
// parent is named by id and not checked here (a missing parent or a folder that is its own
// parent is the load normalization's concern).

#include <optional>
#include <string>
#include <vector>

#include "daw/core/json/record.h"
#include "korvanel/project/send_amount.h"
#include "korvanel/project/track_plugin.h"

namespace korvanel::project {

struct FolderBusTrack {
  std::string id;
  std::string name;
  std::string color;
  std::optional<std::string> parent_folder_id;  // none at the top level
  float gain_db = 0.0f;
  float pan = 0.0f;
  bool mute = false;
  bool solo = false;
  std::vector<TrackPlugin> effects;
  std::vector<SendAmount> sends;
  bool operator==(const FolderBusTrack&) const = default;
};

constexpr auto json_record(FolderBusTrack*) {
  using daw::json::field;
  using F = FolderBusTrack;
  return daw::json::record<F>(
      "FolderBusTrack", field("id", &F::id), field("name", &F::name), field("color", &F::color),
      field("parentFolderId", &F::parent_folder_id).or_default().skip_if_none(),
      field("gainDb", &F::gain_db).or_default(), field("pan", &F::pan).or_default(),
      field("mute", &F::mute).or_default(), field("solo", &F::solo).or_default(),
      field("effects", &F::effects).or_default().skip_if_empty(),
      field("sends", &F::sends).or_default().skip_if_empty());
}

}  // namespace korvanel::project
