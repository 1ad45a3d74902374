#pragma once

// Copying planned media: the verified copy stage of collect-all-and-save with its progress
// events and process-wide cancel flag, the tree copy that seeds its staging folder, and the
// best-effort collect of application media into a project's "audio" folder.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/page_event_emitter.h"
#include "korvanel/audio/media/app_folders.h"
#include "korvanel/audio/media/media_collect_plan.h"
#include "korvanel/protocol/media_records.h"
#include "korvanel/project/audio_file_ref.h"

namespace korvanel::audio::media {

// One per process, false at start. Set by project_media_cancel_collect, cleared when a
// collect-all job starts, read before each copied file. Never cleared when a job ends.
std::atomic<bool>& media_collect_cancel_flag();

// Body of project_media_cancel_collect: asks a running collect-all job to stop.
void project_media_cancel_collect();

// Copies the tree below `from` into `to` (created with its ancestors). Symbolic links are
// recreated as links, never followed. The first failure ends the copy.
daw::Status copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

// Seeds `staging` with a copy of `target_folder` (or creates it empty when there is none),
// then copies each task to staging/"audio"/destination, verifies the copy's hash and raises
// "project:collect-progress" through `events` (may be null; a failed emit is ignored). Files
// already copied stay in the staging folder whatever the outcome.
daw::Status copy_media_with_progress(const std::filesystem::path& target_folder,
                                     const std::filesystem::path& staging, std::uint64_t total,
                                     const std::vector<MediaCopyTask>& copies,
                                     daw::PageEventEmitter* events);

// Copies the "app" references into the "audio" folder beside `project_file` under the same
// relative paths and answers the rewrite of each one collected or already there. A reference
// that cannot be collected is skipped with a "[project-media] skip collect" line.
std::vector<protocol::MediaRemap> collect_project_media(
    const std::filesystem::path& project_file, const std::vector<project::AudioFileRef>& refs,
    const project::AudioFolders& folders);

// Body of project_media_collect.
std::vector<protocol::MediaRemap> project_media_collect_body(
    const AppBaseFolders& resolver, const std::string& project_path,
    const std::vector<project::AudioFileRef>& refs);

}  // namespace korvanel::audio::media
