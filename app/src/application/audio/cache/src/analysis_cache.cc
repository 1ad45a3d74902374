/*
 * Keeps analysis results as JSON files and reads them back. A read maps the key's kind to a
 * payload type, reads the file under a size cap and parses the versioned envelope; an unparsable
 * file is deleted, and one of another version is only missed. A write checks that the result's
 * type matches the kind, creates the folder, and flushes a temporary file that is then renamed
 * over the target. Failing reads return none and failing writes return quietly.
 */
#include "korvanel/audio/cache/analysis_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <variant>

#include "daw/core/file_name_sanitizers.h"
#include "daw/core/json/io.h"
#include "korvanel/audio/analysis/analysis_request.h"

namespace korvanel::audio::cache {
namespace {

namespace fs = std::filesystem;
using korvanel::audio::analysis::AnalysisKindFamily;
using korvanel::audio::analysis::AnalysisResult;
using korvanel::audio::analysis::CachedAnalysisEnvelope;
using korvanel::audio::analysis::TempoAnalysis;
using korvanel::audio::analysis::TransientAnalysis;

// Our files hold at most a few thousand numbers; anything far larger is not ours.
constexpr std::uint64_t kMaxCacheFileBytes = 16u << 20;

// Together with the process id it gives each temporary file a distinct name, across threads and
// processes.
std::atomic<std::uint64_t> temporary_counter{0};

// The whole file (at most one byte past the cap), or none when it cannot be read.
std::optional<std::string> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  const auto size = static_cast<std::uint64_t>(std::max<::off_t>(info.st_size, 0));
  // Never reads more than the cap plus one byte: a 20 MiB file yields 16 MiB + 1 bytes, which
  // read_envelope rejects as too large without loading the rest.
  std::string bytes(static_cast<std::size_t>(std::min(size, kMaxCacheFileBytes + 1)), '\0');
  std::size_t got = 0;
  bool ok = true;
  while (got < bytes.size()) {
    const ::ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // A read error drops the result; a zero read, as when the file shrank since fstat, ends the
    // loop and the string keeps only what arrived.
    ok = n >= 0;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

template <typename Payload>
std::optional<AnalysisResult> read_envelope(const fs::path& path, std::uint32_t version) {
  const std::optional<std::string> bytes = read_whole_file(path);
  if (!bytes) return std::nullopt;
  // A file past the cap is not one of ours: as unparsable as a broken one.
  auto envelope = bytes->size() > kMaxCacheFileBytes
                      ? daw::Result<CachedAnalysisEnvelope<Payload>>(daw::fail("too large"))
                      : daw::json::read_text<CachedAnalysisEnvelope<Payload>>(*bytes);
  if (!envelope) {
    // Unparsable: make room for a fresh result.
    std::error_code ignored;
    // Removal errors are ignored; a file that cannot be removed is parsed and missed again next
    // time.
    fs::remove(path, ignored);
    return std::nullopt;
  }
  // A file of another version stays until the next write replaces it.
  if (envelope->analysis_version != version) return std::nullopt;
  return AnalysisResult(std::move(envelope->payload));
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ::ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The temporary file beside the target, flushed, then renamed over it; the folder is
// synced so the new name survives a crash too.
bool replace_file(const fs::path& dir, const fs::path& target, std::string_view bytes) {
  // Created beside the target so the rename stays on one file system; for pid 812 and counter 3
  // the name is .analysis-812-3.tmp.
  const fs::path temporary =
      dir / (".analysis-" + std::to_string(::getpid()) + "-" +
             std::to_string(temporary_counter.fetch_add(1, std::memory_order_relaxed)) + ".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Flushed before the rename, so after a crash the target name does not point at data not yet on
  // disk.
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
  // On any failure, the close included, the temporary file is removed and the target keeps its old
  // content.
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return true;
}

}  // namespace

// For sha256 h, rate 44100, kind transients-s050 and version 1 the name is
// h-sr44100-transients-s050-v1.json.
fs::path analysis_cache_file_path(const fs::path& cache_dir, const AnalysisCacheKey& key) {
  std::string name = key.sha256;
  name += "-sr";
  name += std::to_string(key.sample_rate);
  name += '-';
  daw::sanitize_file_name_component(key.kind, name);
  name += "-v";
  name += std::to_string(key.version);
  name += ".json";
  return cache_dir / name;
}

std::optional<AnalysisResult> read_cached_analysis(const fs::path& cache_dir,
                                                   const AnalysisCacheKey& key) {
  const fs::path path = analysis_cache_file_path(cache_dir, key);
  // An unknown kind returns none without opening the file, so such a file is neither parsed nor
  // deleted.
  switch (korvanel::audio::analysis::analysis_kind_family(key.kind)) {
    case AnalysisKindFamily::tempo:
      return read_envelope<TempoAnalysis>(path, key.version);
    case AnalysisKindFamily::transients:
      return read_envelope<TransientAnalysis>(path, key.version);
    case AnalysisKindFamily::unknown:
      break;
  }
  return std::nullopt;
}

void write_cached_analysis(const fs::path& cache_dir, const AnalysisCacheKey& key,
                           const AnalysisResult& result) {
  const AnalysisKindFamily family = korvanel::audio::analysis::analysis_kind_family(key.kind);
  std::string bytes;
  // The result's type must match the key's kind: a transient result under a tempo key, or any
  // result under an unknown kind, writes nothing.
  if (const auto* tempo = std::get_if<TempoAnalysis>(&result);
      tempo != nullptr && family == AnalysisKindFamily::tempo) {
    bytes = daw::json::to_compact(CachedAnalysisEnvelope<TempoAnalysis>{key.version, *tempo});
  } else if (const auto* transients = std::get_if<TransientAnalysis>(&result);
             transients != nullptr && family == AnalysisKindFamily::transients) {
    bytes =
        daw::json::to_compact(CachedAnalysisEnvelope<TransientAnalysis>{key.version, *transients});
  } else {
    return;
  }
  std::error_code error;
  // A folder that cannot be created, for example because a file sits in its path, drops the write.
  fs::create_directories(cache_dir, error);
  if (error) return;
  replace_file(cache_dir, analysis_cache_file_path(cache_dir, key), bytes);
}

}  // namespace korvanel::audio::cache
