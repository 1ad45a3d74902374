/*
 * Plans and checks the media side of a collect-and-save using path text and file hashes.
 * collect_unique_audio_file_refs gathers each distinct (source, path) reference from the project's
 * clips. build_media_collect_plan resolves and hashes each one and picks an action: copy,
 * deduplicate, already in the project, skip factory media, or missing. It also gives each one a
 * destination under the target's "audio" folder. validate_media_collect_plan refuses plans with
 * missing media or unsafe destinations, and turns the rest into copy tasks and reference mappings.
 * Path checks treat both '/' and '\\' as separators.
 */
#include "korvanel/audio/media/media_collect_plan.h"

#include <map>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "daw/core/utf8.h"

namespace korvanel::audio::media {
namespace {

namespace fs = std::filesystem;
using project::AudioFileRef;

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// Matches a letter followed by ':', as in "C:".
bool has_drive_prefix(std::string_view path) {
  return path.size() >= 2 &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':';
}

// The non-empty components of `path` split at either separator.
std::vector<std::string_view> components(std::string_view path) {
  // Repeated and trailing separators yield no empty parts: "a//b/" gives "a" and "b".
  std::vector<std::string_view> out;
  std::size_t begin = 0;
  while (begin < path.size()) {
    std::size_t end = begin;
    while (end < path.size() && !is_separator(path[end]))
      ++end;
    if (end > begin) out.push_back(path.substr(begin, end - begin));
    // Steps over the separator. At the end of the text this moves past the size and ends the loop.
    begin = end + 1;
  }
  return out;
}

// The file name a collected copy keeps after its hash prefix.
std::string destination_file_name(const fs::path& canonical) {
  const std::string name = canonical.filename().string();
  // Any name that is unusable as a file name falls back to a fixed one.
  if (name.empty() || name == "." || name == ".." || !daw::is_valid_utf8(name)) return "media.bin";
  return name;
}

// Starts every item as missing; callers override the action where needed.
MediaCollectItem unresolved_item(const AudioFileRef& ref, std::string detail) {
  MediaCollectItem item;
  item.source_ref = ref;
  item.content_hash = ref.hash;
  item.action = MediaCollectAction::missing;
  item.detail = std::move(detail);
  return item;
}

using RefKey = std::pair<std::string, std::string>;

}  // namespace

// "media/x.wav" and "./a" pass. These fail: "." (names nothing), "a/../b", "\\a", "C:x", and any
// text holding a NUL.
bool is_plain_relative_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  if (is_separator(path.front()) || has_drive_prefix(path)) return false;
  bool names_something = false;
  for (const std::string_view component : components(path)) {
    if (component == "..") return false;
    if (component != ".") names_something = true;
  }
  return names_something;
}

// Compares the text only, part by part: "a//b/" equals "a/b". "./a" differs from "a", because "."
// is kept as a part. A rooted path never equals a relative one.
bool same_path_text(std::string_view a, std::string_view b) {
  const bool a_rooted = !a.empty() && is_separator(a.front());
  const bool b_rooted = !b.empty() && is_separator(b.front());
  return a_rooted == b_rooted && components(a) == components(b);
}

// References come in order of first appearance across arrangements and tracks.
std::vector<AudioFileRef> collect_unique_audio_file_refs(const project::Project& project) {
  std::vector<AudioFileRef> refs;
  std::set<RefKey> seen;
  for (const auto& arrangement : project.model.arrangements) {
    for (const auto& entry : arrangement.clips_by_track) {
      for (const auto& clip : entry->audio_clips) {
        const AudioFileRef& ref = clip.audio_file;
        if (seen.emplace(ref.source, ref.path).second) refs.push_back(ref);
      }
    }
  }
  return refs;
}

