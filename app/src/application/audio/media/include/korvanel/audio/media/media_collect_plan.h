#pragma once

// Planning a media collect: which of a project's audio files are copied into a project
// folder, which are there already, which duplicate the content of another, which the
// application supplies and which cannot be found. Planning only reads; it never fails, every
// problem becomes an item of the plan. Validation turns a plan into the copies and the
// reference rewrites that the collect-all job performs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/sha256.h"
#include "korvanel/audio/media/app_folders.h"
#include "korvanel/protocol/media_records.h"
#include "korvanel/project/audio_file_ref.h"
#include "korvanel/project/project.h"

namespace korvanel::audio::media {

using protocol::MediaCollectAction;
using protocol::MediaCollectItem;
using protocol::MediaCollectPlan;

// The content hash of a media file: 64 lower-case hex digits and the bytes read. Fails with
// "open <path>: <text>" or "read <path>: <text>".
inline daw::Result<daw::FileDigest> hash_file_sha256_hex(const std::filesystem::path& path) {
  return daw::sha256_file_digest(path);
}

// One file to copy: from its canonical path to a path below the target's "audio" folder.
struct MediaCopyTask {
  std::filesystem::path source;
  std::string destination;
  std::string content_hash;
  bool operator==(const MediaCopyTask&) const = default;
};

// The rewrite of one (source, path) reference into a "project" reference.
struct MediaRefMapping {
  std::string from_source;
  std::string from_path;
  project::AudioFileRef to;
  bool operator==(const MediaRefMapping&) const = default;
};

// A validated plan: the copies and the rewrites, both in item order.
struct MediaCollectJob {
  std::vector<MediaCopyTask> copies;
  std::vector<MediaRefMapping> mappings;
};

// True when `path` stays below the folder it is joined to on every system: not empty, no NUL
// byte, no leading separator ('/' or '\\'), no drive prefix, no ".." component, and at least
// one component that names something. Empty and "." components are ignored.
bool is_plain_relative_path(std::string_view path);

// True when both texts name the same path component by component: '/' and '\\' alike,
// repeated and trailing separators ignored, a leading separator kept as a root.
bool same_path_text(std::string_view a, std::string_view b);

// The distinct references of the project's audio clips, first occurrence of each (source,
// path) first, walking arrangements, their clip lists and the clips in order.
std::vector<project::AudioFileRef> collect_unique_audio_file_refs(const project::Project& project);

// The plan for collecting `refs` into the project at `target_project_file` (its "audio"
// folder). "project" references are already in place when the folders' project file and the
// target name the same path (both absent counts as the same).
MediaCollectPlan build_media_collect_plan(
    const std::vector<project::AudioFileRef>& refs, const project::AudioFolders& folders,
    const std::optional<std::filesystem::path>& target_project_file);

// The copies and rewrites of a plan; fails when anything is missing or an item lacks what
// its action needs, or when a destination could leave the target's "audio" folder.
daw::Result<MediaCollectJob> validate_media_collect_plan(const MediaCollectPlan& plan);

// Body of project_media_build_collect_plan: the plan for the project file itself as target,
// the application's folders taken from `app`. Copies nothing.
MediaCollectPlan project_media_build_collect_plan_body(const platform::AppBaseFolders& app,
                                                       const protocol::BuildCollectPlanArgs& args);

}  // namespace korvanel::audio::media
