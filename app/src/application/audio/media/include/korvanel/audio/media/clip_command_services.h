#pragma once

// What the audio file, clip and analysis command bodies need from the application: the
// decoded-audio cache, the folder resolver, the engine's rate and a clock.

#include <cstdint>
#include <functional>

#include "daw/audio_api/audio_engine_error.h"
#include "daw/audio_graph/pcm_source.h"
#include "daw/core/expected.h"
#include "korvanel/audio/media/app_folders.h"
#include "korvanel/platform/engine_sample_rate.h"
#include "korvanel/audio/cache/audio_pcm_cache.h"
#include "korvanel/project/audio_file_ref.h"

namespace korvanel::audio::media {

struct ClipCommandServices {
  audio::cache::PcmCache& pcm_cache;
  const AppBaseFolders& folders;
  // Null without a running engine (clip audio is then taken at 48000 Hz).
  const platform::EngineSampleRate* engine = nullptr;
  // Milliseconds since 1970; empty: the system clock (0 before 1970).
  std::function<std::uint64_t()> unix_millis;
};

std::uint64_t unix_millis_now();

// The decoded file a reference names, converted to `sample_rate` (windowed sinc when
// `high_quality`, else cubic). A reference that does not resolve fails as an io error with
// the resolver's text.
daw::Expected<daw::audio_graph::PcmBuffer, daw::AudioEngineError> load_audio_ref_pcm(
    audio::cache::PcmCache& cache, const project::AudioFileRef& ref,
    const project::AudioFolders& folders, std::uint32_t sample_rate, bool high_quality);

}  // namespace korvanel::audio::media
