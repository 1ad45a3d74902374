/*
 * Binds the page's folder and project-media commands to the dispatcher. Each constant pairs a
 * command name with a body and a list of extractors that name the JSON keys the page sends. Folder
 * lookups and relink inspection bind audio::media functions directly. The scans, deletion,
 * collection and cancel go through the wrappers declared here, which take owned arguments decoded
 * by the dispatcher and forward them to the matching audio::media bodies. No binding here reads
 * managed state: the app handle is the only non-argument input, and only some commands take it.
 */
#pragma once

// The page's audio folder and project media commands, all synchronous:
//   app_audio_dir {}                                   -> folder text (created)
//   factory_audio_dir {}                               -> folder text
//   project_audio_dir {projectPath}                    -> folder text
//   recordings_scan_unused {refs}                      -> [{path, sizeBytes, modifiedEpochMs}]
//   recordings_delete_files {paths}                    -> count of files deleted
//   project_media_scan_missing {refs, projectPath?}    -> [AudioFileRef]
//   project_media_inspect_relink_candidate {fileRef, path} -> RelinkCandidate
//   project_media_collect {projectPath, refs}          -> [{from, to}]
//   project_media_cancel_collect {}                    -> null

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/audio/media/audio_folder_commands.h"
#include "korvanel/audio/media/missing_media.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/project/audio_file_ref.h"
#include "korvanel/protocol/media_records.h"

namespace korvanel::interface::media_commands {

using project::AudioFileRef;

// The refs are the files the page still references; the wrapper owns its copy of the list and
// lends it to the housekeeping body.
daw::Result<std::vector<protocol::UnreferencedRecording>> recordings_scan_unused_command(
    std::vector<AudioFileRef> refs, dispatch::AppHandle& app);
// The answer is a count of deleted files, not a list, so the page learns how many of the given
// paths went but not which ones.
daw::Result<std::uint64_t> recordings_delete_files_command(std::vector<std::string> paths,
                                                           dispatch::AppHandle& app);
// project_path may be absent, because kProjectMediaScanMissing binds it with optional_arg; the
// value reaches the scan as an empty optional.
daw::Result<std::vector<AudioFileRef>> project_media_scan_missing_command(
    std::vector<AudioFileRef> refs, std::optional<std::string> project_path,
    dispatch::AppHandle& app);
daw::Result<std::vector<protocol::MediaRemap>> project_media_collect_command(
    std::string project_path, std::vector<AudioFileRef> refs, dispatch::AppHandle& app);
// Takes neither arguments nor the app handle, so kProjectMediaCancelCollect binds only the name.
daw::Status project_media_cancel_collect_command();

// Extractors must follow the body's parameter order; here the only parameter is the app handle.
inline constexpr auto kAppAudioDir =
    dispatch::sync_command("app_audio_dir", &audio::media::app_audio_dir, dispatch::app());
inline constexpr auto kFactoryAudioDir =
    dispatch::sync_command("factory_audio_dir", &audio::media::factory_audio_dir, dispatch::app());
// Binds projectPath alone: the project folder is worked out from the project path without the app
// handle.
inline constexpr auto kProjectAudioDir =
    dispatch::sync_command("project_audio_dir", &audio::media::project_audio_dir,
                           dispatch::arg<std::string>("projectPath"));
inline constexpr auto kRecordingsScanUnused =
    dispatch::sync_command("recordings_scan_unused", &recordings_scan_unused_command,
                           dispatch::arg<std::vector<AudioFileRef>>("refs"), dispatch::app());
inline constexpr auto kRecordingsDeleteFiles =
    dispatch::sync_command("recordings_delete_files", &recordings_delete_files_command,
                           dispatch::arg<std::vector<std::string>>("paths"), dispatch::app());
inline constexpr auto kProjectMediaScanMissing =
    dispatch::sync_command("project_media_scan_missing", &project_media_scan_missing_command,
                           dispatch::arg<std::vector<AudioFileRef>>("refs"),
                           dispatch::optional_arg<std::string>("projectPath"), dispatch::app());
// Relink inspection gets the stored ref and a candidate path, with neither the app handle nor
// state.
inline constexpr auto kProjectMediaInspectRelinkCandidate = dispatch::sync_command(
    "project_media_inspect_relink_candidate", &audio::media::inspect_relink_candidate,
    dispatch::arg<AudioFileRef>("fileRef"), dispatch::arg<std::string>("path"));
// The key order projectPath then refs matches project_media_collect_command's parameter order,
// which the binding requires.
inline constexpr auto kProjectMediaCollect =
    dispatch::sync_command("project_media_collect", &project_media_collect_command,
                           dispatch::arg<std::string>("projectPath"),
                           dispatch::arg<std::vector<AudioFileRef>>("refs"), dispatch::app());
// Bound with no extractors, so any arguments the page sends are not read.
inline constexpr auto kProjectMediaCancelCollect =
    dispatch::sync_command("project_media_cancel_collect", &project_media_cancel_collect_command);

}  // namespace korvanel::interface::media_commands
