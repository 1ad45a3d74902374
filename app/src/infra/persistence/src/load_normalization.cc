#include "korvanel/persistence/load_normalization.h"

#include <utility>
#include <vector>

#include "daw/core/chord.h"
#include "korvanel/persistence/point_ids.h"

namespace korvanel::persistence {

void normalize_loaded_project(project::Project& project) {
  normalize_tempo_and_meter_points(project);
  project::ProjectModel& model = project.model;
  model.normalize_tempo_and_meter_maps();
  model.chord_events = daw::ChordTrack(std::move(model.chord_events)).events();
  model.normalize_audio_clip_warps();
  model.prune_audio_crossfades();
  model.prune_stale_output_routes();
}

}  // namespace korvanel::persistence
