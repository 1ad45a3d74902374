#pragma once

// Renders a project document into one stereo WAV file of 32-bit float samples, away from the
// audio device and the live engine, as fast as the machine allows: the single render behind
// the mixdown, each stem and a clip bounce. It builds its own graph, drives it in blocks of
// 1024 frames, reads the cancel flag before every block and reports progress through its sink.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "daw/core/expected.h"
#include "daw/plugin_api/plugin_host.h"
#include "korvanel/project/project.h"
#include "korvanel/runtime/mixdown/mixdown_output_file.h"
#include "korvanel/runtime/mixdown/mixdown_render_types.h"

namespace korvanel::runtime::mixdown {

inline constexpr std::uint64_t kProgressFrameStep = 12000;

struct OfflineRenderRequest {
  const project::ProjectModel& project;
  std::shared_ptr<daw::plugin::PluginHost> host;
  const MixdownAudioFolders& folders;
  std::uint32_t sample_rate = 48000;
  MixdownRenderOptions options;
  std::filesystem::path output;
  const std::atomic<bool>& cancel;
  MixdownProgressSink progress;
  bool bounce = false;
  OfflineClipLoader load_clip_audio;
};

// Completed with the frames written, Cancelled (nothing new at the output path), or the
// error text.
daw::Result<MixdownRenderOutcome> render_offline_mix(const OfflineRenderRequest& request);

// A completed render whose frames are all in its temporary file, not yet moved over the
// output path: committing the file finishes what render_offline_mix does.
struct UncommittedMix {
  MixdownOutputFile file;
  std::uint64_t total_frames = 0;
};

// render_offline_mix up to the commit, which the caller makes, on any thread; nullopt when
// cancelled. Dropping the result leaves the output path untouched.
daw::Result<std::optional<UncommittedMix>> render_offline_mix_uncommitted(
    const OfflineRenderRequest& request);

// The end of the active arrangement's last MIDI or audio clip in quarters (0 without one).
double active_arrangement_end_beat(const project::ProjectModel& project);

// Whether the master, a return bus or an instrument track holds a plug-in that may need
// wall-clock time to settle before it renders.
bool project_needs_plugin_warmup(const project::ProjectModel& project);

}  // namespace korvanel::runtime::mixdown
