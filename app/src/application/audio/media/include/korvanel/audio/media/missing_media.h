#pragma once

// Missing media and relink candidates: which references resolve to no file, and which files
// could replace them, matched by content hash when the reference has one, else by file name.
// Nothing here changes a file or the project; the page applies a relink itself.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/audio/media/app_folders.h"
#include "korvanel/protocol/media_records.h"
#include "korvanel/project/audio_file_ref.h"

namespace korvanel::audio::media {

using protocol::RelinkCandidate;
using protocol::RelinkMatchKind;

// The references that do not resolve, each (source, path) looked at once, in first-seen order.
std::vector<project::AudioFileRef> scan_missing_media(
    const std::vector<project::AudioFileRef>& refs, const project::AudioFolders& folders);

// Body of project_media_scan_missing.
std::vector<project::AudioFileRef> project_media_scan_missing_body(
    const AppBaseFolders& resolver, const std::vector<project::AudioFileRef>& refs,
    const std::optional<std::string>& project_path);

// The file at `path` as a candidate for `ref`: "hash" or "mismatch" for a hashed reference,
// "basename" or "mismatch" otherwise. Fails with the system's or the hash's text.
daw::Result<RelinkCandidate> inspect_relink_candidate(const project::AudioFileRef& ref,
                                                      const std::string& path);

// The regular files below `folder`, depth first in listing order. Links are never followed.
// Entries that cannot be read, and anything that is neither a file nor a folder, are counted
// in `skipped` instead of ending the walk; only an unreadable `folder` itself fails.
struct WalkedFiles {
  std::vector<std::filesystem::path> files;
  std::uint64_t skipped = 0;
};
daw::Result<WalkedFiles> walk_files_recursive(const std::filesystem::path& folder,
                                              std::stop_token stop = {});

// The files below `folder` that match a reference: "hash" candidates first, then "basename",
// each group by path. Unreadable entries and files are skipped and counted. Fails when
// `folder` cannot be listed, or with "relink search cancelled" when `stop` is requested.
struct RelinkSearch {
  std::vector<RelinkCandidate> candidates;
  std::uint64_t skipped = 0;
};
daw::Result<RelinkSearch> search_relink_candidates(const std::vector<project::AudioFileRef>& refs,
                                                   const std::filesystem::path& folder,
                                                   std::stop_token stop = {});

// Body of project_media_search_relink_candidates; skipped entries are reported on one log line.
daw::Result<std::vector<RelinkCandidate>> project_media_search_relink_candidates_body(
    const protocol::SearchRelinkCandidatesArgs& args, std::stop_token stop = {});

}  // namespace korvanel::audio::media
