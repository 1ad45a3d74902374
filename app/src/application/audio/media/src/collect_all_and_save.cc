#include "korvanel/audio/media/collect_all_and_save.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "daw/core/os_error.h"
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

// The staging folder of a job, the backup name that goes with it, and the lock by which the
// job shows collects elsewhere that it is alive (platform::remove_dead_process_leftovers).
// The lock file lies beside the folder, not in it: the folder is seeded with the user's
// project folder and then becomes it, so no name inside is free to take, and the lock must
// never be published with it.
class Staging {
 public:
  Staging(fs::path folder, fs::path backup, platform::OwnerLock lock, bool lock_file_placed)
      : folder_(std::move(folder)),
        backup_(std::move(backup)),
        lock_(std::move(lock)),
        lock_file_placed_(lock_file_placed) {}
  // The lock file goes once the folder has (published or removed); while anything of the
  // folder is left, the lock file stays for a later collect to judge. The lock goes after.
  ~Staging() {
    if (!lock_file_placed_) return;
    struct stat left {};
    if (::lstat(folder_.c_str(), &left) != 0 && errno == ENOENT) {
      (void)::unlink(platform::leftover_lock_file(folder_).c_str());
    }
  }
  Staging(Staging&& other) noexcept
      : folder_(std::move(other.folder_)),
        backup_(std::move(other.backup_)),
        lock_(std::move(other.lock_)),
        lock_file_placed_(std::exchange(other.lock_file_placed_, false)) {}
  Staging& operator=(Staging&&) = delete;

  const fs::path& folder() const { return folder_; }
  const fs::path& backup() const { return backup_; }

 private:
  fs::path folder_;
  fs::path backup_;
  platform::OwnerLock lock_;
  bool lock_file_placed_;
};

// Names taken on a shared disk (a collect elsewhere under the same process id, a backup
// left behind) are skipped; this many in a row is no accident.
constexpr int kStagingNameAttempts = 100;

// Takes the first free staging name ".<folder>.collect-staging-<pid>-<n>" beside the target:
// the lock file is created and locked first, then the folder. A name whose backup exists is
// skipped too: a backup stays, whoever left it.
daw::Result<Staging> claim_staging(const fs::path& containing, const std::string& folder_name) {
  // A new target may lie in folders yet to be made.
  std::error_code made;
  fs::create_directories(containing, made);
  if (made) return daw::fail("create " + containing.string() + ": " + made.message());
  const std::string owner = std::to_string(::getpid()) + "-";
  for (int n = 0; n < kStagingNameAttempts; ++n) {
    const std::string id = owner + std::to_string(n);
    fs::path folder = containing / ("." + folder_name + ".collect-staging-" + id);
    fs::path backup = containing / ("." + folder_name + ".collect-backup-" + id);
    if (exists_no_follow(backup)) continue;
    const fs::path lock_file = platform::leftover_lock_file(folder);
    auto lock = platform::create_owner_lock(lock_file);
    if (!lock) {
      if (lock.error() == EEXIST || lock.error() == EAGAIN) continue;
      return daw::fail("lock staging folder " + folder.string() + ": " +
                       daw::os_error_text(lock.error()));
    }
    // A disk without locks gets no lock file: a folder without one is never judged ended.
    const bool placed = lock->held();
    if (!placed) (void)::unlink(lock_file.c_str());
    if (::mkdir(folder.c_str(), 0777) != 0) {
      const int error = errno;
      if (placed) (void)::unlink(lock_file.c_str());
      if (error == EEXIST) continue;
      return daw::fail("create staging folder " + folder.string() + ": " +
                       daw::os_error_text(error));
    }
    return Staging(std::move(folder), std::move(backup), std::move(*lock), placed);
  }
  return daw::fail("no free staging folder name beside " + (containing / folder_name).string());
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

  // 2, 3. Staging folders of collects that have ended are removed. Collects killed mid-copy
  // leave theirs beside the target; a live collect, here or on another machine sharing the
  // disk, holds the lock of its own. Backups stay whoever left them: one may hold the only
  // copy of a project whose publish was cut short.
  platform::remove_dead_process_leftovers(containing, "." + folder_name + ".collect-staging-");

  // 4, 5. Plan and validate; nothing is written before this passes.
  MediaCollectPlan plan = build_media_collect_plan(collect_unique_audio_file_refs(project), folders,
                                                   target_project_file);
  auto job = validate_media_collect_plan(plan);
  if (!job) return daw::fail(std::move(job).error());
  reach(CollectStage::validated);

  // 6.
  if (media_collect_cancel_flag().load()) return daw::fail("collect cancelled");

  // The staging folder and the backup name of this job; its lock is held until the job
  // returns, and its lock file goes once the staging folder has.
  auto claimed = claim_staging(containing, folder_name);
  if (!claimed) return daw::fail(std::move(claimed).error());
  const fs::path& staging = claimed->folder();
  const fs::path& backup = claimed->backup();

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
