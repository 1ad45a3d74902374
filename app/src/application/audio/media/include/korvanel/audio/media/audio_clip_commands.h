#pragma once

// Bodies of the page commands that look at audio files and at the part of a file a clip
// plays: file information, waveform peaks, the peak level and transients of a clip's used
// region, and a reversed copy of that region written as a new file under the application
// audio folder's "bounces". All read decoded audio through the PCM cache, in place.
// Errors are the texts the page sees.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/audio/media/clip_command_services.h"
#include "korvanel/protocol/clip_analysis_records.h"

namespace korvanel::audio::media {

// audio_file_info: the file at its own rate. frameCount saturates at 4,294,967,295.
daw::Result<protocol::AudioFileInfo> audio_file_info(audio::cache::PcmCache& cache,
                                                                std::string_view absolute_path);

// compute_audio_peaks: min/max per bucket over a frame range of the file at its own rate.
// More than kMaxPeakBuckets buckets are refused before anything is decoded.
daw::Result<protocol::AudioPeaks> compute_audio_peaks(
    audio::cache::PcmCache& cache, const protocol::ComputePeaksInput& input);

// analyze_audio_clip_peak: the largest magnitude over the clip's used region at the engine
// rate; an empty region answers 0 and 0.
daw::Result<protocol::ClipPeakAnalysis> analyze_audio_clip_peak(
    const ClipCommandServices& services, const protocol::AnalyzeClipPeakInput& input);

// detect_audio_clip_transients: transient frames counted from the clip's source offset.
daw::Result<std::vector<std::uint64_t>> detect_audio_clip_transients(
    const ClipCommandServices& services, const protocol::DetectTransientsInput& input);

// reverse_audio_clip: the used region back to front as a stereo float WAV at the engine rate,
// "bounces/reverse-<unix ms>.wav" in the application audio folder. The file is created new:
// when another reversal of the same millisecond holds the name, "-1", "-2", ... follows the
// time, so no file a clip may use is ever replaced.
daw::Result<protocol::RenderedAudioFile> reverse_audio_clip(
    const ClipCommandServices& services, const protocol::ReverseAudioClipInput& input);

// Whether the audio preview may read the file: its extension, in ASCII lower case, is wav,
// mp3, ogg, aif, flac or aiff.
bool is_supported_audio_extension(const std::filesystem::path& path);

}  // namespace korvanel::audio::media
