/*
 * Two helpers for clip commands: the wall-clock time in milliseconds, and loading a project audio
 * reference as PCM. The loader first resolves the reference against the audio folders. A resolve
 * failure becomes an I/O engine error; otherwise the path, sample rate and quality go to the
 * cache.
 */
#include "korvanel/audio/media/clip_command_services.h"

#include <chrono>

namespace korvanel::audio::media {

std::uint64_t unix_millis_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before the epoch reads as 0.
  return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
}

daw::Expected<daw::audio_graph::PcmBuffer, daw::AudioEngineError> load_audio_ref_pcm(
    audio::cache::PcmCache& cache, const project::AudioFileRef& ref,
    const project::AudioFolders& folders, std::uint32_t sample_rate, bool high_quality) {
  auto path = project::resolve_audio_file_ref(ref, folders);
  if (!path) return daw::Unexpected(daw::AudioEngineError::io(std::move(path).error()));
  return cache.get_or_decode(path->string(), audio::cache::PcmTarget{sample_rate, high_quality});
}

}  // namespace korvanel::audio::media
