#pragma once

// What the content mapping of an import shares while it runs: the package entries, the track
// id map (package track id -> new project track id), the report and the audio to store.

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/tempo_map.h"
#include "korvanel/dawproject/dawproject_import.h"
#include "korvanel/project/track.h"

namespace korvanel::dawproject {

struct ImportContext {
  const DawprojectPackageEntries& entries;
  DawprojectImportReport& report;
  std::vector<DawprojectAudioImport>& audio;
  std::string project_id;
  std::map<std::string, std::string> track_ids;
  // The imported tempo map, for packages that place things in seconds.
  daw::TempoMap tempo = daw::TempoMap::constant(120.0);
  // When the caller owns the entries and hands their bytes over afterwards, nothing is copied.
  bool defer_audio_bytes = false;

  void warn(std::string text) { report.warnings.push_back(std::move(text)); }
};

// A number in the usual decimal notation (sign, fraction, exponent; "inf", "infinity" and
// "nan" in any case), the whole text; nothing otherwise.
std::optional<double> parse_f64_text(std::string_view text);

// Both fail with "DAWproject {element} is missing {attribute}" or
// "invalid DAWproject {element}.{attribute}".
daw::Result<double> required_f64_attribute(const DawprojectXmlElement& element,
                                           std::string_view attribute);
daw::Result<std::uint32_t> required_u32_attribute(const DawprojectXmlElement& element,
                                                  std::string_view attribute);

// The attribute as a number, or nothing when absent or unreadable.
std::optional<double> optional_f64_attribute(const DawprojectXmlElement& element,
                                             std::string_view attribute);

daw::Result<double> finite_non_negative(double value, std::string_view label);
daw::Result<double> finite_positive(double value, std::string_view label);
daw::Result<double> validate_audio_clip_duration(double value);
daw::Result<double> validate_audio_clip_time(double value);

// Nearest whole number, halves away from zero.
inline double round_half_away(double value) {
  return std::round(value);
}

// The content mapping; `defer_audio_bytes` leaves the audio imports' bytes to the caller.
daw::Result<DawprojectImportContent> import_dawproject_content(
    const DawprojectXmlElement& root, const DawprojectPackageEntries& entries,
    bool defer_audio_bytes);

// Imports every regular `Track` child of `parent` (and those nested in it) into `tracks`.
daw::Status import_dawproject_track(const DawprojectXmlElement& parent, ImportContext& context,
                                    std::vector<project::Track>& tracks);

// The time unit in force for an element's own time values: its `timeUnit`, else `inherited`.
std::string_view effective_time_unit(const DawprojectXmlElement& element,
                                     std::string_view inherited);

// An outer clip's audio, or nothing when it holds none.
daw::Result<std::optional<project::AudioClip>> import_dawproject_audio_clip(
    const DawprojectXmlElement& clip, std::string_view time_unit, ImportContext& context);

}  // namespace korvanel::dawproject
