#pragma once

// Arguments and replies of the audio file and clip commands: file information, waveform
// peaks, the peak level, transients and reversal of a clip's used region.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/json/record.h"
#include "korvanel/project/audio_file_ref.h"

namespace korvanel::interface::commands {

// Argument `input` of compute_audio_peaks.
struct ComputePeaksInput {
  std::string absolute_path;
  std::uint32_t bucket_count = 0;  // 0 counts as 1
  std::optional<std::uint64_t> start_frame;
  std::optional<std::uint64_t> length_frames;
  bool operator==(const ComputePeaksInput&) const = default;
};
constexpr auto json_record(ComputePeaksInput*) {
  using daw::json::field;
  using R = ComputePeaksInput;
  return daw::json::record<R>("ComputePeaksInput", field("absolutePath", &R::absolute_path),
                              field("bucketCount", &R::bucket_count),
                              field("startFrame", &R::start_frame).or_default(),
                              field("lengthFrames", &R::length_frames).or_default());
}

// The part of a file a clip plays, argument `input` of the three clip commands; one shape
// under three names (they differ in their reading errors only).
enum class ClipRangeCommand : std::uint8_t { analyze_peak, reverse, detect_transients };

template <ClipRangeCommand Command>
struct ClipRangeInput {
  project::AudioFileRef audio_file;
  // Where the clip starts in the source, in frames; negative starts before the file.
  std::int64_t source_offset_samples = 0;
  // The clip's length in frames; none runs to the end of the source.
  std::optional<std::uint64_t> length_samples;
  // The project file, against which "project" references resolve.
  std::optional<std::string> project_path;
  bool operator==(const ClipRangeInput&) const = default;
};

template <ClipRangeCommand Command>
constexpr std::string_view clip_range_input_name() {
  switch (Command) {
    case ClipRangeCommand::analyze_peak:
      return "AnalyzeClipPeakInput";
    case ClipRangeCommand::reverse:
      return "ReverseAudioClipInput";
    case ClipRangeCommand::detect_transients:
      return "DetectTransientsInput";
  }
  return {};
}

template <ClipRangeCommand Command>
constexpr auto json_record(ClipRangeInput<Command>*) {
  using daw::json::field;
  using R = ClipRangeInput<Command>;
  return daw::json::record<R>(clip_range_input_name<Command>(), field("audioFile", &R::audio_file),
                              field("sourceOffsetSamples", &R::source_offset_samples).or_default(),
                              field("lengthSamples", &R::length_samples).or_default(),
                              field("projectPath", &R::project_path).or_default());
}

using AnalyzeClipPeakInput = ClipRangeInput<ClipRangeCommand::analyze_peak>;
using ReverseAudioClipInput = ClipRangeInput<ClipRangeCommand::reverse>;
using DetectTransientsInput = ClipRangeInput<ClipRangeCommand::detect_transients>;

// Reply of audio_file_info.
struct AudioFileInfo {
  std::uint32_t sample_rate = 0;
  std::uint32_t frame_count = 0;
  double duration_seconds = 0.0;
  std::uint16_t channels = 0;
  bool operator==(const AudioFileInfo&) const = default;
};
constexpr auto json_record(AudioFileInfo*) {
  using daw::json::field;
  using R = AudioFileInfo;
  return daw::json::record<R>(
      "AudioFileInfo", field("sampleRate", &R::sample_rate), field("frameCount", &R::frame_count),
      field("durationSeconds", &R::duration_seconds), field("channels", &R::channels));
}

// Reply of compute_audio_peaks: minimum then maximum of each bucket.
struct AudioPeaks {
  std::uint32_t source_sample_rate = 0;
  std::uint32_t frame_count = 0;
  std::vector<float> interleaved;
  bool operator==(const AudioPeaks&) const = default;
};
constexpr auto json_record(AudioPeaks*) {
  using daw::json::field;
  using R = AudioPeaks;
  return daw::json::record<R>("AudioPeaks", field("sourceSampleRate", &R::source_sample_rate),
                              field("frameCount", &R::frame_count),
                              field("interleaved", &R::interleaved));
}

// Reply of analyze_audio_clip_peak.
struct ClipPeakAnalysis {
  float peak_linear = 0.0f;
  std::uint64_t analyzed_frames = 0;
  bool operator==(const ClipPeakAnalysis&) const = default;
};
constexpr auto json_record(ClipPeakAnalysis*) {
  using daw::json::field;
  using R = ClipPeakAnalysis;
  return daw::json::record<R>("ClipPeakAnalysis", field("peakLinear", &R::peak_linear),
                              field("analyzedFrames", &R::analyzed_frames));
}

// Reply of reverse_audio_clip.
struct RenderedAudioFile {
  project::AudioFileRef audio_file;
  std::uint64_t frame_count = 0;
  std::uint32_t sample_rate = 0;
  bool operator==(const RenderedAudioFile&) const = default;
};
constexpr auto json_record(RenderedAudioFile*) {
  using daw::json::field;
  using R = RenderedAudioFile;
  return daw::json::record<R>("RenderedAudioFile", field("audioFile", &R::audio_file),
                              field("frameCount", &R::frame_count),
                              field("sampleRate", &R::sample_rate));
}

}  // namespace korvanel::interface::commands
