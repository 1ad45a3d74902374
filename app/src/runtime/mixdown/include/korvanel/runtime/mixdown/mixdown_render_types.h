#pragma once

// What passes between an offline render job and the render: the options, the outcome, the
// folders the clips' audio files resolve against, the progress sink and the loader that
// turns a clip's file reference into decoded audio at the render rate.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "daw/audio_api/audio_engine_error.h"
#include "daw/audio_graph/pcm_source.h"
#include "daw/core/expected.h"
#include "korvanel/project/audio_file_ref.h"

namespace korvanel::runtime::mixdown {

using MixdownAudioFolders = project::AudioFolders;

struct MixdownBeatRange {
  double start_beat = 0.0;
  double end_beat = 0.0;
  bool operator==(const MixdownBeatRange&) const = default;
};

struct MixdownRenderOptions {
  // None: from beat 0 to the end of the active arrangement's last clip.
  std::optional<MixdownBeatRange> range;
  // Rendered after the range; negative or not a number gives none.
  double tail_seconds = 1.0;
  // Wall-clock time plug-ins get to settle before the first block (at most 10 s).
  double warmup_seconds = 1.5;
  bool operator==(const MixdownRenderOptions&) const = default;
};

struct MixdownRenderOutcome {
  enum class Kind : std::uint8_t { completed, cancelled };
  Kind kind = Kind::completed;
  std::uint64_t total_frames = 0;  // stereo frames written; 0 when cancelled

  static MixdownRenderOutcome completed(std::uint64_t frames) { return {Kind::completed, frames}; }
  static MixdownRenderOutcome cancelled() { return {Kind::cancelled, 0}; }
  bool was_cancelled() const { return kind == Kind::cancelled; }
  bool operator==(const MixdownRenderOutcome&) const = default;
};

// Called with (rendered frames, total frames) on the render's thread.
using MixdownProgressSink = std::function<void(std::uint64_t, std::uint64_t)>;

// A clip's decoded audio converted to the render rate with the high-quality converter. The
// job supplies it over the application's decoded-audio cache.
using OfflineClipLoader = std::function<daw::Expected<daw::audio_graph::PcmBuffer,
                                                      daw::AudioEngineError>(
    const project::AudioFileRef& ref, const MixdownAudioFolders& folders,
    std::uint32_t sample_rate)>;

}  // namespace korvanel::runtime::mixdown
