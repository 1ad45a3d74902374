/*
 * Each wrapper takes its decoded arguments by value and forwards them to the audio::media body of
 * the same name, app handle first. The cancel wrapper is the only one with no arguments or handle.
 */
#include "korvanel/interface/media_commands/media_commands.h"

#include <utility>

#include "korvanel/audio/media/media_collect_copy.h"
#include "korvanel/audio/media/recordings_housekeeping.h"

namespace korvanel::interface::media_commands {

daw::Result<std::vector<protocol::UnreferencedRecording>> recordings_scan_unused_command(
    std::vector<AudioFileRef> refs, dispatch::AppHandle& app) {
  return audio::media::recordings_scan_unused_body(app, refs);
}

daw::Result<std::uint64_t> recordings_delete_files_command(std::vector<std::string> paths,
                                                           dispatch::AppHandle& app) {
  return audio::media::recordings_delete_files_body(app, paths);
}

daw::Result<std::vector<AudioFileRef>> project_media_scan_missing_command(
    std::vector<AudioFileRef> refs, std::optional<std::string> project_path,
    dispatch::AppHandle& app) {
  // The order differs from the command's keys: app, refs, then the optional project path.
  return audio::media::project_media_scan_missing_body(app, refs, project_path);
}

daw::Result<std::vector<protocol::MediaRemap>> project_media_collect_command(
    std::string project_path, std::vector<AudioFileRef> refs, dispatch::AppHandle& app) {
  // project_path comes before refs here, matching the command's own key order.
  return audio::media::project_media_collect_body(app, project_path, refs);
}

daw::Status project_media_cancel_collect_command() {
  // Cancel always answers null; whether a collect was running is not reported.
  audio::media::project_media_cancel_collect();
  return {};
}

}  // namespace korvanel::interface::media_commands
