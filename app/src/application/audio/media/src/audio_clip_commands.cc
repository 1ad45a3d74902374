/*
 * Commands over audio files and clips: file info, waveform peaks, a clip's peak level, its
 * transients and a reversed copy. File commands decode through the PCM cache at the file's own
 * rate; clip commands resolve the clip's reference against the application and project folders,
 * convert it to the engine rate and take the used region from clip_used_region. The reversed copy
 * is written as a new float WAV below the application audio folder's "bounces" folder and answered
 * as an "app" reference.
 */
#include "korvanel/audio/media/audio_clip_commands.h"

#include <cerrno>
#include <limits>
#include <string>
#include <system_error>

#include "daw/audio_graph/float_wav_writer.h"
#include "daw/core/saturating.h"
#include "daw/core/system_error_text.h"
#include "korvanel/audio/analysis/transients.h"
#include "korvanel/audio/media/clip_audio_region.h"

namespace korvanel::audio::media {
namespace {

namespace fs = std::filesystem;
using daw::audio_graph::PcmBuffer;
using protocol::AnalyzeClipPeakInput;
using protocol::AudioFileInfo;
using protocol::AudioPeaks;
using protocol::ClipPeakAnalysis;
using protocol::ComputePeaksInput;
using protocol::DetectTransientsInput;
using protocol::RenderedAudioFile;
using protocol::ReverseAudioClipInput;

// Reversals within one millisecond add a counter; past this many the folder is not ours to
// fill.
constexpr int kMaxSameMillisecondNames = 1000;

// Clamps to the u32 range: 5,000,000,000 frames report as 4,294,967,295.
std::uint32_t saturated_u32(std::uint64_t value) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// A buffer without samples gives an empty span rather than a dereference.
std::span<const float> samples_of(const PcmBuffer& buffer) {
  if (!buffer.samples) return {};
  return std::span<const float>(*buffer.samples).first(2 * buffer.stored_frames());
}

// The clip's audio at the engine rate and its used region.
struct LoadedClip {
  PcmBuffer buffer;
  std::uint32_t sample_rate = 0;
  ClipRegion region;
};

// Input must carry project_path, audio_file, source_offset_samples and length_samples. The region
// is computed over the converted buffer, so offset and length count engine-rate frames.
template <typename Input>
daw::Result<LoadedClip> load_clip(const ClipCommandServices& services, const Input& input,
                                  bool high_quality) {
  const std::optional<fs::path> project_file =
      input.project_path ? std::optional<fs::path>(*input.project_path) : std::nullopt;
  const project::AudioFolders folders = resolve_audio_dirs(services.folders, project_file);
  LoadedClip clip;
  clip.sample_rate = current_sample_rate(services.engine);
  auto buffer = load_audio_ref_pcm(services.pcm_cache, input.audio_file, folders, clip.sample_rate,
                                   high_quality);
  if (!buffer) return daw::fail("load_audio_clip: " + buffer.error().to_string());
  clip.buffer = std::move(buffer).value();
  clip.region = clip_used_region(clip.buffer.stored_frames(), input.source_offset_samples,
                                 input.length_samples);
  return clip;
}

// The region's frames from the last to the first, a block at a time, so a long clip never
// needs a reversed copy in memory.
daw::Status write_reversed(daw::audio_graph::FloatWavWriter& writer, std::span<const float> samples,
                           const ClipRegion& region) {
  constexpr std::uint64_t kBlockFrames = 8192;
  std::vector<float> block;
  block.reserve(2 * kBlockFrames);
  // Blocks run from the region's end downward. Example: start 100, count 20000 gives blocks of
  // 8192, 8192 and 3616 frames, ending exactly at frame 100.
  for (std::uint64_t end = region.start + region.count; end > region.start;) {
    const std::uint64_t begin = end - std::min(kBlockFrames, end - region.start);
    block.clear();
    // Post-decrement visits end-1 down to begin without wrapping when begin is 0.
    for (std::uint64_t frame = end; frame-- > begin;) {
      block.push_back(samples[2 * frame]);
      block.push_back(samples[2 * frame + 1]);
    }
    if (daw::Status written = writer.write(block); !written) return written;
    end = begin;
  }
  return {};
}

// The writer reports failures as text, so "already exists" is recognised by comparing with the
// system's EEXIST text.
bool is_file_exists(const std::string& error) {
  return error == daw::system_error_text(EEXIST);
}

}  // namespace

daw::Result<AudioFileInfo> audio_file_info(audio::cache::PcmCache& cache,
                                           std::string_view absolute_path) {
  auto buffer = cache.get_or_decode(absolute_path, std::nullopt);
  if (!buffer) return daw::fail(buffer.error().to_string());
  const std::uint32_t rate = buffer->source_sample_rate;
  AudioFileInfo info;
  info.sample_rate = rate;
  info.frame_count = saturated_u32(buffer->frame_count);
  // Duration uses the saturated count, and is 0 for a zero rate instead of dividing by zero.
  info.duration_seconds =
      rate == 0 ? 0.0 : static_cast<double>(info.frame_count) / static_cast<double>(rate);
  info.channels = buffer->source_channels;
  return info;
}

daw::Result<AudioPeaks> compute_audio_peaks(audio::cache::PcmCache& cache,
                                            const ComputePeaksInput& input) {
  // Checked before decoding, so an oversized request costs no decode.
  if (input.bucket_count > kMaxPeakBuckets) {
    return daw::fail("bucketCount " + std::to_string(input.bucket_count) +
                     " exceeds the limit of " + std::to_string(kMaxPeakBuckets));
  }
  auto buffer = cache.get_or_decode(input.absolute_path, std::nullopt);
  if (!buffer) return daw::fail(buffer.error().to_string());
  const std::uint64_t frames = buffer->stored_frames();
  // Start and end are clamped to the stored frames, and the add saturates, so end is never below
  // start. Example: 1000 frames, start 900, length 500 gives 100 frames; a start past the end
  // gives 0.
  const std::uint64_t start = std::min(input.start_frame.value_or(0), frames);
  const std::uint64_t end = input.length_frames
                                ? std::min(daw::saturating_add(start, *input.length_frames), frames)
                                : frames;
  AudioPeaks peaks;
  peaks.source_sample_rate = buffer->source_sample_rate;
  peaks.frame_count = saturated_u32(buffer->frame_count);
  peaks.interleaved = peak_buckets(samples_of(*buffer), start, end - start, input.bucket_count);
  return peaks;
}

daw::Result<ClipPeakAnalysis> analyze_audio_clip_peak(const ClipCommandServices& services,
                                                      const AnalyzeClipPeakInput& input) {
  // false selects cubic conversion.
  auto clip = load_clip(services, input, false);
  if (!clip) return daw::fail(std::move(clip).error());
  ClipPeakAnalysis analysis;
  analysis.peak_linear =
      peak_level(samples_of(clip->buffer), clip->region.start, clip->region.count);
  // Counts only frames inside the file; lead-in frames are not analysed.
  analysis.analyzed_frames = clip->region.count;
  return analysis;
}

daw::Result<std::vector<std::uint64_t>> detect_audio_clip_transients(
    const ClipCommandServices& services, const DetectTransientsInput& input) {
  auto clip = load_clip(services, input, false);
  if (!clip) return daw::fail(std::move(clip).error());
  // Transients are picked over the requested start and length, not the file-limited region, then
  // shifted by lead_in so they count from the clip's start. Example: offset -480 gives requested
  // start 0 and lead-in 480, so a transient at file frame 100 is answered as 580.
  const auto peaks =
      analysis::pick_transients(samples_of(clip->buffer), clip->region.requested_start,
                                clip->region.requested_length, clip->sample_rate, 3.0f);
  std::vector<std::uint64_t> frames;
  frames.reserve(peaks.size());
  for (const analysis::TransientPeak& peak : peaks) {
    frames.push_back(daw::saturating_add(peak.frame, clip->region.lead_in));
  }
  return frames;
}

daw::Result<RenderedAudioFile> reverse_audio_clip(const ClipCommandServices& services,
                                                  const ReverseAudioClipInput& input) {
  // true selects windowed-sinc conversion for the written audio.
  auto clip = load_clip(services, input, true);
  if (!clip) return daw::fail(std::move(clip).error());
  const std::span<const float> samples = samples_of(clip->buffer);
  const ClipRegion& region = clip->region;
  // An empty region is refused before any folder or file is created.
  if (region.count == 0) return daw::fail("reverse: used region is empty");

  const project::AudioFolders folders = resolve_audio_dirs(services.folders, std::nullopt);
  if (!folders.app_audio_dir) return daw::fail("app audio dir unavailable");
  // The injected clock when set, else the system clock; the name becomes
  // "bounces/reverse-<millis>".
  const std::uint64_t millis = services.unix_millis ? services.unix_millis() : unix_millis_now();
  const std::string stem = "bounces/reverse-" + std::to_string(millis);
  const fs::path folder = (*folders.app_audio_dir / stem).parent_path();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return daw::fail("create " + folder.string() + ": " + error.message());

  // Created new, never over a file another clip may play.
  std::string relative = stem + ".wav";
  // Exclusive creation fails when the file exists, so an existing bounce is never overwritten.
  auto writer = daw::audio_graph::FloatWavWriter::create(
      *folders.app_audio_dir / relative, 2, clip->sample_rate,
      daw::audio_graph::WavCreateMode::exclusive);
  // Only an "exists" failure retries, with suffixes -1 up to -999; any other failure ends the loop
  // at once. Example: stem "bounces/reverse-42" taken tries "bounces/reverse-42-1.wav" next.
  for (int n = 1; !writer && is_file_exists(writer.error()) && n < kMaxSameMillisecondNames; ++n) {
    relative = stem + "-" + std::to_string(n) + ".wav";
    writer = daw::audio_graph::FloatWavWriter::create(*folders.app_audio_dir / relative, 2,
                                                      clip->sample_rate,
                                                      daw::audio_graph::WavCreateMode::exclusive);
  }
  // Built after the loop so a failure names the last name tried.
  const fs::path full = *folders.app_audio_dir / relative;
  if (!writer) return daw::fail("create " + full.string() + ": " + writer.error());
  if (daw::Status written = write_reversed(*writer, samples, region); !written) {
    return daw::fail("write wav: " + written.error());
  }
  // Finalize runs only after every block is written; the answer's frame count comes from the
  // writer.
  if (daw::Status finished = writer->finalize(); !finished) {
    return daw::fail("finalize wav: " + finished.error());
  }
  RenderedAudioFile rendered;
  // The relative path keeps its "bounces/" prefix, resolved against the application audio folder.
  rendered.audio_file = {std::string(project::audio_source::kApp), relative, std::nullopt};
  rendered.frame_count = writer->frames_written();
  rendered.sample_rate = clip->sample_rate;
  return rendered;
}

bool is_supported_audio_extension(const fs::path& path) {
  const std::optional<std::string> extension = audio::cache::pcm_extension_hint(path);
  if (!extension) return false;
  // Exact comparison, so letter case depends on what pcm_extension_hint returns; both "aif" and
  // "aiff" are accepted.
  for (const std::string_view supported : {"wav", "mp3", "ogg", "aif", "flac", "aiff"}) {
    if (*extension == supported) return true;
  }
  return false;
}

}  // namespace korvanel::audio::media
