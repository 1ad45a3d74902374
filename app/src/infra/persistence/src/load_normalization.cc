#include "korvanel/persistence/load_normalization.h"

#include <utility>
#include <vector>

#include "daw/core/chord.h"
#include "daw/core/json/io.h"
#include "daw/core/json/value.h"
#include "korvanel/persistence/point_ids.h"
#include "korvanel/project/render_contract_version.h"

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

daw::Result<project::Project> read_project_document(std::string_view text) {
  auto document = daw::json::Document::parse(text);
  if (!document) return daw::fail(std::move(document).error());
  project::repair_render_contract_versions(*document);

  auto project = daw::json::read_buffered<project::Project>(document->root());
  if (!project) return project;

  // Upgrades of older formats wrap this step: those before format 5 ahead of it, later ones
  // (the render contract versions among them) after it.
  normalize_loaded_project(*project);
  auto settled = project::settle_render_contract_versions(project->model.arrangements,
                                                          project->extras.format_version);
  if (!settled) return daw::fail(std::move(settled).error());
  return project;
}

}  // namespace korvanel::persistence
