#pragma once

// The one place where audio files become samples. Users ask for a file by path, optionally
// converted to a target rate, and get a shared PcmBuffer; an unchanged file asked for again
// with the same target comes from memory. One cache serves the process (PcmCache::global),
// under one lock that is never held while a file is read, decoded or converted. Concurrent
// misses for one key decode once: later callers wait for the first caller's result.
//
// The byte limit bounds the samples the cache keeps alive. An entry evicted while a source
// still holds its buffer stays counted and is handed out again on request (no second copy
// is decoded) until its last holder releases it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daw/audio_api/audio_engine_error.h"
#include "daw/audio_graph/decoder.h"
#include "daw/audio_graph/pcm_source.h"
#include "daw/core/expected.h"

namespace korvanel::audio::cache {

struct PcmTarget {
  std::uint32_t sample_rate = 48000;
  // true: windowed-sinc conversion (offline work); false: cubic (live playback, analysis).
  bool high_quality = false;

  bool operator==(const PcmTarget&) const = default;
};

struct PcmCacheKey {
  // As the caller gave it; compared and hashed by components, so doubled separators make
  // no different key.
  std::filesystem::path path;
  std::uint64_t file_size = 0;
  // Whole milliseconds since 1970-01-01 UTC, 0 for earlier times.
  std::uint64_t modified_ms = 0;
  std::optional<PcmTarget> target;

  bool operator==(const PcmCacheKey&) const = default;
};

struct PcmCacheKeyHash {
  std::size_t operator()(const PcmCacheKey& key) const;
};

// Reads the file's metadata (following links) and builds its key. Fails with
// "stat <path>: <system text>" or "not a file: <path>".
daw::Expected<PcmCacheKey, daw::AudioEngineError> pcm_cache_key(std::string_view path,
                                                                std::optional<PcmTarget> target);

// The extension decoding is steered by: the text after the last dot of the file name in
// lower case; none without a dot, for a leading dot only, or when it is not valid UTF-8.
std::optional<std::string> pcm_extension_hint(const std::filesystem::path& path);

// decode_audio_file with its failure as the Io case ("decode: …").
daw::Expected<daw::audio_graph::DecodedAudio, daw::AudioEngineError> decode_audio_file_to_pcm(
    std::optional<std::string> extension_hint, std::vector<std::uint8_t> bytes);

// resample_pcm with its failure as the Io case ("resample: …").
daw::Expected<std::vector<float>, daw::AudioEngineError> resample_pcm_to_rate(
    std::span<const float> samples, std::uint32_t from_rate, std::uint32_t to_rate,
    bool high_quality);

class PcmCache {
 public:
  // 512 MiB of samples kept alive by the cache itself.
  static constexpr std::uint64_t kDefaultByteLimit = 536'870'912;

  using DecodeFunction =
      std::function<daw::Expected<daw::audio_graph::DecodedAudio, daw::AudioEngineError>(
          std::optional<std::string> extension_hint, std::vector<std::uint8_t> bytes)>;

  // `decode` replaces decode_audio_file_to_pcm (tests count and pace decodes with it).
  explicit PcmCache(std::uint64_t byte_limit = kDefaultByteLimit, DecodeFunction decode = {});
  ~PcmCache();
  PcmCache(const PcmCache&) = delete;
  PcmCache& operator=(const PcmCache&) = delete;

  // The process-wide cache, built on first use and never destroyed.
  static PcmCache& global();

  // The file at `path` as a shared buffer, converted to `target`'s rate when one is given
  // and differs from the file's. Reads and decodes on a miss, so callers run it on worker
  // threads. Failures are the Io case of AudioEngineError; nothing is cached for them. A
  // failure to store the result (memory exhausted) is the caller's and the waiters' error;
  // std::bad_alloc from reading or decoding reaches the caller, the waiters get
  // "decoding <path> was interrupted".
  daw::Expected<daw::audio_graph::PcmBuffer, daw::AudioEngineError> get_or_decode(
      std::string_view path, std::optional<PcmTarget> target);

  std::uint64_t byte_limit() const;
  // 4 bytes per sample, over all entries and the evicted buffers still held elsewhere.
  std::uint64_t total_bytes() const;
  std::size_t entry_count() const;
  // Evicted buffers still held elsewhere (counted in total_bytes, found again on request).
  std::size_t held_count() const;
  bool contains(const PcmCacheKey& key) const;
  // A failure escaped while the state was half-updated: every request fails with
  // "pcm cache poisoned" from then on (the process goes on).
  bool is_poisoned() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace korvanel::audio::cache
