/*
 * Copies media into a project folder, either into a collect-all staging folder or straight into a
 * project's "audio" folder. copy_media_with_progress first seeds the staging folder with the
 * current target folder. It then copies each task under staging/audio, checks the SHA-256 of the
 * copy against the planned hash, and emits one progress event per file. A process-wide cancel
 * flag, set by project_media_cancel_collect, is polled before each copy. collect_project_media is
 * the lenient path: it copies only "app" references, logs and skips any it cannot handle, and
 * returns remaps for those now present in the project.
 */
#include "korvanel/audio/media/media_collect_copy.h"

#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "daw/core/json/io.h"
#include "daw/core/log.h"
#include "daw/core/utf8.h"

namespace korvanel::audio::media {
namespace {

namespace fs = std::filesystem;
using protocol::CollectProgressPayload;
using protocol::MediaRemap;

constexpr std::string_view kLogPrefix = "[project-media] ";

std::string copy_failure(const fs::path& from, const fs::path& to, const std::error_code& error) {
  return "copy " + from.string() + " -> " + to.string() + ": " + error.message();
}

}  // namespace

// A function-local static, created on first use and shared by every caller. Nothing in this file
// clears it once it is set.
std::atomic<bool>& media_collect_cancel_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

void project_media_cancel_collect() {
  media_collect_cancel_flag().store(true);
}

// Existing targets are overwritten, and `to` may already exist. Each entry is classed by its own
// status, not by what a link points at.
daw::Status copy_dir_recursive(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_directories(to, error);
  if (error) return daw::fail(error.message());
  fs::directory_iterator entries(from, error);
  if (error) return daw::fail(error.message());
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    const fs::path& source = entries->path();
    const fs::path target = to / source.filename();
    const fs::file_status status = entries->symlink_status(error);
    if (error) return daw::fail(error.message());
    // Links are recreated as they are, not followed.
    if (fs::is_symlink(status)) {
      // A link is recreated as the same link; what it points at is not copied.
      fs::copy_symlink(source, target, error);
      if (error) return daw::fail(copy_failure(source, target, error));
    } else if (fs::is_directory(status)) {
      if (auto copied = copy_dir_recursive(source, target); !copied) return copied;
    } else {
      // Anything that is neither a link nor a folder goes through copy_file.
      fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
      if (error) return daw::fail(copy_failure(source, target, error));
    }
  }
  if (error) return daw::fail(error.message());
  return {};
}

daw::Status copy_media_with_progress(const fs::path& target_folder, const fs::path& staging,
                                     std::uint64_t total, const std::vector<MediaCopyTask>& copies,
                                     daw::PageEventEmitter* events) {
  // If the target folder can be read it seeds the staging folder. Any status error, not just a
  // folder that does not exist yet, takes the empty-staging path instead.
  std::error_code error;
  (void)fs::status(target_folder, error);
  if (!error) {
    if (auto seeded = copy_dir_recursive(target_folder, staging); !seeded) return seeded;
  } else {
    fs::create_directories(staging, error);
    if (error) return daw::fail(error.message());
  }

  // Task destinations are relative to staging/audio.
  const fs::path audio = staging / "audio";
  // Counts only files that were copied and verified. Progress events report this against the
  // caller's `total`.
  std::uint64_t completed = 0;
  for (const MediaCopyTask& task : copies) {
    if (media_collect_cancel_flag().load()) return daw::fail("collect cancelled");
    // Validation refuses such plans already; a job built by hand gets the same refusal.
    if (!is_plain_relative_path(task.destination)) {
      return daw::fail("unsafe destination path: " + task.destination);
    }
    const fs::path destination = audio / fs::path(task.destination);
    fs::create_directories(destination.parent_path(), error);
    if (error) return daw::fail(error.message());
    fs::copy_file(task.source, destination, fs::copy_options::overwrite_existing, error);
    if (error) return daw::fail(copy_failure(task.source, destination, error));
    // Hashes the copy rather than the source, so both a bad write and a source that changed since
    // planning fail the job.
    auto digest = daw::sha256_file_hex(destination);
    if (!digest) return daw::fail(std::move(digest).error());
    if (*digest != task.content_hash) {
      return daw::fail("hash verification failed: " + destination.string());
    }
    ++completed;
    if (events != nullptr) {
      const CollectProgressPayload payload{completed, total, daw::make_valid_utf8(task.source.string())};
      (void)events->emit(protocol::kCollectProgressEvent,
                         daw::json::to_compact(payload));
    }
  }
  return {};
}

std::vector<MediaRemap> collect_project_media(const fs::path& project_file,
                                              const std::vector<project::AudioFileRef>& refs,
                                              const project::AudioFolders& folders) {
  std::vector<MediaRemap> collected;
  const fs::path project_folder = project_file.parent_path();
  // A bare file name has no parent folder, so nothing is collected.
  if (project_folder.empty()) return collected;
  const fs::path media_folder = project_folder / "audio";

  // The set holds views into `refs`, which outlives the loop.
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const project::AudioFileRef& ref : refs) {
    if (ref.source != project::audio_source::kApp) continue;
    if (!seen.emplace(ref.source, ref.path).second) continue;

    // The page's path becomes a write target: it must stay inside the media folder.
    if (!is_plain_relative_path(ref.path)) {
      daw::log_line(kLogPrefix, "skip collect (unsafe path): " + ref.path +
                                    " \u2014 path must be relative without '..'");
      continue;
    }
    // The remap keeps the path and hash and changes only the source to "project", so the file
    // lands at audio/<path>.
    const MediaRemap entry{ref, project::AudioFileRef{std::string(project::audio_source::kProject),
                                                      ref.path, ref.hash}};
    const fs::path target = media_folder / fs::path(ref.path);
    std::error_code error;
    // An existing entry at the target, even a dangling link, counts as already collected. It is
    // neither overwritten nor hashed.
    if (fs::exists(fs::symlink_status(target, error))) {
      collected.push_back(entry);
      continue;
    }
    // The source is resolved only when a copy is needed.
    auto source = project::resolve_audio_file_ref(ref, folders);
    if (!source) {
      daw::log_line(kLogPrefix,
                    "skip collect (source missing): " + ref.path + " \u2014 " + source.error());
      continue;
    }
    fs::create_directories(target.parent_path(), error);
    if (error) {
      daw::log_line(kLogPrefix, "skip collect (mkdir failed): " + target.parent_path().string() +
                                    " \u2014 " + error.message());
      continue;
    }
    fs::copy_file(*source, target, fs::copy_options::overwrite_existing, error);
    if (error) {
      daw::log_line(kLogPrefix, "skip collect (copy failed): " + source->string() + " \u2192 " +
                                    target.string() + " \u2014 " + error.message());
      continue;
    }
    collected.push_back(entry);
  }
  return collected;
}

std::vector<MediaRemap> project_media_collect_body(const AppBaseFolders& resolver,
                                                   const std::string& project_path,
                                                   const std::vector<project::AudioFileRef>& refs) {
  const fs::path project_file(project_path);
  // The project file serves both to resolve the folders and as the copy target.
  return collect_project_media(project_file, refs, resolve_audio_dirs(resolver, project_file));
}

}  // namespace korvanel::audio::media
