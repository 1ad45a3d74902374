#include "korvanel/persistence/project_upgrade.h"

#include <string>

#include "daw/core/fader.h"
#include "daw/core/uuid.h"
#include "korvanel/persistence/load_normalization.h"
#include "korvanel/project/automation_target.h"
#include "korvanel/project/default_project.h"

namespace korvanel::persistence {

namespace {

void give_single_main_arrangement(project::ProjectModel& model) {
  if (!model.arrangements.empty() && !model.active_arrangement_id.empty()) return;
  project::Arrangement arrangement;
  arrangement.id = project::kDefaultArrangementId;
  arrangement.name = "Main";
  arrangement.kind = project::ArrangementKind::main;
  arrangement.clips_by_track = project::new_clips_by_track(model.tracks);
  model.arrangements.assign(1, std::move(arrangement));
  model.active_arrangement_id = project::kDefaultArrangementId;
}

void settle_bus_roles(project::ProjectModel& model) {
  if (model.master_bus.id.empty()) model.master_bus = project::default_master_bus();
  if (!std::holds_alternative<project::BusRoleMaster>(model.master_bus.role)) {
    model.master_bus.role = project::BusRoleMaster{};
  }
  for (std::size_t i = 0; i < model.return_buses.size(); ++i) {
    project::BusTrack& bus = model.return_buses[i];
    if (bus.id.empty()) bus.id = "__return_" + std::to_string(i) + "__";
    if (std::holds_alternative<project::BusRoleMaster>(bus.role)) {
      bus.role = project::BusRoleReturn{static_cast<std::uint8_t>(i & 0xFF)};
    }
  }
}

bool is_gain_automation(const project::AutomationClip& clip) {
  return clip.target.kind == project::automation_kind::kGain;
}

// Older files stored gain automation as linear factors.
void gain_automation_to_fader_positions(project::ProjectModel& model) {
  for (project::Arrangement& arrangement : model.arrangements) {
    for (auto& shared : arrangement.clips_by_track) {
      const auto& clips = shared->automation_clips;
      if (std::none_of(clips.begin(), clips.end(), is_gain_automation)) continue;
      for (project::AutomationClip& clip : shared.mutate().automation_clips) {
        if (!is_gain_automation(clip)) continue;
        for (project::AutomationPoint& point : clip.points) point.value = daw::gain_to_fader(point.value);
      }
    }
  }
}

}  // namespace

std::string newer_format_error(std::uint64_t version) {
  return "This project was created with a newer version of korvanel (file format v" +
         std::to_string(version) + ", this build supports up to v" +
         std::to_string(CURRENT_PROJECT_FORMAT_VERSION) + "). Please update korvanel to open it.";
}

daw::Status upgrade_project_model(project::Project& project) {
  project::ProjectModel& model = project.model;
  std::uint32_t version = project.extras.format_version;
  if (version > CURRENT_PROJECT_FORMAT_VERSION) return daw::fail(newer_format_error(version));
  if (version < 2) {
    give_single_main_arrangement(model);
    version = 2;
  }
  if (version <= 3) settle_bus_roles(model);
  if (version < 5) {
    gain_automation_to_fader_positions(model);
    version = 5;
  }
  normalize_loaded_project(project);
  if (version <= 12) version = 13;
  // Before format 16 rendered clips get version 1; from it on, unknown versions refuse.
  if (daw::Status settled = project::settle_render_contract_versions(model.arrangements, version);
      !settled) {
    return settled;
  }
  project.extras.format_version = CURRENT_PROJECT_FORMAT_VERSION;
  if (project.extras.id.empty()) project.extras.id = daw::new_uuid_v4();
  return {};
}

}  // namespace korvanel::persistence
