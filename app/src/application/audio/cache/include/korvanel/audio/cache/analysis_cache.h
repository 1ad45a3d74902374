#pragma once

// Analysis results kept between runs, one compact JSON file per audio content, decoded
// rate, analysis kind and cache version:
//   <cache folder>/<sha256>-sr<rate>-<kind>-v<version>.json
// holding {"analysis_version":<version>,"payload":{...}}. The same audio under another name
// hits; edited audio misses. Files go through a temporary file and a rename, so a reader
// sees a whole old file or a whole new one and the cache needs no lock. Nothing here fails:
// a file that cannot be read is a miss, one that does not parse is deleted and missed, a
// write that fails is dropped.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "korvanel/audio/analysis/analysis_records.h"

namespace korvanel::audio::cache {

struct AnalysisCacheKey {
  std::string sha256;  // of the audio file's bytes, 64 lower-case hex digits
  std::string kind;    // "tempo" or "transients-sNNN"
  std::uint32_t version = 0;
  std::uint32_t sample_rate = 0;  // of the decoded audio
  bool operator==(const AnalysisCacheKey&) const = default;
};

// The file of `key` in `cache_dir`; the kind passes through the file-name sanitizer.
std::filesystem::path analysis_cache_file_path(const std::filesystem::path& cache_dir,
                                               const AnalysisCacheKey& key);

// The stored result of the record type the key's kind names, or none.
std::optional<korvanel::audio::analysis::AnalysisResult> read_cached_analysis(
    const std::filesystem::path& cache_dir, const AnalysisCacheKey& key);

// Stores `result` when its type matches the key's kind; creates the folder as needed.
void write_cached_analysis(const std::filesystem::path& cache_dir, const AnalysisCacheKey& key,
                           const korvanel::audio::analysis::AnalysisResult& result);

}  // namespace korvanel::audio::cache
