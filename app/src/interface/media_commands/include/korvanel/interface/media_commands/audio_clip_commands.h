/*
 * Declares the bodies of the media commands and binds each to its command name and argument list
 * for dispatch. The three clip commands are sync, return daw::Result directly, and take the input
 * record, the AudioEngineState and the app handle. The three file commands are async and return a
 * dispatch::Task. In each binding the argument descriptors follow the order of the body's
 * parameters.
 */
#pragma once

// The page's questions about audio material, over the media bodies and the process's
// decoded-audio cache:
//   detect_audio_clip_transients {input}  sync  -> [frame]        (the clip's used region,
//   analyze_audio_clip_peak {input}       sync  -> {peakLinear,     decoded at the engine's
//                                                   analyzedFrames}  rate)
//   reverse_audio_clip {input}            sync  -> {audioFile, frameCount, sampleRate}
//   audio_file_info {absolutePath}        async -> {sampleRate, frameCount, durationSeconds,
//                                                   channels}
//   compute_audio_peaks {input}           async -> {sourceSampleRate, frameCount, interleaved}
//   read_audio_preview {absolutePath}     async -> the file's bytes (read on a blocking worker)

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/protocol/clip_analysis_records.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::interface::media_commands {

// Only this message prefix is defined here; the job that uses it is not in this header.
inline constexpr std::string_view kPreviewJobFailure = "preview reader task failed: ";

daw::Result<std::vector<std::uint64_t>> detect_audio_clip_transients_body(
    protocol::DetectTransientsInput input, runtime::AudioEngineState& state,
    dispatch::AppHandle& app);
daw::Result<protocol::ClipPeakAnalysis> analyze_audio_clip_peak_body(
    protocol::AnalyzeClipPeakInput input, runtime::AudioEngineState& state,
    dispatch::AppHandle& app);
daw::Result<protocol::RenderedAudioFile> reverse_audio_clip_body(
    protocol::ReverseAudioClipInput input, runtime::AudioEngineState& state,
    dispatch::AppHandle& app);
// Takes only the path, with no app handle or engine state, so its binding passes just
// "absolutePath".
dispatch::Task<daw::Result<protocol::AudioFileInfo>> audio_file_info_body(std::string path);
dispatch::Task<daw::Result<protocol::AudioPeaks>> compute_audio_peaks_body(
    protocol::ComputePeaksInput input);
// Returns dispatch::RawBytes, so the reply carries the file's bytes instead of a JSON record.
dispatch::Task<daw::Result<dispatch::RawBytes>> read_audio_preview_body(std::string path,
                                                                        dispatch::AppHandle& app);

// The state argument is bound by the name "state" and passed to the body by reference, so it is
// shared engine state, not a copy made per call.
inline constexpr auto kDetectAudioClipTransients =
    dispatch::sync_command("detect_audio_clip_transients", &detect_audio_clip_transients_body,
                           dispatch::arg<protocol::DetectTransientsInput>("input"),
                           dispatch::state<runtime::AudioEngineState>("state"), dispatch::app());
inline constexpr auto kAnalyzeAudioClipPeak =
    dispatch::sync_command("analyze_audio_clip_peak", &analyze_audio_clip_peak_body,
                           dispatch::arg<protocol::AnalyzeClipPeakInput>("input"),
                           dispatch::state<runtime::AudioEngineState>("state"), dispatch::app());
inline constexpr auto kReverseAudioClip =
    dispatch::sync_command("reverse_audio_clip", &reverse_audio_clip_body,
                           dispatch::arg<protocol::ReverseAudioClipInput>("input"),
                           dispatch::state<runtime::AudioEngineState>("state"), dispatch::app());
inline constexpr auto kAudioFileInfo = dispatch::async_command(
    "audio_file_info", &audio_file_info_body, dispatch::arg<std::string>("absolutePath"));
inline constexpr auto kComputeAudioPeaks =
    dispatch::async_command("compute_audio_peaks", &compute_audio_peaks_body,
                            dispatch::arg<protocol::ComputePeaksInput>("input"));
inline constexpr auto kReadAudioPreview =
    dispatch::async_command("read_audio_preview", &read_audio_preview_body,
                            dispatch::arg<std::string>("absolutePath"), dispatch::app());

}  // namespace korvanel::interface::media_commands
