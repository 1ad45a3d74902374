#include "korvanel/audio/cache/audio_pcm_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <string>
#include <unordered_map>
#include <utility>

#include "daw/audio_graph/resampler.h"
#include "daw/core/poison_mutex.h"
#include "daw/core/saturating.h"
#include "daw/core/system_error_text.h"
#include "daw/core/thread_role.h"
#include "daw/core/utf8.h"

namespace korvanel::audio::cache {

using daw::AudioEngineError;
using daw::Expected;
using daw::Unexpected;
using daw::audio_graph::DecodedAudio;
using daw::audio_graph::PcmBuffer;

namespace {

using PcmResult = Expected<PcmBuffer, AudioEngineError>;

// The texts carry file names and system messages, which the OS hands over in any encoding:
// made valid UTF-8 here, where they enter.
Unexpected<AudioEngineError> io_failure(std::string_view message) {
  return Unexpected(AudioEngineError::io(daw::make_valid_utf8(message)));
}

// Some file systems keep times far beyond what milliseconds in 64 bits can hold.
std::uint64_t modified_ms(const struct stat& info) {
  if (info.st_mtim.tv_sec < 0) return 0;
  const auto seconds = static_cast<std::uint64_t>(info.st_mtim.tv_sec);
  return daw::saturating_add(daw::saturating_mul<std::uint64_t>(seconds, 1000),
                             static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000);
}

// Reads the whole file; `expected_size` is its length from the metadata. Reading stops one
// byte past the decoder's input limit: the decoder refuses such input with its own message,
// and memory stays bounded.
Expected<std::vector<std::uint8_t>, AudioEngineError> read_file(std::string_view path,
                                                                std::uint64_t expected_size) {
  const std::string text(path);
  const int fd = ::open(text.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_failure("read " + text + ": " + daw::system_error_text(errno));
  constexpr std::uint64_t kReadLimit = daw::audio_graph::kMaxDecodeInputBytes + 1;
  std::vector<std::uint8_t> bytes;
  // One byte more than the file, so that its end shows without growing the buffer.
  bytes.reserve(std::min(daw::saturating_add<std::uint64_t>(expected_size, 1), kReadLimit));
  std::size_t used = 0;
  while (used < kReadLimit) {
    if (bytes.size() == used) {
      // The reserved length first; doubling only when the file grew since.
      const std::size_t grown =
          std::max<std::size_t>({bytes.capacity(), bytes.size() * 2, std::size_t{64} * 1024});
      bytes.resize(std::min<std::uint64_t>(grown, kReadLimit));
    }
    const ssize_t count = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (count < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return io_failure("read " + text + ": " + daw::system_error_text(error));
    }
    if (count == 0) break;
    used += static_cast<std::size_t>(count);
  }
  ::close(fd);
  bytes.resize(used);
  return bytes;
}

struct Entry {
  PcmBuffer buffer;
  std::uint64_t last_used = 0;
};

// An evicted buffer that a source still held at eviction: found again while it lives, and
// counted against the budget until it is released.
struct HeldBuffer {
  std::weak_ptr<const std::vector<float>> samples;
  PcmBuffer shape;  // the buffer's fields, without its samples
  std::uint64_t bytes = 0;
};

std::uint64_t buffer_bytes(const PcmBuffer& buffer) {
  return buffer.samples ? 4 * static_cast<std::uint64_t>(buffer.samples->size()) : 0;
}

}  // namespace

std::size_t PcmCacheKeyHash::operator()(const PcmCacheKey& key) const {
  std::size_t hash = std::filesystem::hash_value(key.path);
  const auto mix = [&hash](std::uint64_t value) {
    hash ^= std::hash<std::uint64_t>{}(value) + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
  };
  mix(key.file_size);
  mix(key.modified_ms);
  mix(key.target ? (std::uint64_t{key.target->sample_rate} << 2) |
                       (key.target->high_quality ? 2u : 0u) | 1u
                 : 0u);
  return hash;
}

Expected<PcmCacheKey, AudioEngineError> pcm_cache_key(std::string_view path,
                                                      std::optional<PcmTarget> target) {
  const std::string text(path);
  struct stat info {};
  if (::stat(text.c_str(), &info) != 0) {
    return io_failure("stat " + text + ": " + daw::system_error_text(errno));
  }
  if (!S_ISREG(info.st_mode)) return io_failure("not a file: " + text);
  return PcmCacheKey{std::filesystem::path(text), static_cast<std::uint64_t>(info.st_size),
                     modified_ms(info), target};
}

std::optional<std::string> pcm_extension_hint(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  if (!daw::is_valid_utf8(extension)) return std::nullopt;
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

Expected<DecodedAudio, AudioEngineError> decode_audio_file_to_pcm(
    std::optional<std::string> extension_hint, std::vector<std::uint8_t> bytes) {
  auto decoded = daw::audio_graph::decode_audio_file(std::move(extension_hint), std::move(bytes));
  if (!decoded) return io_failure(decoded.error().fmt());
  return std::move(decoded).value();
}

Expected<std::vector<float>, AudioEngineError> resample_pcm_to_rate(std::span<const float> samples,
                                                                    std::uint32_t from_rate,
                                                                    std::uint32_t to_rate,
                                                                    bool high_quality) {
  auto converted = daw::audio_graph::resample_pcm(samples, from_rate, to_rate, high_quality);
  if (!converted) return io_failure(converted.error().fmt());
  return std::move(converted).value();
}

struct PcmCache::State {
  struct Locked {
    std::unordered_map<PcmCacheKey, Entry, PcmCacheKeyHash> entries;
    std::unordered_map<PcmCacheKey, HeldBuffer, PcmCacheKeyHash> held;
    // Decodes under way, so that a second miss on the same key waits for the first.
    std::unordered_map<PcmCacheKey, std::shared_future<PcmResult>, PcmCacheKeyHash> pending;
    // Bytes of the entries and of the held buffers.
    std::uint64_t total_bytes = 0;
    std::uint64_t next_stamp = 0;
  };

  State(std::uint64_t limit, DecodeFunction decode_function)
      : byte_limit(limit),
        decode(decode_function ? std::move(decode_function)
                               : DecodeFunction(decode_audio_file_to_pcm)),
        locked("pcm cache") {}

  // Runs `work` on the locked state. A holder that left by an exception poisoned the state;
  // a failure under the lock is caught here, before it could, and becomes the caller's error.
  template <typename Work>
  auto with_lock(Work&& work) -> Expected<decltype(work(std::declval<Locked&>())), AudioEngineError> {
    auto guard = locked.lock();
    if (!guard) return io_failure(guard.error());
    try {
      Locked& cache = **guard;
      forget_released(cache);
      return work(cache);
    } catch (const std::exception& failure) {
      return io_failure(std::string("pcm cache: ") + failure.what());
    }
  }

  // Reads, decodes and converts the file of `key`; runs without the lock.
  PcmResult load(std::string_view path, const PcmCacheKey& key) const;
  // The cached or still held buffer of `key`, refreshed as the most recently used.
  std::optional<PcmBuffer> find(Locked& cache, const PcmCacheKey& key) const;
  // Inserts a fresh buffer and evicts the least recently used entries beyond the limit.
  void insert(Locked& cache, const PcmCacheKey& key, const PcmBuffer& buffer) const;
  // Counts out the held buffers their last holders have released.
  static void forget_released(Locked& cache);

  const std::uint64_t byte_limit;
  const DecodeFunction decode;
  daw::PoisonMutex<Locked> locked;
};

PcmResult PcmCache::State::load(std::string_view path, const PcmCacheKey& key) const {
  // A file the decoder would refuse is not read into memory first.
  if (key.file_size > daw::audio_graph::kMaxDecodeInputBytes) {
    return io_failure(daw::audio_graph::decode_input_too_large(key.file_size).fmt());
  }
  auto bytes = read_file(path, key.file_size);
  if (!bytes) return Unexpected(std::move(bytes).error());
  auto decoded = decode(pcm_extension_hint(key.path), std::move(bytes).value());
  if (!decoded) return Unexpected(std::move(decoded).error());
  DecodedAudio audio = std::move(decoded).value();
  if (key.target && key.target->sample_rate != audio.sample_rate) {
    auto converted = resample_pcm_to_rate(audio.samples, audio.sample_rate, key.target->sample_rate,
                                          key.target->high_quality);
    if (!converted) return Unexpected(std::move(converted).error());
    audio.samples = std::move(converted).value();
  }
  return PcmBuffer::from_samples(std::move(audio.samples), audio.sample_rate, audio.channels,
                                audio.source_channels);
}

void PcmCache::State::forget_released(Locked& cache) {
  std::erase_if(cache.held, [&cache](const auto& item) {
    if (!item.second.samples.expired()) return false;
    cache.total_bytes = daw::saturating_sub(cache.total_bytes, item.second.bytes);
    return true;
  });
}

std::optional<PcmBuffer> PcmCache::State::find(Locked& cache, const PcmCacheKey& key) const {
  if (const auto hit = cache.entries.find(key); hit != cache.entries.end()) {
    hit->second.last_used = cache.next_stamp++;
    return hit->second.buffer;
  }
  const auto held = cache.held.find(key);
  if (held == cache.held.end()) return std::nullopt;
  PcmBuffer buffer = held->second.shape;
  buffer.samples = held->second.samples.lock();
  if (!buffer.samples) return std::nullopt;  // released since the last look
  // Back among the entries; its bytes were counted all along.
  const std::uint64_t bytes = held->second.bytes;
  cache.entries.try_emplace(key, Entry{buffer, cache.next_stamp++});
  cache.held.erase(held);
  cache.total_bytes = daw::saturating_sub(cache.total_bytes, bytes);
  cache.total_bytes = daw::saturating_add(cache.total_bytes, buffer_bytes(buffer));
  return buffer;
}

void PcmCache::State::insert(Locked& cache, const PcmCacheKey& key, const PcmBuffer& buffer) const {
  // While a key's decode is pending nobody else inserts it; an entry found here anyway is
  // replaced and its bytes counted out.
  const auto [slot, inserted] = cache.entries.try_emplace(key);
  if (!inserted) {
    cache.total_bytes = daw::saturating_sub(cache.total_bytes, buffer_bytes(slot->second.buffer));
  }
  slot->second = Entry{buffer, cache.next_stamp++};
  cache.total_bytes = daw::saturating_add(cache.total_bytes, buffer_bytes(buffer));

  // The new entry holds the largest stamp, so it goes only when nothing else is left. An
  // evicted buffer that someone still holds stays counted (and findable) until released.
  while (cache.total_bytes > byte_limit && cache.entries.size() >= 2) {
    const auto oldest = std::min_element(
        cache.entries.begin(), cache.entries.end(),
        [](const auto& a, const auto& b) { return a.second.last_used < b.second.last_used; });
    if (oldest == cache.entries.end()) break;  // never, with two entries; tells the compiler
    const PcmBuffer& evicted = oldest->second.buffer;
    // Only the cache hands out references, under this lock: a count of 1 stays 1.
    if (evicted.samples && evicted.samples.use_count() > 1) {
      PcmBuffer shape = evicted;
      shape.samples.reset();
      cache.held.insert_or_assign(oldest->first,
                                  HeldBuffer{evicted.samples, shape, buffer_bytes(evicted)});
    } else {
      cache.total_bytes = daw::saturating_sub(cache.total_bytes, buffer_bytes(evicted));
    }
    cache.entries.erase(oldest);
  }
}

PcmCache::PcmCache(std::uint64_t byte_limit, DecodeFunction decode)
    : state_(std::make_unique<State>(byte_limit, std::move(decode))) {}

PcmCache::~PcmCache() = default;

PcmCache& PcmCache::global() {
  // Never destroyed: worker threads may still ask while the process exits.
  static PcmCache* const cache = new PcmCache();
  return *cache;
}

Expected<PcmBuffer, AudioEngineError> PcmCache::get_or_decode(std::string_view path,
                                                              std::optional<PcmTarget> target) {
  daw::expect_off_audio_thread("pcm cache: read and decode an audio file");
  auto key = pcm_cache_key(path, target);
  if (!key) return Unexpected(std::move(key).error());
  // Built before the decode is announced, so that handing it to the waiters allocates nothing.
  PcmResult interrupted = io_failure("decoding " + key->path.string() + " was interrupted");

  struct Lookup {
    std::optional<PcmBuffer> found;
    std::optional<std::shared_future<PcmResult>> running;
  };
  std::promise<PcmResult> promise;
  auto lookup = state_->with_lock([&](State::Locked& cache) {
    Lookup result;
    result.found = state_->find(cache, *key);
    if (result.found) return result;
    if (const auto pending = cache.pending.find(*key); pending != cache.pending.end()) {
      result.running = pending->second;
    } else {
      cache.pending.emplace(*key, promise.get_future().share());
    }
    return result;
  });
  if (!lookup) return Unexpected(std::move(lookup).error());
  if (lookup->found) return *std::move(lookup->found);
  // Another caller is decoding this very file version: wait for its result, unlocked.
  if (lookup->running) return lookup->running->get();

  // Whatever happens below, the waiters get an answer and the key stops being pending.
  struct Settle {
    State& state;
    const PcmCacheKey& key;
    std::promise<PcmResult>& promise;
    PcmResult& interrupted;
    bool done = false;
    ~Settle() {
      if (done) return;
      // Runs while a failure unwinds, so nothing may escape. A poisoned cache (whose error
      // text may not even be buildable now) has no pending list left to clean.
      try {
        if (auto cache = state.locked.lock()) (*cache)->pending.erase(key);
      } catch (...) {
      }
      // Moved into storage the promise already holds: nothing to allocate.
      try {
        promise.set_value(std::move(interrupted));
      } catch (...) {
      }
    }
  } settle{*state_, *key, promise, interrupted};

  PcmResult result = state_->load(path, *key);
  auto stored = state_->with_lock([&](State::Locked& cache) {
    // Leaves the pending list even when storing fails.
    struct Unpend {
      State::Locked& cache;
      const PcmCacheKey& key;
      ~Unpend() { cache.pending.erase(key); }
    } unpend{cache, *key};
    if (result) state_->insert(cache, *key, *result);
    return true;
  });
  if (!stored) result = Unexpected(std::move(stored).error());
  promise.set_value(result);
  settle.done = true;
  return result;
}

std::uint64_t PcmCache::byte_limit() const {
  return state_->byte_limit;
}
std::uint64_t PcmCache::total_bytes() const {
  return state_->with_lock([](State::Locked& cache) { return cache.total_bytes; }).value_or(0);
}
std::size_t PcmCache::entry_count() const {
  return state_->with_lock([](State::Locked& cache) { return cache.entries.size(); }).value_or(0);
}
std::size_t PcmCache::held_count() const {
  return state_->with_lock([](State::Locked& cache) { return cache.held.size(); }).value_or(0);
}
bool PcmCache::contains(const PcmCacheKey& key) const {
  return state_->with_lock([&](State::Locked& cache) { return cache.entries.contains(key); })
      .value_or(false);
}
bool PcmCache::is_poisoned() const {
  return state_->locked.is_poisoned();
}

}  // namespace korvanel::audio::cache
