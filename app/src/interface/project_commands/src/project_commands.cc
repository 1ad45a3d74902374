/*
 * Provides the bodies behind the project commands that do more than forward one call. The default
 * project body wraps a freshly made default project in an otherwise default load result. The two
 * media bodies pack their arguments into the protocol argument records and forward them to the
 * media library, the collect plan with the app handle, and pass its result back unchanged.
 */
#include "korvanel/interface/project_commands/project_commands.h"

#include <utility>

#include "korvanel/audio/media/media_collect_plan.h"
#include "korvanel/audio/media/missing_media.h"
#include "korvanel/project/default_project.h"

namespace korvanel::interface::project_commands {

daw::Result<protocol::LoadProjectResult> default_project_body() {
  protocol::LoadProjectResult result;
  result.project = project::new_default_project();
  return result;
}

daw::Result<protocol::MediaCollectPlan> build_collect_plan_body(
    std::string project_path, std::vector<project::AudioFileRef> refs, dispatch::AppHandle& app) {
  return audio::media::project_media_build_collect_plan_body(
      app, protocol::BuildCollectPlanArgs{std::move(project_path), std::move(refs)});
}

daw::Result<std::vector<protocol::RelinkCandidate>> search_relink_candidates_body(
    std::vector<project::AudioFileRef> refs, std::string directory) {
  return audio::media::project_media_search_relink_candidates_body(
      protocol::SearchRelinkCandidatesArgs{std::move(refs), std::move(directory)});
}

}  // namespace korvanel::interface::project_commands
