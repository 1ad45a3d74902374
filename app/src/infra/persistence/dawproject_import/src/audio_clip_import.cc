/*
 * Turns one DAWproject clip element into a project audio clip, or into nothing when it holds no
 * audio. It picks the element that carries the content, finds its Audio and File path, and looks
 * the path up among the package entries. It records that entry once in context.audio, under a path
 * built from the project id and the SHA-256 of its bytes. Positions measured in seconds of the
 * file become sample frames at the Audio's sampleRate, and the outer clip's time and duration
 * become beats. A Warps element becomes a marker warp, and problems that do not stop the import
 * are appended to the context's warnings.
 */
#include <cmath>
#include <limits>

#include "daw/core/sha256.h"
#include "daw/core/uuid.h"
#include "import_context.h"
#include "import_text.h"

namespace korvanel::dawproject {
namespace {

// Unit names compared with the timeUnit and contentTimeUnit attribute texts.
constexpr std::string_view kSeconds = "seconds";
constexpr std::string_view kBeats = "beats";

// Seconds to a signed frame offset. NaN gives 0, and infinities or huge values saturate at the
// int64 limits.
std::int64_t start_offset_frames(double seconds, std::uint32_t rate) {
  const double frames = round_half_away(seconds * rate);
  if (std::isnan(frames)) return 0;
  constexpr double kMax = 9'223'372'036'854'775'807.0;  // rounds to 2^63
  // Any value at or past 2^63 saturates, for example 1e15 s at 48000 Hz, which is 4.8e19 frames.
  if (frames >= kMax) return std::numeric_limits<std::int64_t>::max();
  // -kMax is exactly -2^63, which is int64's minimum, so anything at or below it clamps there.
  if (frames <= -kMax) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(frames);
}

// Fade lengths are never negative. For example, 0.25 s at 44100 Hz gives 11025 frames, while -1 s
// and NaN give 0.
std::uint32_t fade_frames(double seconds, std::uint32_t rate) {
  const double frames = round_half_away(seconds * rate);
  if (std::isnan(frames) || frames <= 0.0) return 0;
  if (frames >= 4'294'967'295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(frames);
}

// Positions in the source file clamp negatives to frame 0 before scaling, so -1.5 s gives 0. The
// top end saturates at the uint64 maximum.
std::uint64_t source_frame(double seconds, std::uint32_t rate) {
  if (std::isnan(seconds)) return 0;
  const double frames = round_half_away(std::max(seconds, 0.0) * rate);
  if (frames >= 18'446'744'073'709'551'615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(frames);
}

// The last component of an entry path, "/" and "\" both separating.
std::string entry_file_name(std::string_view path) {
  const auto separator = path.find_last_of("/\\");
  const std::string_view last =
      separator == std::string_view::npos ? path : path.substr(separator + 1);
  // A path ending in a separator, such as "clips/", has an empty last part and gets "audio.bin".
  // "a\b.wav" gives "b.wav".
  return last.empty() ? std::string("audio.bin") : std::string(last);
}

// Uses a direct Clip child first, then the first Clip inside a Clips child, else the clip itself.
// Only one level of nesting is looked at.
const DawprojectXmlElement& content_element(const DawprojectXmlElement& clip) {
  if (const DawprojectXmlElement* inner = clip.first_child("Clip")) return *inner;
  if (const DawprojectXmlElement* clips = clip.first_child("Clips")) {
    if (const DawprojectXmlElement* inner = clips->first_child("Clip")) return *inner;
  }
  return clip;
}

// A Warp lacking either attribute, or holding an unreadable one, is dropped. Its time becomes
// quarters through the tempo map when the unit is seconds, and contentTime becomes a source frame.
std::optional<project::AudioWarpMarker> import_dawproject_warp_marker(
    const DawprojectXmlElement& warp, std::uint32_t rate, std::string_view time_unit,
    const daw::TempoMap& tempo) {
  const auto time = optional_f64_attribute(warp, "time");
  const auto content_time = optional_f64_attribute(warp, "contentTime");
  if (!time || !content_time) return std::nullopt;
  const double beat = time_unit == kSeconds ? tempo.seconds_to_quarters(*time) : *time;
  return project::AudioWarpMarker{daw::new_uuid_v4(), source_frame(*content_time, rate), beat};
}

// The result is always in marker mode with a marker list present, even when no marker was read.
project::AudioClipWarp import_warps(const DawprojectXmlElement& warps, std::uint32_t rate,
                                    ImportContext& context) {
  project::AudioClipWarp warp;
  warp.mode = project::WarpMode::markers;
  warp.markers.emplace();
  // Warps without their own timeUnit are read as beats.
  const std::string_view time_unit = effective_time_unit(warps, kBeats);
  const std::string* content_unit = warps.attribute("contentTimeUnit");
  // Markers are read only when the timeline unit is beats or seconds and the content unit is
  // seconds or absent. Otherwise the list stays empty.
  if ((time_unit != kBeats && time_unit != kSeconds) ||
      (content_unit != nullptr && *content_unit != kSeconds)) {
    context.warn("audio warp markers in unconvertible time units were not imported");
  } else {
    for (const DawprojectXmlElement& child : warps.children) {
      if (child.name != "Warp") continue;
      if (auto marker = import_dawproject_warp_marker(child, rate, time_unit, context.tempo)) {
        warp.markers->push_back(std::move(*marker));
      }
    }
  }
  // This also fires after the unit warning, because that path leaves zero markers.
  if (warp.markers->size() < 2)
    context.warn("audio warp with fewer than two markers was imported as off");
  return warp;
}

}  // namespace

daw::Result<std::optional<project::AudioClip>> import_dawproject_audio_clip(
    const DawprojectXmlElement& clip, std::string_view time_unit, ImportContext& context) {
  const DawprojectXmlElement& content = content_element(clip);
  // A content element with no children yields no clip and no error.
  if (content.children.empty()) return std::optional<project::AudioClip>();
  const DawprojectXmlElement* warps = content.first_child("Warps");
  const DawprojectXmlElement* audio = content.first_child("Audio");
  // Audio may also sit inside the Warps element rather than directly in the content.
  if (audio == nullptr && warps != nullptr) audio = warps->first_child("Audio");
  if (audio == nullptr) return std::optional<project::AudioClip>();

  const DawprojectXmlElement* file = audio->first_child("File");
  const std::string* path = file != nullptr ? file->attribute("path") : nullptr;
  // A missing File element and a File without a path fail the same way.
  if (path == nullptr) return daw::fail("DAWproject Audio is missing File.path");
  const DawprojectPackageEntry* entry = context.entries.find(*path);
  // The path must equal an entry name exactly, since find compares whole names.
  if (entry == nullptr) return daw::fail(concat("embedded audio entry is missing: ", *path));
  auto rate = required_u32_attribute(*audio, "sampleRate");
  if (!rate) return daw::fail(rate.error());
  // Every frame conversion below multiplies by this rate.
  if (*rate == 0) return daw::fail("audio sampleRate must be positive");

  const std::string sha256 = daw::sha256_hex(entry->bytes);
  // For example, entry "audio/kick.wav" maps to "imports/<project_id>/<first 16 hex digits of the
  // hash>-kick.wav".
  const std::string relative_path = concat("imports/", context.project_id, "/",
                                           sha256.substr(0, 16), "-", entry_file_name(*path));
  // Clips that share one entry path add a single audio import, so the file is stored once.
  const bool listed =
      std::any_of(context.audio.begin(), context.audio.end(),
                  [&](const DawprojectAudioImport& item) { return item.entry_path == *path; });
  if (!listed) {
    // With deferred bytes the vector stays empty, and the caller moves the entry's bytes in later.
    context.audio.push_back(
        {*path, relative_path, sha256,
         context.defer_audio_bytes ? std::vector<unsigned char>() : entry->bytes});
  }

  // Content positions are seconds of the file; a clip whose content is counted otherwise
  // keeps its audio but not its offset and fades.
  const std::string* content_unit = content.attribute("contentTimeUnit");
  // An absent contentTimeUnit counts as seconds.
  const bool content_in_seconds = content_unit == nullptr || *content_unit == kSeconds;
  if (!content_in_seconds) {
    context.warn(concat("audio clip content in time unit ", *content_unit,
                        ": start offset and fades were not imported"));
  }
  project::AudioClip result;
  if (content_in_seconds) {
    if (const auto play_start = optional_f64_attribute(content, "playStart")) {
      // A missing or unreadable playStart leaves the clip's default offset.
      result.source_offset_samples = start_offset_frames(*play_start, *rate);
    }
  }
  if (warps != nullptr) result.warp = import_warps(*warps, *rate, context);

  result.id = daw::new_uuid_v4();
  // Time and duration are read from the outer clip, not from the content element.
  auto time = required_f64_attribute(clip, "time");
  if (!time) return daw::fail(time.error());
  // Time must be finite and at least zero. Duration must be finite and greater than zero.
  if (auto checked = validate_audio_clip_time(*time); !checked) return daw::fail(checked.error());
  auto duration = required_f64_attribute(clip, "duration");
  if (!duration) return daw::fail(duration.error());
  if (auto checked = validate_audio_clip_duration(*duration); !checked)
    return daw::fail(checked.error());
  if (time_unit == kSeconds) {
    const double start = context.tempo.seconds_to_quarters(*time);
    result.start_beat = start;
    // Length is the converted end minus the converted start, not the duration converted on its
    // own.
    result.length_beats = context.tempo.seconds_to_quarters(*time + *duration) - start;
  } else {
    // Any unit other than seconds is taken as beats as it stands.
    result.start_beat = *time;
    result.length_beats = *duration;
  }
  if (content_in_seconds) {
    // Fades, like the start offset, are read only for content counted in seconds. An absent fade
    // leaves the default.
    if (const auto fade_in = optional_f64_attribute(content, "fadeInTime"))
      result.fade_in_samples = fade_frames(*fade_in, *rate);
    if (const auto fade_out = optional_f64_attribute(content, "fadeOutTime"))
      result.fade_out_samples = fade_frames(*fade_out, *rate);
  }
  if (const std::string* name = clip.attribute("name")) result.name = *name;
  // The file reference carries the same relative path and hash that were recorded in context.audio
  // above.
  result.audio_file = project::AudioFileRef{"app", relative_path, sha256};
  return std::optional<project::AudioClip>(std::move(result));
}

}  // namespace korvanel::dawproject
