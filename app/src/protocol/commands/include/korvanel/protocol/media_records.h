#pragma once

// Records of the commands that gather a project's media into its folder, relink missing
// media and find recordings nothing uses, with the arguments of the three media commands
// that have no record of their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/json/command_arguments.h"
#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"
#include "korvanel/project/audio_file_ref.h"
#include "korvanel/project/project.h"

namespace korvanel::protocol {

// What collecting does with one reference.
enum class MediaCollectAction : std::uint8_t {
  copy,             // copied into the target project's folder
  already_project,  // a "project" reference whose file already lies there
  deduplicate,      // the same content as an earlier item: no second copy
  skip_factory,     // the application supplies factory media
  missing,          // unresolved, or unreadable for hashing
};

constexpr auto json_enum(MediaCollectAction*) {
  return daw::json::enumeration<MediaCollectAction>(
      {"copy", "alreadyProject", "deduplicate", "skipFactory", "missing"});
}

// Every key is written; none is written as null.
struct MediaCollectItem {
  project::AudioFileRef source_ref;
  std::optional<std::string> canonical_path;
  // Relative to the target project's folder: "media/<12 hash digits>-<file name>" for copies
  // and duplicates, the reference's own path for "alreadyProject".
  std::optional<std::string> destination_path;
  // SHA-256 of the bytes in lower-case hex; the reference's own hash for skipped and missing.
  std::optional<std::string> content_hash;
  std::optional<std::uint64_t> size_bytes;
  MediaCollectAction action = MediaCollectAction::missing;
  std::optional<std::string> detail;
  bool operator==(const MediaCollectItem&) const = default;
};

constexpr auto json_record(MediaCollectItem*) {
  using daw::json::field;
  using I = MediaCollectItem;
  return daw::json::record<I>(
      "MediaCollectItem", field("sourceRef", &I::source_ref),
      field("canonicalPath", &I::canonical_path), field("destinationPath", &I::destination_path),
      field("contentHash", &I::content_hash), field("sizeBytes", &I::size_bytes),
      field("action", &I::action), field("detail", &I::detail));
}

// Reply of project_media_build_collect_plan: one item per distinct (source, path), in the
// order given, with the counters over them.
struct MediaCollectPlan {
  std::vector<MediaCollectItem> items;
  std::uint64_t copy_file_count = 0;
  std::uint64_t copy_bytes = 0;
  std::uint64_t missing_count = 0;
  std::uint64_t deduplicated_count = 0;
  bool operator==(const MediaCollectPlan&) const = default;
};

constexpr auto json_record(MediaCollectPlan*) {
  using daw::json::field;
  using P = MediaCollectPlan;
  return daw::json::record<P>(
      "MediaCollectPlan", field("items", &P::items), field("copyFileCount", &P::copy_file_count),
      field("copyBytes", &P::copy_bytes), field("missingCount", &P::missing_count),
      field("deduplicatedCount", &P::deduplicated_count));
}

// Reply of project_media_collect_all_and_save.
struct CollectMediaResult {
  project::Project project;  // as saved, references pointing into the target project
  MediaCollectPlan plan;
  bool operator==(const CollectMediaResult&) const = default;
};

constexpr auto json_record(CollectMediaResult*) {
  using daw::json::field;
  return daw::json::record<CollectMediaResult>("CollectMediaResult",
                                               field("project", &CollectMediaResult::project),
                                               field("plan", &CollectMediaResult::plan));
}

// Element of the reply of project_media_collect: an "app" reference and its copy.
struct MediaRemap {
  project::AudioFileRef from;
  project::AudioFileRef to;  // source "project", the same path and hash
  bool operator==(const MediaRemap&) const = default;
};

constexpr auto json_record(MediaRemap*) {
  using daw::json::field;
  return daw::json::record<MediaRemap>("MediaRemap", field("from", &MediaRemap::from),
                                       field("to", &MediaRemap::to));
}

enum class RelinkMatchKind : std::uint8_t {
  hash,      // the reference's hash equals the candidate's
  basename,  // no hash on the reference, equal file names
  mismatch,  // anything else, a differing hash included
};

constexpr auto json_enum(RelinkMatchKind*) {
  return daw::json::enumeration<RelinkMatchKind>({"hash", "basename", "mismatch"});
}

// Reply of project_media_inspect_relink_candidate; element of the search's reply.
struct RelinkCandidate {
  project::AudioFileRef missing_ref;
  std::string path;
  std::string content_hash;
  std::uint64_t size_bytes = 0;
  RelinkMatchKind match_kind = RelinkMatchKind::mismatch;
  bool operator==(const RelinkCandidate&) const = default;
};

constexpr auto json_record(RelinkCandidate*) {
  using daw::json::field;
  using C = RelinkCandidate;
  return daw::json::record<C>("RelinkCandidate", field("missingRef", &C::missing_ref),
                              field("path", &C::path), field("contentHash", &C::content_hash),
                              field("sizeBytes", &C::size_bytes),
                              field("matchKind", &C::match_kind));
}

// Element of the reply of recordings_scan_unused.
struct UnreferencedRecording {
  std::string path;  // "recordings/<file name>", as an "app" reference would carry it
  std::uint64_t size_bytes = 0;
  std::uint64_t modified_epoch_ms = 0;  // 0 before the epoch
  bool operator==(const UnreferencedRecording&) const = default;
};

constexpr auto json_record(UnreferencedRecording*) {
  using daw::json::field;
  using R = UnreferencedRecording;
  return daw::json::record<R>("UnreferencedRecording", field("path", &R::path),
                              field("sizeBytes", &R::size_bytes),
                              field("modifiedEpochMs", &R::modified_epoch_ms));
}

// Payload of "project:collect-progress", raised once after each copied and verified file.
struct CollectProgressPayload {
  std::uint64_t completed = 0;  // files done, this one included
  std::uint64_t total = 0;      // the plan's copy count
  std::string current_path;     // the source just copied
  bool operator==(const CollectProgressPayload&) const = default;
};

constexpr auto json_record(CollectProgressPayload*) {
  using daw::json::field;
  using P = CollectProgressPayload;
  return daw::json::record<P>("CollectProgressPayload", field("completed", &P::completed),
                              field("total", &P::total), field("currentPath", &P::current_path));
}

inline constexpr std::string_view kCollectProgressEvent = "project:collect-progress";

// The arguments of project_media_build_collect_plan, read in this order.
struct BuildCollectPlanArgs {
  std::string project_path;
  std::vector<project::AudioFileRef> refs;
};
daw::Result<BuildCollectPlanArgs> read_build_collect_plan_args(
    const daw::json::InvokeArguments& arguments);

// The arguments of project_media_search_relink_candidates, read in this order.
struct SearchRelinkCandidatesArgs {
  std::vector<project::AudioFileRef> refs;
  std::string directory;
};
daw::Result<SearchRelinkCandidatesArgs> read_search_relink_candidates_args(
    const daw::json::InvokeArguments& arguments);

// The arguments of project_media_collect_all_and_save, read in this order. The source project
// path is absent or null for a project never saved.
struct CollectAllAndSaveArgs {
  std::string target_project_path;
  std::optional<std::string> source_project_path;
  project::Project project;
};
daw::Result<CollectAllAndSaveArgs> read_collect_all_and_save_args(
    const daw::json::InvokeArguments& arguments);

inline constexpr std::string_view kBuildCollectPlanCommand = "project_media_build_collect_plan";
inline constexpr std::string_view kSearchRelinkCandidatesCommand =
    "project_media_search_relink_candidates";
inline constexpr std::string_view kCollectAllAndSaveCommand = "project_media_collect_all_and_save";

}  // namespace korvanel::protocol
