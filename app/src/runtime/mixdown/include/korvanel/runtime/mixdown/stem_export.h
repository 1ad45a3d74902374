#pragma once

// One WAV file per audio or instrument track, each track rendered alone through the offline
// render of the mix: "01 Bass.wav", "02 Keys.wav", ... in a folder. A stem holds its track with
// the folder buses and return buses it feeds, but not the project's master-bus settings and
// effects.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "daw/plugin_api/plugin_host.h"
#include "korvanel/project/project.h"
#include "korvanel/protocol/mixdown_records.h"
#include "korvanel/runtime/mixdown/mixdown_render_types.h"
#include "korvanel/runtime/stem_progress.h"

namespace korvanel::runtime::mixdown {

// Called on the render's thread with each stem's progress; every stem starts again at 0.
using StemProgressSink = std::function<void(const StemProgress&)>;

struct StemExportRequest {
  const project::ProjectModel& project;
  std::shared_ptr<daw::plugin::PluginHost> host;
  const MixdownAudioFolders& folders;
  std::uint32_t sample_rate = 48000;
  // The range (the same for every stem), tail and warm-up of each stem's render.
  MixdownRenderOptions options;
  std::filesystem::path folder;
  const std::atomic<bool>& cancel;
  StemProgressSink progress;
  OfflineClipLoader load_clip_audio;
};

struct StemExportOutcome {
  bool cancelled = false;
  // In track order; when cancelled, the stems finished before the cancel.
  std::vector<protocol::ExportedStem> stems;
};

// "project has no clips to render", "project has no audio/instrument tracks to export"
// (nothing created), "create stems dir {folder}: {error}", or the first failing render's text
// (the stems before it stay on disk).
daw::Result<StemExportOutcome> render_stems(const StemExportRequest& request);

// "{position:02} {sanitized name}.wav", position counted from 1.
std::string stem_file_name(std::size_t position, std::string_view track_name);

// The track name as a file-name part: reserved and control characters become "_", white
// space and then full stops are trimmed at both ends, and nothing left gives "Track".
std::string sanitize_stem_name(std::string_view track_name);

}  // namespace korvanel::runtime::mixdown
