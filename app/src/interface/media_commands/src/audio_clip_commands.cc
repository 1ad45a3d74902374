/*
 * Connects the clip-region, file information and preview commands to their audio::media work. The
 * three clip-region bodies run synchronously and build fresh services on every call from the app
 * handle and the managed engine state. That state supplies the sample rate in force at the time of
 * the call. File information and peaks are computed inside their own tasks against the process PCM
 * cache. The preview read goes to a blocking job, since it may read up to the preview limit from
 * disk.
 */
#include "korvanel/interface/media_commands/audio_clip_commands.h"

#include <utility>

#include "korvanel/audio/cache/audio_pcm_cache.h"
#include "korvanel/audio/media/audio_clip_commands.h"
#include "korvanel/interface/media_commands/audio_preview.h"
#include "korvanel/interface/media_commands/clip_services.h"

namespace korvanel::interface::media_commands {

daw::Result<std::vector<std::uint64_t>> detect_audio_clip_transients_body(
    protocol::DetectTransientsInput input, runtime::AudioEngineState& state,
    dispatch::AppHandle& app) {
  // The services borrow app and state only for this call; nothing built here is kept.
  return audio::media::detect_audio_clip_transients(clip_command_services(app, state), input);
}

daw::Result<protocol::ClipPeakAnalysis> analyze_audio_clip_peak_body(
    protocol::AnalyzeClipPeakInput input, runtime::AudioEngineState& state,
    dispatch::AppHandle& app) {
  return audio::media::analyze_audio_clip_peak(clip_command_services(app, state), input);
}

daw::Result<protocol::RenderedAudioFile> reverse_audio_clip_body(
    protocol::ReverseAudioClipInput input, runtime::AudioEngineState& state,
    dispatch::AppHandle& app) {
  return audio::media::reverse_audio_clip(clip_command_services(app, state), input);
}

// Decoded inside the task itself: the cache's lock keeps decodes one at a time.
dispatch::Task<daw::Result<protocol::AudioFileInfo>> audio_file_info_body(std::string path) {
  co_return audio::media::audio_file_info(audio::cache::PcmCache::global(), path);
}

dispatch::Task<daw::Result<protocol::AudioPeaks>> compute_audio_peaks_body(
    protocol::ComputePeaksInput input) {
  // Like audio_file_info, the work runs in the task body through the shared cache, with no
  // blocking job.
  co_return audio::media::compute_audio_peaks(audio::cache::PcmCache::global(), input);
}

dispatch::Task<daw::Result<dispatch::RawBytes>> read_audio_preview_body(std::string path,
                                                                        dispatch::AppHandle& app) {
  auto job = dispatch::run_blocking_job<daw::Result<dispatch::RawBytes>>(
      app.async_runtime(), kPreviewJobFailure,
      [path = std::move(path)] { return read_audio_preview_file(path); });
  co_return co_await std::move(job);
}

}  // namespace korvanel::interface::media_commands