MediaCollectPlan build_media_collect_plan(const std::vector<AudioFileRef>& refs,
                                          const project::AudioFolders& folders,
                                          const std::optional<fs::path>& target_project_file) {
  // True when neither file is set, or when both are set and their texts match.
  const bool same_project = folders.project_file.has_value() == target_project_file.has_value() &&
                            (!target_project_file || same_path_text(folders.project_file->string(),
                                                                    target_project_file->string()));

  MediaCollectPlan plan;
  std::set<RefKey> seen;
  // Content hash to the destination every non-"project" reference with that content takes.
  std::unordered_map<std::string, std::string> destination_by_hash;
  // Content hash to the first reference planned as a copy with it.
  std::unordered_map<std::string, RefKey> first_copy_by_hash;

  for (const AudioFileRef& ref : refs) {
    if (!seen.emplace(ref.source, ref.path).second) continue;
    // Factory references are never resolved or hashed, and they are left out of every count.
    if (ref.source == project::audio_source::kFactory) {
      MediaCollectItem item = unresolved_item(ref, "factory media is supplied by the application");
      item.action = MediaCollectAction::skip_factory;
      plan.items.push_back(std::move(item));
      continue;
    }
    auto resolved = project::resolve_audio_file_ref(ref, folders);
    if (!resolved) {
      plan.items.push_back(unresolved_item(ref, std::move(resolved).error()));
      continue;
    }
    std::error_code error;
    fs::path canonical = fs::canonical(*resolved, error);
    // If canonicalizing fails, the resolved path is used as it is.
    if (error) canonical = *resolved;
    const std::string canonical_text = daw::make_valid_utf8(canonical.string());

    auto digest = hash_file_sha256_hex(canonical);
    if (!digest) {
      MediaCollectItem item = unresolved_item(ref, std::move(digest).error());
      item.canonical_path = canonical_text;
      plan.items.push_back(std::move(item));
      continue;
    }

    std::string destination;
    // Project references keep their own path, even when their content matches another reference.
    if (ref.source == project::audio_source::kProject) {
      destination = ref.path;
    } else {
      auto [found, inserted] = destination_by_hash.try_emplace(digest->hex);
      if (inserted) {
        // Uses the first 12 hex characters of the hash. A file "Kick.wav" whose hash starts
        // "0123456789ab" goes to "media/0123456789ab-Kick.wav".
        found->second =
            "media/" + digest->hex.substr(0, 12) + "-" + destination_file_name(canonical);
      }
      destination = found->second;
    }
    // A destination must stay inside the target's "audio" folder, whatever a file on disk or
    // a document is named.
    if (!is_plain_relative_path(destination)) {
      MediaCollectItem item = unresolved_item(ref, "unsafe destination path: " + destination);
      item.canonical_path = canonical_text;
      plan.items.push_back(std::move(item));
      continue;
    }

    // A project reference planned back into its own project file is not copied onto itself.
    const bool already_project = ref.source == project::audio_source::kProject && same_project;
    MediaCollectItem item;
    item.source_ref = ref;
    item.canonical_path = canonical_text;
    item.destination_path = std::move(destination);
    item.size_bytes = digest->size_bytes;
    // An already-project item with the same content as an earlier copy keeps its action and only
    // gets the detail text.
    if (const auto partner = first_copy_by_hash.find(digest->hex);
        partner != first_copy_by_hash.end()) {
      item.action =
          already_project ? MediaCollectAction::already_project : MediaCollectAction::deduplicate;
      item.detail = "same content as " + partner->second.first + ":" + partner->second.second;
    } else if (already_project) {
      item.action = MediaCollectAction::already_project;
    } else {
      item.action = MediaCollectAction::copy;
      first_copy_by_hash.emplace(digest->hex, RefKey{ref.source, ref.path});
    }
    // The hex is moved only after its last use above.
    item.content_hash = std::move(digest->hex);
    plan.items.push_back(std::move(item));
  }

  // Counts are tallied after planning. copy_bytes adds the known sizes of copy items only.
  for (const MediaCollectItem& item : plan.items) {
    switch (item.action) {
      case MediaCollectAction::copy:
        ++plan.copy_file_count;
        plan.copy_bytes += item.size_bytes.value_or(0);
        break;
      case MediaCollectAction::missing:
        ++plan.missing_count;
        break;
      case MediaCollectAction::deduplicate:
        ++plan.deduplicated_count;
        break;
      case MediaCollectAction::already_project:
      case MediaCollectAction::skip_factory:
        break;
    }
  }
  return plan;
}

daw::Result<MediaCollectJob> validate_media_collect_plan(const MediaCollectPlan& plan) {
  // Any missing media stops the job before any item is looked at.
  if (plan.missing_count != 0) {
    return daw::fail("collect aborted: " + std::to_string(plan.missing_count) +
                     " media file(s) are missing");
  }
  MediaCollectJob job;
  for (const MediaCollectItem& item : plan.items) {
    const bool copy = item.action == MediaCollectAction::copy;
    if (copy) {
      if (!item.canonical_path) return daw::fail("copy item has no source path");
      if (!item.destination_path) return daw::fail("copy item has no destination path");
      if (!item.content_hash) return daw::fail("copy item has no content hash");
    }
    if (copy || item.action == MediaCollectAction::deduplicate) {
      if (!item.destination_path) return daw::fail("mapped item has no destination");
      // Plans may come from elsewhere; nothing may be written or pointed outside "audio".
      if (!is_plain_relative_path(*item.destination_path)) {
        return daw::fail("unsafe destination path: " + *item.destination_path);
      }
    }
    if (copy) {
      job.copies.push_back(MediaCopyTask{fs::path(*item.canonical_path), *item.destination_path,
                                         *item.content_hash});
    }
    // Only copy and deduplicate items are remapped. Already-project and factory references stay as
    // they are.
    if (copy || item.action == MediaCollectAction::deduplicate) {
      job.mappings.push_back(
          MediaRefMapping{item.source_ref.source, item.source_ref.path,
                          AudioFileRef{std::string(project::audio_source::kProject),
                                       *item.destination_path, item.content_hash}});
    }
  }
  return job;
}

MediaCollectPlan project_media_build_collect_plan_body(const platform::AppBaseFolders& app,
                                                       const protocol::BuildCollectPlanArgs& args) {
  const fs::path project_file(args.project_path);
  // The project file serves both to resolve the folders and as the target, so its "project"
  // references can be planned as already in place.
  return build_media_collect_plan(args.refs, resolve_audio_dirs(app, project_file),
                                  project_file);
}

}  // namespace korvanel::audio::media
