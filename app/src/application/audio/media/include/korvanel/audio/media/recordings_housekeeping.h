#pragma once

// Housekeeping of the "recordings" folder of the application audio folder: the take files no
// reference of the page uses, and deleting chosen ones without ever leaving that folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/audio/media/app_folders.h"
#include "korvanel/protocol/media_records.h"
#include "korvanel/project/audio_file_ref.h"

namespace korvanel::audio::media {

using protocol::UnreferencedRecording;

// The reference paths that can protect a take: longer than 10 bytes, starting "recordings/".
std::vector<std::string_view> collect_recordings_refs(
    const std::vector<project::AudioFileRef>& refs);

// The ".wav" files (any letter case) of audio_dir/"recordings" that no reference names,
// newest first, equal times in listing order. An unlistable folder gives an empty list.
std::vector<UnreferencedRecording> scan_unused_recordings(
    const std::filesystem::path& audio_dir, const std::vector<project::AudioFileRef>& refs);

// True when `path` may be deleted: relative, "recordings/" first, no ".." component, no NUL.
bool is_safe_recording_path(std::string_view path);

// Deletes each safe path below `audio_dir`; unsafe paths and failed deletions are logged and
// skipped. Answers the number of files removed. Folders are never removed.
std::uint64_t delete_recordings_safely(const std::filesystem::path& audio_dir,
                                       const std::vector<std::string>& paths);

// Bodies of recordings_scan_unused and recordings_delete_files: they fail only when the
// application data folder cannot be resolved.
daw::Result<std::vector<UnreferencedRecording>> recordings_scan_unused_body(
    const AppBaseFolders& resolver, const std::vector<project::AudioFileRef>& refs);
daw::Result<std::uint64_t> recordings_delete_files_body(const AppBaseFolders& resolver,
                                                        const std::vector<std::string>& paths);

}  // namespace korvanel::audio::media
