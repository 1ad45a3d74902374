#pragma once

// Saving a project with all of its media into a project folder: plan, copy and verify into a
// staging folder beside the target folder, write the project file there, then swap the
// staging folder in with two renames, keeping the old folder as a backup until the new one is
// in place. A failure before the swap leaves the target folder as it was.
//
// The staging folder ".<folder>.collect-staging-<pid>-<n>" and the backup
// ".<folder>.collect-backup-<pid>-<n>" take the first number free beside the target; the job
// locks "<staging folder>.lock" before it creates the folder and holds the lock until it
// returns, so that collects elsewhere into the same folder (on this machine or another
// sharing the disk) know it alive (platform::remove_dead_process_leftovers).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/page_event_emitter.h"
#include "korvanel/audio/media/app_folders.h"
#include "korvanel/audio/media/media_collect_plan.h"
#include "korvanel/protocol/media_records.h"
#include "korvanel/project/project.h"

namespace korvanel::audio::media {

using protocol::CollectMediaResult;

// The project with every audio clip whose (source, path) a mapping names pointing at the
// mapping's reference. Clip lists shared with `project` are copied before they change.
project::Project rewrite_audio_file_refs(const project::Project& project,
                                         const std::vector<MediaRefMapping>& mappings);

// Removes the folder and everything below it without following links; a folder that does not
// exist is success.
daw::Status remove_dir_if_exists(const std::filesystem::path& folder);

// The points of the job a test may act at, each reached once in this order.
enum class CollectStage {
  validated,      // plan validated; nothing written but stale folders removed
  staged,         // staging folder complete with the project file
  before_backup,  // the old target folder is about to be moved aside
  before_publish  // the staging folder is about to become the target folder
};
using CollectStageHook = std::function<void(CollectStage)>;

// The job. `events` (may be null) receives the copy progress. Staging folders that other
// collects into the same folder name left behind are removed first, once their collect is
// known to have ended: its lock is free. Folders of older versions, which took no lock,
// stay.
// The bytes of the rewritten project file: the project save's checks and writer
// (persistence::serialize_project_for_save), handed in by the command that runs the job.
using ProjectFileRenderer = std::function<daw::Result<std::string>(const project::Project&)>;

daw::Result<CollectMediaResult> collect_all_and_save_project(
    const std::filesystem::path& target_project_file, const project::Project& project,
    const project::AudioFolders& folders, const ProjectFileRenderer& render,
    daw::PageEventEmitter* events,
    const CollectStageHook& hook = {});

// Body of project_media_collect_all_and_save, run on a blocking worker: clears the cancel
// flag, resolves the audio folders (creating nothing), then runs the job. One job runs at a
// time in the process; a second one is refused while the first runs, since they would share
// the cancel flag and, for one target, the staging and backup folders. An exception leaves
// the body for the blocking worker to report.
daw::Result<CollectMediaResult> project_media_collect_all_and_save_body(
    const platform::AppBaseFolders& app, const protocol::CollectAllAndSaveArgs& args,
    const ProjectFileRenderer& render, daw::PageEventEmitter* events, const CollectStageHook& hook = {});

}  // namespace korvanel::audio::media
