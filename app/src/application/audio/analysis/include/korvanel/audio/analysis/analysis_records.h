#pragma once

// What clip analysis answers the page and keeps in its cache: tempo candidates with
// downbeats, and transient positions. Every key is always written, empty lists and false
// values too; a reader takes the object form (keys in any order, unknown keys passed over,
// repeated keys refused) or the array form of the values in declaration order.

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"

namespace korvanel::audio::analysis {

enum class AnalysisStatus : std::uint8_t { ok, too_short };

constexpr auto json_enum(AnalysisStatus*) {
  return daw::json::enumeration<AnalysisStatus>({"ok", "tooShort"});
}

struct TempoBpmCandidate {
  double bpm = 0.0;         // 60 to 200
  double confidence = 0.0;  // normalised autocorrelation, 0 to 1
  bool operator==(const TempoBpmCandidate&) const = default;
};

struct TempoAnalysis {
  AnalysisStatus status = AnalysisStatus::ok;
  std::vector<TempoBpmCandidate> bpm_candidates;         // best first, at most 15
  std::vector<std::uint64_t> downbeat_frame_candidates;  // ascending, at most 4
  bool variable_tempo_suspected = false;
  std::uint32_t source_sample_rate = 0;
  std::uint64_t source_frames = 0;
  bool operator==(const TempoAnalysis&) const = default;
};

struct TransientAnalysis {
  std::vector<std::uint64_t> transient_frames;  // ascending
  bool truncated = false;
  double sensitivity = 0.5;  // as used, 0 to 1
  std::uint32_t source_sample_rate = 0;
  std::uint64_t source_frames = 0;
  bool operator==(const TransientAnalysis&) const = default;
};

using AnalysisResult = std::variant<TempoAnalysis, TransientAnalysis>;

// One cache file: the cache version it was written for and the analysis.
template <typename Payload>
struct CachedAnalysisEnvelope {
  std::uint32_t analysis_version = 0;
  Payload payload;
  bool operator==(const CachedAnalysisEnvelope&) const = default;
};

constexpr auto json_record(TempoBpmCandidate*) {
  using daw::json::field;
  return daw::json::record<TempoBpmCandidate>("TempoBpmCandidate",
                                              field("bpm", &TempoBpmCandidate::bpm),
                                              field("confidence", &TempoBpmCandidate::confidence));
}

constexpr auto json_record(TempoAnalysis*) {
  using daw::json::field;
  using R = TempoAnalysis;
  return daw::json::record<R>(
      "TempoAnalysis", field("status", &R::status), field("bpmCandidates", &R::bpm_candidates),
      field("downbeatFrameCandidates", &R::downbeat_frame_candidates),
      field("variableTempoSuspected", &R::variable_tempo_suspected),
      field("sourceSampleRate", &R::source_sample_rate), field("sourceFrames", &R::source_frames));
}

constexpr auto json_record(TransientAnalysis*) {
  using daw::json::field;
  using R = TransientAnalysis;
  return daw::json::record<R>(
      "TransientAnalysis", field("transientFrames", &R::transient_frames),
      field("truncated", &R::truncated), field("sensitivity", &R::sensitivity),
      field("sourceSampleRate", &R::source_sample_rate), field("sourceFrames", &R::source_frames));
}

template <typename Payload>
constexpr auto json_record(CachedAnalysisEnvelope<Payload>*) {
  using daw::json::field;
  using R = CachedAnalysisEnvelope<Payload>;
  return daw::json::record<R>("CachedAnalysisEnvelope",
                              field("analysis_version", &R::analysis_version),
                              field("payload", &R::payload));
}

}  // namespace korvanel::audio::analysis
