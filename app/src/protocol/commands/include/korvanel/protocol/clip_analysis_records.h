#pragma once

// Records of the commands that analyse an audio file or the used region of a clip, and the
// payloads of the two recording events that hand a committed take and a loop wrap to the page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/json/reply.h"
#include "korvanel/project/audio_clip.h"
#include "korvanel/project/audio_file_ref.h"

namespace korvanel::protocol {

inline constexpr std::string_view kRecordingAudioClipEvent = "recording:audio-clip";
inline constexpr std::string_view kRecordingLoopWrapEvent = "recording:loop-wrap";

// Argument `input` of compute_audio_peaks. The array form may stop after `bucketCount`.
struct ComputePeaksInput {
  std::string absolute_path;
  std::uint32_t bucket_count = 0;  // 0 counts as 1
  std::optional<std::uint64_t> start_frame;
  std::optional<std::uint64_t> length_frames;  // none: to the end of the source
  bool operator==(const ComputePeaksInput&) const = default;
};

constexpr auto json_record(ComputePeaksInput*) {
  using daw::json::field;
  using I = ComputePeaksInput;
  return daw::json::record<I>("ComputePeaksInput", field("absolutePath", &I::absolute_path),
                              field("bucketCount", &I::bucket_count),
                              field("startFrame", &I::start_frame).or_default(),
                              field("lengthFrames", &I::length_frames).or_default());
}

// The used region of a clip: the argument `input` of analyze_audio_clip_peak,
// reverse_audio_clip and detect_audio_clip_transients, which differ only in their names.
// The array form may stop after any element from the first on.
template <typename Name>
struct ClipRangeInput {
  project::AudioFileRef audio_file;
  // Where the clip starts in the source; a negative offset starts the region at frame 0.
  std::int64_t source_offset_samples = 0;
  std::optional<std::uint64_t> length_samples;  // none: to the end of the source
  // Needed to resolve a reference whose source is "project".
  std::optional<std::string> project_path;
  bool operator==(const ClipRangeInput&) const = default;

  friend constexpr auto json_record(ClipRangeInput*) {
    using daw::json::field;
    return daw::json::record<ClipRangeInput>(
        Name::value, field("audioFile", &ClipRangeInput::audio_file),
        field("sourceOffsetSamples", &ClipRangeInput::source_offset_samples).or_default(),
        field("lengthSamples", &ClipRangeInput::length_samples).or_default(),
        field("projectPath", &ClipRangeInput::project_path).or_default());
  }
};

struct AnalyzeClipPeakName {
  static constexpr std::string_view value = "AnalyzeClipPeakInput";
};
struct ReverseAudioClipName {
  static constexpr std::string_view value = "ReverseAudioClipInput";
};
struct DetectTransientsName {
  static constexpr std::string_view value = "DetectTransientsInput";
};
using AnalyzeClipPeakInput = ClipRangeInput<AnalyzeClipPeakName>;
using ReverseAudioClipInput = ClipRangeInput<ReverseAudioClipName>;
using DetectTransientsInput = ClipRangeInput<DetectTransientsName>;

// Reply of compute_audio_peaks: a minimum and a maximum per bucket.
struct AudioPeaks {
  std::uint32_t source_sample_rate = 0;
  // Longer sources saturate at 4294967295 (daw::saturating_integer_cast) instead of wrapping.
  std::uint32_t frame_count = 0;
  std::vector<float> interleaved;  // not finite is written null
  bool operator==(const AudioPeaks&) const = default;
};

constexpr auto json_record(AudioPeaks*) {
  using daw::json::field;
  return daw::json::record<AudioPeaks>("AudioPeaks",
                                       field("sourceSampleRate", &AudioPeaks::source_sample_rate),
                                       field("frameCount", &AudioPeaks::frame_count),
                                       field("interleaved", &AudioPeaks::interleaved));
}

// Reply of analyze_audio_clip_peak; 1.0 is full scale.
struct ClipPeakAnalysis {
  float peak_linear = 0.0f;
  std::uint64_t analyzed_frames = 0;
  bool operator==(const ClipPeakAnalysis&) const = default;
};

constexpr auto json_record(ClipPeakAnalysis*) {
  using daw::json::field;
  return daw::json::record<ClipPeakAnalysis>(
      "ClipPeakAnalysis", field("peakLinear", &ClipPeakAnalysis::peak_linear),
      field("analyzedFrames", &ClipPeakAnalysis::analyzed_frames));
}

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

// Reply of reverse_audio_clip: the new file, written at the engine's rate.
struct RenderedAudioFile {
  project::AudioFileRef audio_file;
  std::uint64_t frame_count = 0;
  std::uint32_t sample_rate = 0;
  bool operator==(const RenderedAudioFile&) const = default;
};

constexpr auto json_record(RenderedAudioFile*) {
  using daw::json::field;
  return daw::json::record<RenderedAudioFile>("RenderedAudioFile",
                                              field("audioFile", &RenderedAudioFile::audio_file),
                                              field("frameCount", &RenderedAudioFile::frame_count),
                                              field("sampleRate", &RenderedAudioFile::sample_rate));
}

// Facts about a recorded take.
struct RecordedTakeSummary {
  std::uint32_t sample_rate = 0;
  std::uint16_t channel_count = 0;
  std::uint64_t frames = 0;
  bool truncated = false;  // the capture hit its time cap
  bool operator==(const RecordedTakeSummary&) const = default;
};

constexpr auto json_record(RecordedTakeSummary*) {
  using daw::json::field;
  using S = RecordedTakeSummary;
  return daw::json::record<S>("RecordedTakeSummary", field("sampleRate", &S::sample_rate),
                              field("channelCount", &S::channel_count), field("frames", &S::frames),
                              field("truncated", &S::truncated));
}

// Payload of "recording:audio-clip": one clip committed from a recorded take.
struct RecordedAudioClip {
  std::string track_id;
  project::AudioClip clip;
  // The latency compensation that moved the clip's start, in samples.
  std::int64_t applied_shift_samples = 0;
  RecordedTakeSummary recording;
  bool operator==(const RecordedAudioClip&) const = default;
};

constexpr auto json_record(RecordedAudioClip*) {
  using daw::json::field;
  using C = RecordedAudioClip;
  return daw::json::record<C>(
      "RecordedAudioClip", field("trackId", &C::track_id), field("clip", &C::clip),
      field("appliedShiftSamples", &C::applied_shift_samples), field("recording", &C::recording));
}

// Payload of "recording:loop-wrap".
struct RecordingLoopWrap {
  double loop_start_beats = 0.0;
  bool operator==(const RecordingLoopWrap&) const = default;
};

constexpr auto json_record(RecordingLoopWrap*) {
  return daw::json::record<RecordingLoopWrap>(
      "RecordingLoopWrap",
      daw::json::field("loopStartBeats", &RecordingLoopWrap::loop_start_beats));
}

daw::Result<daw::json::EventMessage> recording_audio_clip_event(const RecordedAudioClip& payload);
daw::Result<daw::json::EventMessage> recording_loop_wrap_event(const RecordingLoopWrap& payload);

}  // namespace korvanel::protocol
