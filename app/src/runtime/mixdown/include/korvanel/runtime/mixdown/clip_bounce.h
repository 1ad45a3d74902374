#pragma once

// A bounce: selected clips of one track rendered over a beat range, with a tail, into a new
// WAV file. The render sees only that track's selected clips with their instrument and
// effects; strip settings, sends, automation and the project's master are left out.
//
// The file is a new one: "<stem>.wav" under the folder, or "<stem>-1.wav", "<stem>-2.wav" ...
// when another bounce holds the name, so no file a clip may already play is replaced. The
// name is held by an empty file while the render writes beside it, and removed again unless
// the render completes.

#include <atomic>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "daw/core/expected.h"
#include "daw/plugin_api/plugin_host.h"
#include "korvanel/project/project.h"
#include "korvanel/runtime/mixdown/mixdown_render_types.h"

namespace korvanel::runtime::mixdown {

inline constexpr double kBounceWarmupSeconds = 1.5;

struct BounceRequest {
  const project::ProjectModel& project;
  std::string track_id;
  std::span<const std::string> clip_ids;
  std::shared_ptr<daw::plugin::PluginHost> host;
  const MixdownAudioFolders& folders;
  std::uint32_t sample_rate = 48000;
  double start_beat = 0.0;
  double end_beat = 0.0;
  double tail_seconds = 0.0;  // negative gives none
  double warmup_seconds = kBounceWarmupSeconds;
  // The file: `folder` / (`stem` + suffix + ".wav"); `stem` may name a subfolder.
  std::filesystem::path folder;
  std::string stem;
  const std::atomic<bool>& cancel;
  OfflineClipLoader load_clip_audio;
};

struct BounceOutcome {
  MixdownRenderOutcome render;
  // "" or "-1", "-2" ...: what follows the stem in the file name.
  std::string suffix;
  // `stem` + suffix + ".wav"; the file exists only when the render completed.
  std::string relative_path;
};

// "no clips selected for bounce", "track {id} not found", "selected clips not found on track"
// (nothing written), "create bounce file {path}: {error}", or the render's error text.
daw::Result<BounceOutcome> bounce_clips(const BounceRequest& request);

// The project a bounce renders: only the track `track_id`, a plain master, no return buses;
// the track without sends, mute or solo; in every arrangement only the selected MIDI and
// audio clips and no automation clips. The clip records it edits are its own copies.
project::ProjectModel bounce_project(const project::ProjectModel& project,
                                     std::string_view track_id,
                                     std::span<const std::string> clip_ids);

}  // namespace korvanel::runtime::mixdown
