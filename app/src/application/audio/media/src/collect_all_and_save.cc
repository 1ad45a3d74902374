#include "korvanel/audio/media/collect_all_and_save.h"

#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <system_error>
#include <utility>

#include "daw/core/utf8.h"
#include "korvanel/audio/media/media_collect_copy.h"
#include "korvanel/platform/atomic_file.h"
#include "korvanel/platform/process_leftovers.h"

namespace korvanel::audio::media {
namespace {

namespace fs = std::filesystem;
using project::AudioFileRef;

void remove_quietly(const fs::path& folder) {
  (void)remove_dir_if_exists(folder);
}

bool exists_no_follow(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// One collect-all job at a time in the process.
std::atomic<bool> job_running{false};

class JobAdmission {
 public:
  JobAdmission() : admitted_(!job_running.exchange(true)) {}
  ~JobAdmission() {
    if (admitted_) job_running.store(false);
  }
  JobAdmission(const JobAdmission&) = delete;
  JobAdmission& operator=(const JobAdmission&) = delete;
  bool admitted() const { return admitted_; }

 private:
  bool admitted_;
};

}  // namespace

project::Project rewrite_audio_file_refs(const project::Project& project,
                                         const std::vector<MediaRefMapping>& mappings) {
  std::map<std::pair<std::string_view, std::string_view>, const AudioFileRef*> lookup;
  for (const MediaRefMapping& mapping : mappings) {
    lookup.try_emplace({mapping.from_source, mapping.from_path}, &mapping.to);
  }
  project::Project out = project;
  if (lookup.empty()) return out;
  const auto target_of = [&](const AudioFileRef& ref) -> const AudioFileRef* {
    const auto found = lookup.find({ref.source, ref.path});
    return found == lookup.end() ? nullptr : found->second;
  };
  for (auto& arrangement : out.model.arrangements) {
    for (auto& entry : arrangement.clips_by_track) {
      bool touched = false;
      for (const auto& clip : entry->audio_clips)
        touched = touched || target_of(clip.audio_file);
      if (!touched) continue;
      // The list is shared with `project`: mutate() gives this copy its own first.
      for (auto& clip : entry.mutate().audio_clips) {
        if (const AudioFileRef* to = target_of(clip.audio_file)) clip.audio_file = *to;
      }
    }
  }
  return out;
}

daw::Status remove_dir_if_exists(const fs::path& folder) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(folder, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return {};
    return daw::fail(error.message());
  }
  if (!fs::exists(status)) return {};
  // remove_all never follows links: a link is removed, not what it points at.
  fs::remove_all(folder, error);
  if (error) return daw::fail(error.message());
  return {};
}

daw::Result<CollectMediaResult> collect_all_and_save_project(const fs::path& target_project_file,
                                                             const project::Project& project,
                                                             const project::AudioFolders& folders,
                                                             const ProjectFileRenderer& render,
                                                             daw::PageEventEmitter* events,
                                                             const CollectStageHook& hook) {
  const auto reach = [&](CollectStage stage) {
    if (hook) hook(stage);
  };
  // 1. The target folder, its containing folder and its name.
  const fs::path project_folder = target_project_file.parent_path();
  if (project_folder.empty() || target_project_file == target_project_file.root_path()) {
    return daw::fail("project path has no parent");
  }
  const fs::path containing = project_folder.parent_path();
  if (containing.empty() || project_folder == project_folder.root_path()) {
    return daw::fail("project directory has no parent");
  }
  const std::string folder_name = project_folder.filename().string();
  if (folder_name.empty() || folder_name == "." || folder_name == ".." ||
      !daw::is_valid_utf8(folder_name)) {
    return daw::fail("project directory has no valid name");
  }

  // 2, 3. Staging and backup folders, stale ones from an earlier run removed.
  const std::string staging_prefix = "." + folder_name + ".collect-staging-";
  const std::string pid = std::to_string(::getpid());
  const fs::path staging = containing / (staging_prefix + pid);
  const fs::path backup = containing / ("." + folder_name + ".collect-backup-" + pid);
  // Collects killed mid-copy leave their staging folders beside the target; those of live
  // processes may be in use. Backups stay whoever left them: one may hold the only copy of
  // a project whose publish was cut short.
  platform::remove_dead_process_leftovers(containing, staging_prefix);
  if (auto removed = remove_dir_if_exists(staging); !removed) return daw::fail(removed.error());
  remove_quietly(backup);

  // 4, 5. Plan and validate; nothing is written before this passes.
  MediaCollectPlan plan = build_media_collect_plan(collect_unique_audio_file_refs(project), folders,
                                                   target_project_file);
  auto job = validate_media_collect_plan(plan);
  if (!job) return daw::fail(std::move(job).error());
  reach(CollectStage::validated);

  // 6.
  if (media_collect_cancel_flag().load()) return daw::fail("collect cancelled");

  // 7 to 11: any failure removes the staging folder.
  const auto staged_failure = [&](std::string text) -> daw::Result<CollectMediaResult> {
    remove_quietly(staging);
    return daw::fail(std::move(text));
  };
  if (auto copied = copy_media_with_progress(project_folder, staging, plan.copy_file_count,
                                             job->copies, events);
      !copied) {
    return staged_failure(std::move(copied).error());
  }
  project::Project rewritten = rewrite_audio_file_refs(project, job->mappings);
  const fs::path file_name = target_project_file.filename();
  if (file_name.empty() || file_name == "." || file_name == "..") {
    return staged_failure("project path has no file name");
  }
  auto bytes = render(rewritten);
  if (!bytes) return staged_failure(std::move(bytes).error());
  if (auto written = platform::write_file_atomically((staging / file_name).string(), *bytes);
      !written) {
    return staged_failure(std::move(written).error());
  }
  reach(CollectStage::staged);

  // 12. A cancel after the last copy still stops the job here.
  if (media_collect_cancel_flag().load()) return staged_failure("collect cancelled");

  // 13. Move the old target folder aside.
  reach(CollectStage::before_backup);
  std::error_code error;
  const bool had_target = exists_no_follow(project_folder);
  if (had_target) {
    fs::rename(project_folder, backup, error);
    if (error) return staged_failure(error.message());
  }

  // 14. Publish; on failure put the old folder back.
  reach(CollectStage::before_publish);
  fs::rename(staging, project_folder, error);
  if (error) {
    const std::string text = "publish staged project: " + error.message();
    if (exists_no_follow(backup)) {
      std::error_code ignored;
      fs::rename(backup, project_folder, ignored);
    }
    return staged_failure(text);
  }

  // 15. The new project is in place; the backup goes.
  if (auto removed = remove_dir_if_exists(backup); !removed) return daw::fail(removed.error());
  return CollectMediaResult{std::move(rewritten), std::move(plan)};
}

daw::Result<CollectMediaResult> project_media_collect_all_and_save_body(
    const platform::AppBaseFolders& app, const protocol::CollectAllAndSaveArgs& args,
    const ProjectFileRenderer& render, daw::PageEventEmitter* events, const CollectStageHook& hook) {
  const JobAdmission admission;
  if (!admission.admitted()) return daw::fail("a collect and save is already running");
  media_collect_cancel_flag().store(false);
  std::optional<fs::path> source;
  if (args.source_project_path) source = fs::path(*args.source_project_path);
  const project::AudioFolders folders = resolve_audio_dirs(app, std::move(source));
  return collect_all_and_save_project(fs::path(args.target_project_path), args.project, folders,
                                      render, events, hook);
}

}  // namespace korvanel::audio::media
