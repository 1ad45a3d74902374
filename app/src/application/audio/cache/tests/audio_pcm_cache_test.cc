/*
 * Tests the PCM cache against real WAV files written into a fresh temporary directory for each
 * test. The cache answers a request by path and optional target rate. It keeps the decoded buffer
 * under a key of path, target, file size and millisecond modification time. It evicts least
 * recently used entries past a byte budget, but keeps counting evicted buffers that callers still
 * hold. It reports every failure as an Io error and caches none of them. Concurrent misses for one
 * key share a single decode. DecodeProbe wraps the real decoder so tests can count decodes, read
 * the extension hints, and delay or hold decodes while they check what is in flight.
 */
#include "korvanel/audio/cache/audio_pcm_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "allocation_failure.h"
#include "daw/core/utf8.h"

namespace korvanel::audio::cache {
namespace {

namespace testing_support = korvanel::testing;

namespace fs = std::filesystem;
using daw::AudioEngineError;
using daw::audio_graph::DecodedAudio;
using daw::audio_graph::PcmBuffer;

// A 16-bit stereo PCM WAV file; frame i holds (i + seed) on the left and −(i + seed) on
// the right, in units of 1/32767.
void write_wav(const fs::path& path, std::uint32_t rate, std::uint32_t frames, int seed = 0) {
  // Writes the value little-endian, low byte first, as RIFF requires.
  auto put16 = [](std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  // A 32-bit field is two 16-bit halves, low half first, so it is little-endian too.
  auto put32 = [&](std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
  };
  // Four bytes per frame: two channels of two bytes each. So 1000 frames give 4000 data bytes and
  // a 4044-byte file, which the key test checks as file_size.
  const std::uint32_t data_bytes = frames * 4;
  std::string out = "RIFF";
  // The RIFF size counts everything after this field: 4 bytes of "WAVE", the 24-byte fmt chunk and
  // the 8-byte data header make 36, plus the samples.
  put32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  // The fmt chunk body is 16 bytes: format, channel count 2, sample rate, byte rate (rate × 4),
  // block alignment 4 and 16 bits per sample.
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, 2);
  put32(out, rate);
  put32(out, rate * 4);
  put16(out, 4);
  put16(out, 16);
  out += "data";
  put32(out, data_bytes);
  for (std::uint32_t i = 0; i < frames; ++i) {
    // The modulo keeps the sample inside the int16 range. With seed 5, frame 10 holds 15, which
    // the first test reads back as 15/32767.
    const auto value = static_cast<std::int16_t>((static_cast<int>(i) + seed) % 30000);
    put16(out, static_cast<std::uint16_t>(value));
    put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(-value)));
  }
  // The temporary stream writes and closes at the end of this statement, so the file is complete
  // before any caller stats or reads it.
  std::ofstream(path, std::ios::binary) << out;
}

void set_modified(const fs::path& path, std::int64_t seconds, long nanoseconds) {
  // The first entry leaves the access time untouched; the second sets the modification time to the
  // exact seconds and nanoseconds. Flags 0 follow symlinks.
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << std::strerror(errno);
}

// Counts decodes, remembers their hints and can hold them until released.
class DecodeProbe {
 public:
  // The lambda captures this, so the probe must outlive every cache built from it; the fixture
  // member does. The hint is recorded and the count raised before any hold or delay, so a test
  // polling decodes() knows the decode has begun even while it is held.
  PcmCache::DecodeFunction function() {
    return [this](std::optional<std::string> hint, std::vector<std::uint8_t> bytes) {
      {
        std::lock_guard lock(mutex_);
        hints_.push_back(hint);
      }
      ++decodes_;
      // All held decodes wait on one shared future. It opens only when release() sets the promise,
      // which may happen once.
      if (hold_) gate_.wait();
      if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
      // After counting, the real decoder does the work, so the cached samples are genuine.
      return decode_audio_file_to_pcm(std::move(hint), std::move(bytes));
    };
  }

  int decodes() const { return decodes_; }
  std::vector<std::optional<std::string>> hints() const {
    std::lock_guard lock(mutex_);
    return hints_;
  }
  void delay_each(std::chrono::milliseconds delay) { delay_ = delay; }
  void hold() { hold_ = true; }
  // Setting the promise wakes every decode waiting on gate_ at once.
  void release() { opened_.set_value(); }

 private:
  // Atomic because decodes run on whatever threads call the cache.
  std::atomic<int> decodes_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::optional<std::string>> hints_;
  std::chrono::milliseconds delay_{0};
  std::atomic<bool> hold_ = false;
  std::promise<void> opened_;
  // Declared after opened_ so the promise already exists when this initializer asks it for its
  // future.
  std::shared_future<void> gate_ = opened_.get_future().share();
};

class PcmCacheTest : public ::testing::Test {
 protected:
  // The directory name joins the test name and the process id, so tests and parallel runs never
  // share files. Anything left by an earlier run is removed first.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(::testing::TempDir()) /
           (std::string("pcm_cache_") + info->name() + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // With the defaults a file holds 1000 stereo frames, which decode to 2000 floats or 8000 bytes
  // of samples; the budget tests count in these units.
  std::string file(const std::string& name, std::uint32_t rate = 44100, std::uint32_t frames = 1000,
                   int seed = 0) {
    const fs::path path = dir_ / name;
    write_wav(path, rate, frames, seed);
    return path.string();
  }

  // A failed key records a test failure and returns a default key, so the test can carry on and
  // report more.
  PcmCacheKey key(const std::string& path, std::optional<PcmTarget> target) {
    auto result = pcm_cache_key(path, target);
    EXPECT_TRUE(result.has_value());
    return result ? *result : PcmCacheKey{};
  }

  // A failed request records the error text and returns an empty buffer rather than aborting the
  // test.
  PcmBuffer get(PcmCache& cache, const std::string& path,
                std::optional<PcmTarget> target = std::nullopt) {
    auto result = cache.get_or_decode(path, target);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().to_string());
    return result ? *result : PcmBuffer{};
  }

  fs::path dir_;
  DecodeProbe probe_;
};

TEST_F(PcmCacheTest, SecondRequestIsAnsweredFromMemory) {
  PcmCache cache(PcmCache::kDefaultByteLimit, probe_.function());
  const std::string path = file("tone.wav", 44100, 1000, 5);
  const PcmBuffer first = get(cache, path);
  const PcmBuffer second = get(cache, path);
  EXPECT_EQ(probe_.decodes(), 1);
  // Equal sample pointers show the second request shares the stored buffer instead of decoding
  // again.
  EXPECT_EQ(first.samples.get(), second.samples.get());
  EXPECT_EQ(first.frame_count, 1000u);
  EXPECT_EQ(first.source_sample_rate, 44100u);
  EXPECT_EQ(first.channels, 2u);
  ASSERT_EQ(first.samples->size(), 2000u);
  // Frame 10 with seed 5 holds 15 on the left and −15 on the right, scaled to floats by 1/32767;
  // samples interleave, so index 20 is its left sample.
  EXPECT_FLOAT_EQ((*first.samples)[2 * 10], 15.0f / 32767.0f);
  EXPECT_FLOAT_EQ((*first.samples)[2 * 10 + 1], -15.0f / 32767.0f);
  EXPECT_EQ(cache.entry_count(), 1u);
  // 1000 frames × 2 channels × 4-byte floats.
  EXPECT_EQ(cache.total_bytes(), 8000u);
}

// No target, a target at the file's own rate, and the same rate at high quality are three keys.
// Each decodes once, though all yield equal samples.
TEST_F(PcmCacheTest, EachTargetIsItsOwnEntry) {
  PcmCache cache(PcmCache::kDefaultByteLimit, probe_.function());
  const std::string path = file("tone.wav", 44100, 1000);
  const PcmBuffer plain = get(cache, path);
  const PcmBuffer own_rate = get(cache, path, PcmTarget{44100, false});
  const PcmBuffer own_rate_high = get(cache, path, PcmTarget{44100, true});
  EXPECT_EQ(probe_.decodes(), 3);
  EXPECT_EQ(cache.entry_count(), 3u);
  for (const PcmBuffer* buffer : {&plain, &own_rate, &own_rate_high}) {
    EXPECT_EQ(buffer->frame_count, 1000u);
    EXPECT_EQ(*buffer->samples, *plain.samples);
  }
  get(cache, path, PcmTarget{44100, true});
  // Repeating an existing target is a hit, so the count stays at 3.
  EXPECT_EQ(probe_.decodes(), 3);
}

TEST_F(PcmCacheTest, TargetRateConvertsButKeepsTheSourceRate) {
  PcmCache cache(PcmCache::kDefaultByteLimit, probe_.function());
  const std::string path = file("tone.wav", 44100, 44100);
  for (const bool high_quality : {false, true}) {
    const PcmBuffer buffer = get(cache, path, PcmTarget{48000, high_quality});
    EXPECT_EQ(buffer.frame_count, 48001u);  // ceil(44,100 × (48,000 / 44,100)) in doubles
    EXPECT_EQ(buffer.samples->size(), 2 * 48001u);
    EXPECT_EQ(buffer.source_sample_rate, 44100u);
  }
  // Both qualities are stored: 2 entries × 4 bytes × 2 channels × 48001 frames.
  EXPECT_EQ(cache.total_bytes(), 2 * 4 * 2 * 48001u);
}

// A path with a doubled separator maps to the same entry, so the key must come from a normalized
// path.
TEST_F(PcmCacheTest, DoubledSeparatorsNameTheSameEntry) {
  PcmCache cache(PcmCache::kDefaultByteLimit, probe_.function());
  file("tone.wav");
  const PcmBuffer first = get(cache, dir_.string() + "/tone.wav");
  const PcmBuffer second = get(cache, dir_.string() + "//tone.wav");
  EXPECT_EQ(probe_.decodes(), 1);
  EXPECT_EQ(first.samples.get(), second.samples.get());
}

TEST_F(PcmCacheTest, ChangedFileIsDecodedAgain) {
  PcmCache cache(PcmCache::kDefaultByteLimit, probe_.function());
  const std::string path = file("tone.wav", 44100, 1000);
  // Pins a known time, so the next step changes only the nanoseconds.
  set_modified(path, 1'000'000'000, 0);
  const PcmBuffer original = get(cache, path);

  // Same length, other time.
  file("tone.wav", 44100, 1000, 7);
  // Half a second later at the same length: the millisecond time alone forces a new decode.
  set_modified(path, 1'000'000'000, 500'000'000);
  const PcmBuffer touched = get(cache, path);
  EXPECT_EQ(probe_.decodes(), 2);
  EXPECT_NE(*touched.samples, *original.samples);

  // Other length, same time as before.
  file("tone.wav", 44100, 1500);
  // The time is set back to the value just used, so only the length differs this time.
  set_modified(path, 1'000'000'000, 500'000'000);
  const PcmBuffer longer = get(cache, path);
  EXPECT_EQ(probe_.decodes(), 3);
  EXPECT_EQ(longer.frame_count, 1500u);

  // The older versions stay until they are evicted.
  EXPECT_EQ(cache.entry_count(), 3u);
  // Nothing is evicted under the default budget: 8000 + 8000 + 12000 bytes of samples.
  EXPECT_EQ(cache.total_bytes(), 4u * 2 * (1000 + 1000 + 1500));
  // Buffers handed out stay valid whatever happens to their entries.
  EXPECT_EQ(original.samples->size(), 2000u);
}

TEST_F(PcmCacheTest, KeyCarriesLengthAndMillisecondTime) {
  const std::string path = file("tone.wav", 44100, 1000);
  // 1,234,567,890 s plus 987,654,321 ns becomes 1,234,567,890 × 1000 + 987 = 1,234,567,890,987 ms;
  // the nanoseconds below a millisecond are dropped.
  set_modified(path, 1'234'567'890, 987'654'321);
  const PcmCacheKey found = key(path, PcmTarget{48000, true});
  EXPECT_EQ(found.file_size, 44u + 4000u);
  EXPECT_EQ(found.modified_ms, 1'234'567'890'987u);
  EXPECT_EQ(found.target, (PcmTarget{48000, true}));

  // A time before 1970 gives a millisecond time of 0, but only if the file system stored the
  // negative time, hence the skip.
  set_modified(path, -5, 0);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  if (info.st_mtim.tv_sec >= 0) GTEST_SKIP() << "file system keeps no times before 1970";
  EXPECT_EQ(key(path, std::nullopt).modified_ms, 0u);
}

TEST_F(PcmCacheTest, KeyTimeSaturatesForFarFutureFiles) {
  // ext4 clamps such times; tmpfs keeps them.
  const fs::path folder = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : dir_;
  const fs::path path = folder / ("pcm_cache_future_" + std::to_string(::getpid()) + ".wav");
  write_wav(path, 44100, 10);
  // Seconds whose milliseconds no longer fit in 64 bits.
  const std::int64_t seconds = 18'446'744'073'709'552;
  set_modified(path, seconds, 999'000'000);
  struct stat info {};
  // The key is taken only if the exact seconds were kept. The file is removed before any skip
  // because it may lie outside dir_, which TearDown cleans.
  const bool kept = ::stat(path.c_str(), &info) == 0 && info.st_mtim.tv_sec == seconds;
  const PcmCacheKey found = kept ? key(path.string(), std::nullopt) : PcmCacheKey{};
  fs::remove(path);
  if (!kept) GTEST_SKIP() << "file system clamps far-future times";
  EXPECT_EQ(found.modified_ms, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(PcmCacheTest, FailuresNameTheirCauseAndCacheNothing) {
  PcmCache cache(PcmCache::kDefaultByteLimit, probe_.function());
  const std::string missing = (dir_ / "missing.wav").string();
  const std::string folder = (dir_ / "folder.wav").string();
  fs::create_directories(folder);
  const std::string folder_link = (dir_ / "link.wav").string();
  fs::create_directory_symlink(folder, folder_link);
  const std::string garbage = (dir_ / "garbage.wav").string();
  std::ofstream(garbage, std::ios::binary) << std::string(100, 'x');
  const std::string tone = file("tone.wav");

  struct Case {
    std::string path;
    std::optional<PcmTarget> target;
    std::string expected_prefix;
  };
  // Causes in order: a missing file, a path under a missing directory, a path under a regular file
  // (only "Not a " is matched), a directory, a symlink that stat follows to a directory,
  // undecodable bytes, and a resample to rate 0.
  const Case cases[] = {
      {missing, std::nullopt, "audio io error: stat " + missing + ": No such file or directory"},
      {missing + "/inner.wav", std::nullopt,
       "audio io error: stat " + missing + "/inner.wav: No such file or directory"},
      {tone + "/inner.wav", std::nullopt, "audio io error: stat " + tone + "/inner.wav: Not a "},
      {folder, std::nullopt, "audio io error: not a file: " + folder},
      {folder_link, std::nullopt, "audio io error: not a file: " + folder_link},
      {garbage, std::nullopt, "audio io error: decode: "},
      {tone, PcmTarget{0, true}, "audio io error: resample: "},
  };
  for (const Case& c : cases) {
    const auto result = cache.get_or_decode(c.path, c.target);
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_EQ(result.error().kind(), AudioEngineError::Kind::Io);
    EXPECT_TRUE(result.error().to_string().starts_with(c.expected_prefix))
        << result.error().to_string();
  }
  // No failure leaves an entry or counted bytes behind.
  EXPECT_EQ(cache.entry_count(), 0u);
  EXPECT_EQ(cache.total_bytes(), 0u);

  // A failed decode is retried on the next request, not remembered.
  const int decodes = probe_.decodes();
  // Asking again for the undecodable file calls the decoder once more, proving the earlier failure
  // was not stored.
  EXPECT_FALSE(cache.get_or_decode(garbage, std::nullopt).has_value());
  EXPECT_EQ(probe_.decodes(), decodes + 1);
}

TEST_F(PcmCacheTest, FileNamesInFailuresAreMadeValidUtf8) {
  PcmCache cache(PcmCache::kDefaultByteLimit, probe_.function());
  // A Latin-1 file name, as a Linux file system may hold it.
  const std::string missing = (dir_ / "Caf\xe9 Synth.wav").string();
  const auto result = cache.get_or_decode(missing, std::nullopt);
  ASSERT_FALSE(result);
  const std::string text = result.error().to_string();
  EXPECT_TRUE(daw::is_valid_utf8(text)) << text;
  // The invalid byte in the name shows up as the UTF-8 bytes of the replacement character, so the
  // error text stays valid UTF-8.
  EXPECT_NE(text.find("Caf\xEF\xBF\xBD Synth.wav: "), std::string::npos) << text;
}

TEST_F(PcmCacheTest, UnreadableFileFailsAtReading) {
  PcmCache cache(PcmCache::kDefaultByteLimit, probe_.function());
  // A regular file whose reading fails for every user: nothing is mapped at address 0.
  const auto result = cache.get_or_decode("/proc/self/mem", std::nullopt);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "audio io error: read /proc/self/mem: Input/output error");

  // Root ignores file permissions, so the locked-file case is checked only for other users.
  if (::geteuid() != 0) {
    const std::string path = file("locked.wav");
    fs::permissions(path, fs::perms::none);
    const auto locked = cache.get_or_decode(path, std::nullopt);
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error().to_string(), "audio io error: read " + path + ": Permission denied");
  }
  // Both failures come before decoding, so the probe never runs.
  EXPECT_EQ(probe_.decodes(), 0);
  EXPECT_EQ(cache.entry_count(), 0u);
}

TEST_F(PcmCacheTest, FileAboveTheDecoderLimitIsRefusedBeforeReading) {
  PcmCache cache(PcmCache::kDefaultByteLimit, probe_.function());
  // A sparse file: its length is past the limit but it takes no space.
  const std::string path = (dir_ / "huge.wav").string();
  std::ofstream(path, std::ios::binary).close();
  // The message reports 2147483649 against 2147483648 bytes, so the size from stat is checked
  // against the limit before anything is read; the zero decode count confirms it.
  fs::resize_file(path, daw::audio_graph::kMaxDecodeInputBytes + 1);
  const auto result = cache.get_or_decode(path, std::nullopt);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(),
            "audio io error: decode: input of 2147483649 bytes exceeds 2147483648 bytes");
  EXPECT_EQ(probe_.decodes(), 0);
}

TEST_F(PcmCacheTest, ExtensionSteersDecodingInLowerCase) {
  PcmCache cache(PcmCache::kDefaultByteLimit, probe_.function());
  get(cache, file("tone.WAV"));
  get(cache, file("tone"));
  get(cache, file(".wav"));
  get(cache, file("take.2.Wav"));
  // "tone.WAV" gives a lower-case "wav". A name with no dot, and a name that is only a leading
  // dot, give no hint. "take.2.Wav" uses its last suffix.
  const std::vector<std::optional<std::string>> expected = {"wav", std::nullopt, std::nullopt,
                                                            "wav"};
  EXPECT_EQ(probe_.hints(), expected);

  // A dot in a directory name is not an extension. A trailing dot gives an empty hint rather than
  // none. A valid multibyte UTF-8 extension comes back byte for byte, while an invalid byte gives
  // no hint.
  EXPECT_EQ(pcm_extension_hint("dir.d/file"), std::nullopt);
  EXPECT_EQ(pcm_extension_hint("file."), std::string());
  EXPECT_EQ(pcm_extension_hint("..flac"), "flac");
  EXPECT_EQ(pcm_extension_hint("x.\xC3\x89"), "\xC3\x89");
  EXPECT_EQ(pcm_extension_hint("x.w\xFF"), std::nullopt);
}

TEST_F(PcmCacheTest, BudgetEvictsLeastRecentlyUsedFirst) {
  // Each file is 8,000 bytes of samples; three fit.
  PcmCache cache(24000, probe_.function());
  const std::string a = file("a.wav");
  const std::string b = file("b.wav");
  const std::string c = file("c.wav");
  const std::string d = file("d.wav");
  const std::string e = file("e.wav");
  get(cache, a);
  get(cache, b);
  get(cache, c);
  EXPECT_EQ(cache.total_bytes(), 24000u);
  get(cache, a);  // refreshes a: b is now the oldest
  get(cache, d);
  EXPECT_FALSE(cache.contains(key(b, std::nullopt)));
  EXPECT_TRUE(cache.contains(key(a, std::nullopt)));
  EXPECT_TRUE(cache.contains(key(c, std::nullopt)));
  EXPECT_TRUE(cache.contains(key(d, std::nullopt)));
  EXPECT_EQ(cache.total_bytes(), 24000u);

  // A file twice the size pushes out the two oldest.
  const std::string big = file("big.wav", 44100, 2000);
  get(cache, big);
  EXPECT_FALSE(cache.contains(key(c, std::nullopt)));
  EXPECT_FALSE(cache.contains(key(a, std::nullopt)));
  EXPECT_TRUE(cache.contains(key(d, std::nullopt)));
  EXPECT_EQ(cache.total_bytes(), 24000u);
  EXPECT_EQ(probe_.decodes(), 5);
  get(cache, e);
  EXPECT_FALSE(cache.contains(key(d, std::nullopt)));
  EXPECT_EQ(cache.entry_count(), 2u);
}

TEST_F(PcmCacheTest, OversizedBufferStaysOnlyWhileAlone) {
  // 5000 frames make 40,000 bytes, over the 10,000 budget; the buffer is still stored while it is
  // the only entry.
  PcmCache cache(10000, probe_.function());
  const std::string big = file("big.wav", 44100, 5000);  // 40,000 bytes
  const PcmBuffer held = get(cache, big);
  EXPECT_EQ(cache.entry_count(), 1u);
  EXPECT_EQ(cache.total_bytes(), 40000u);
  get(cache, big);
  EXPECT_EQ(probe_.decodes(), 1);

  get(cache, file("small.wav", 44100, 100));
  EXPECT_FALSE(cache.contains(key(big, std::nullopt)));
  EXPECT_EQ(cache.entry_count(), 1u);
  // Still held here, so still in memory: counted until released.
  EXPECT_EQ(cache.held_count(), 1u);
  EXPECT_EQ(cache.total_bytes(), 40800u);
  EXPECT_EQ(held.samples->size(), 10000u);
}

TEST_F(PcmCacheTest, EvictedButHeldBufferIsFoundAgainAndCountedUntilReleased) {
  // Each file is 8,000 bytes of samples; three fit.
  PcmCache cache(24000, probe_.function());
  const std::string a = file("a.wav");
  std::optional<PcmBuffer> held = get(cache, a);
  const void* const storage = held->samples.get();
  get(cache, file("b.wav"));
  get(cache, file("c.wav"));
  // d pushes out a, which a source still plays: it stays counted, so b goes too.
  get(cache, file("d.wav"));
  EXPECT_FALSE(cache.contains(key(a, std::nullopt)));
  EXPECT_EQ(cache.entry_count(), 2u);
  EXPECT_EQ(cache.held_count(), 1u);
  EXPECT_EQ(cache.total_bytes(), 24000u);

  // Asked for again: the same storage, not a second decode; an entry again.
  std::optional<PcmBuffer> again = get(cache, a);
  EXPECT_EQ(again->samples.get(), storage);
  EXPECT_EQ(again->frame_count, 1000u);
  EXPECT_EQ(again->source_sample_rate, 44100u);
  EXPECT_EQ(probe_.decodes(), 4);
  EXPECT_TRUE(cache.contains(key(a, std::nullopt)));
  EXPECT_EQ(cache.held_count(), 0u);
  EXPECT_EQ(cache.total_bytes(), 24000u);

  // Pushed out once more, then released by every holder: counted out, decoded anew.
  get(cache, file("e.wav"));
  get(cache, file("f.wav"));
  get(cache, file("g.wav"));
  EXPECT_EQ(cache.held_count(), 1u);
  EXPECT_EQ(cache.total_bytes(), 24000u);
  // Once both holders let go, a's 8000 bytes leave the count. The next request decodes it: 7
  // decodes so far plus this one make 8.
  held.reset();
  again.reset();
  EXPECT_EQ(cache.held_count(), 0u);
  EXPECT_EQ(cache.total_bytes(), 16000u);
  EXPECT_NE(get(cache, a).samples, nullptr);
  EXPECT_EQ(probe_.decodes(), 8);
}

// Memory runs out at each allocation of a request in turn (once, or from then on, so that
// the failure's own error text cannot be built either). The request fails or throws
// std::bad_alloc, never ends the process; a poisoned cache answers with an error from then
// on, a healthy one decodes as before.
TEST_F(PcmCacheTest, AllocationFailuresAtEveryStepNeverEndTheProcess) {
  // 500 frames from 44,100 to 48,000 Hz: 500 × 48000/44100 ≈ 544.2, rounded up to 545.
  const std::string path = file("tone.wav", 44100, 500);
  for (const auto failing : {testing_support::FailAllocations::Failing::once,
                             testing_support::FailAllocations::Failing::from_then_on}) {
    bool reached_the_end = false;
    // skip lets that many allocations succeed before memory runs out. The loop stops at the first
    // run whose request hit no failure, which means every allocation in the request was covered;
    // 400 bounds the search.
    for (std::size_t skip = 0; skip < 400 && !reached_the_end; ++skip) {
      // A fresh cache each time, so a cache poisoned by one step cannot affect the next.
      PcmCache cache(PcmCache::kDefaultByteLimit, probe_.function());
      std::size_t failures = 0;
      try {
        testing_support::FailAllocations fail(skip, failing);
        const auto result = cache.get_or_decode(path, PcmTarget{48000, false});
        failures = fail.failures();
        if (result) {
          EXPECT_EQ(result->frame_count, 545u) << skip;
        }
      } catch (const std::bad_alloc&) {
        // A thrown bad_alloc counts as a failure, so the search goes on to the next skip.
        failures = 1;
      }
      reached_the_end = failures == 0;
      // The failure injector has gone out of scope here, so this request runs with normal
      // allocation and shows how the cache was left.
      const auto later = cache.get_or_decode(path, PcmTarget{48000, false});
      if (cache.is_poisoned()) {
        ASSERT_FALSE(later) << skip;
        EXPECT_EQ(later.error().to_string(), "audio io error: pcm cache poisoned") << skip;
      } else {
        ASSERT_TRUE(later) << skip << ": " << later.error().to_string();
        EXPECT_EQ(later->frame_count, 545u) << skip;
      }
    }
    EXPECT_TRUE(reached_the_end);
  }
}

// A request that fails after its decode (storing runs out of memory) releases the callers
// waiting for the same file with an answer.
TEST_F(PcmCacheTest, FailureAfterTheDecodeReleasesTheWaiters) {
  const std::string path = file("tone.wav", 44100, 500);
  for (std::size_t skip = 0; skip < 8; ++skip) {
    std::optional<testing_support::FailAllocations> fail;
    std::promise<void> opened;
    std::shared_future<void> gate = opened.get_future().share();
    std::atomic<bool> decoding = false;
    PcmCache cache(PcmCache::kDefaultByteLimit, [&](std::optional<std::string> hint,
                                                    std::vector<std::uint8_t> bytes) {
      // Set before waiting on the gate, so the main thread knows the decode is in flight before it
      // starts the waiter.
      decoding = true;
      gate.wait();
      auto decoded = decode_audio_file_to_pcm(std::move(hint), std::move(bytes));
      // From here on, on this thread, memory runs out.
      fail.emplace(skip, testing_support::FailAllocations::Failing::from_then_on);
      return decoded;
    });
    std::string first_outcome;
    std::thread first([&] {
      try {
        const auto result = cache.get_or_decode(path, std::nullopt);
        // The injector is reset before the outcome text is built, so building it cannot fail too.
        fail.reset();
        first_outcome = result ? "buffer" : result.error().to_string();
      } catch (const std::bad_alloc&) {
        fail.reset();
        first_outcome = "bad_alloc";
      }
    });
    while (!decoding) std::this_thread::yield();
    auto waiter = std::async(std::launch::async, [&] {
      const auto result = cache.get_or_decode(path, std::nullopt);
      return result ? std::string("buffer") : result.error().to_string();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // lets the waiter wait
    opened.set_value();
    first.join();
    const std::string waited = waiter.get();
    EXPECT_FALSE(first_outcome.empty()) << skip;
    // Either answer is fine; what matters is that get() returns, so a failure while storing must
    // still wake the waiters.
    EXPECT_TRUE(waited == "buffer" || waited.starts_with("audio io error: ")) << skip << waited;
  }
}

TEST_F(PcmCacheTest, ConcurrentMissesDecodeOnce) {
  PcmCache cache(PcmCache::kDefaultByteLimit, probe_.function());
  const std::string path = file("tone.wav", 44100, 4000);
  probe_.delay_each(std::chrono::milliseconds(100));
  constexpr int kThreads = 8;
  // The latch lets all eight threads ask at once, and the 100 ms delay keeps the first decode
  // running while the others arrive.
  std::latch start(kThreads);
  std::vector<PcmBuffer> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      results[t] = get(cache, path, PcmTarget{48000, false});
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(probe_.decodes(), 1);
  for (const PcmBuffer& result : results) {
    ASSERT_NE(result.samples, nullptr);
    // Every thread gets the one stored buffer.
    EXPECT_EQ(result.samples.get(), results[0].samples.get());
  }
  EXPECT_EQ(cache.entry_count(), 1u);
}

TEST_F(PcmCacheTest, ConcurrentMissesShareAFailure) {
  PcmCache cache(PcmCache::kDefaultByteLimit, probe_.function());
  const std::string garbage = (dir_ / "garbage.wav").string();
  std::ofstream(garbage, std::ios::binary) << std::string(100, 'x');
  probe_.delay_each(std::chrono::milliseconds(100));
  constexpr int kThreads = 4;
  std::latch start(kThreads);
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      const auto result = cache.get_or_decode(garbage, std::nullopt);
      errors[t] = result ? "" : result.error().to_string();
    });
  }
  for (auto& thread : threads)
    thread.join();
  // One decode for four callers. Each caller receives the same error text, and no entry remains.
  EXPECT_EQ(probe_.decodes(), 1);
  for (const std::string& error : errors) {
    EXPECT_TRUE(error.starts_with("audio io error: decode: ")) << error;
    EXPECT_EQ(error, errors[0]);
  }
  EXPECT_EQ(cache.entry_count(), 0u);
}

TEST_F(PcmCacheTest, LongDecodeDoesNotBlockOtherFiles) {
  PcmCache cache(PcmCache::kDefaultByteLimit, probe_.function());
  const std::string cached = file("cached.wav");
  const std::string slow = file("slow.wav");
  const PcmBuffer first = get(cache, cached);

  // Holding the probe keeps the slow file's decode blocked. A decode count of 2 (cached, then
  // slow) shows it has begun.
  probe_.hold();
  auto pending = std::async(std::launch::async, [&] { return get(cache, slow); });
  while (probe_.decodes() < 2)
    std::this_thread::yield();
  // The slow decode is under way, held by the probe; a hit still answers.
  EXPECT_EQ(get(cache, cached).samples.get(), first.samples.get());
  EXPECT_EQ(cache.entry_count(), 1u);
  probe_.release();
  EXPECT_EQ(pending.get().frame_count, 1000u);
  EXPECT_EQ(cache.entry_count(), 2u);
}

TEST(PcmCacheGlobal, IsOneCacheWithTheDefaultBudget) {
  EXPECT_EQ(&PcmCache::global(), &PcmCache::global());
  // 536,870,912 bytes is 512 × 1024 × 1024.
  EXPECT_EQ(PcmCache::global().byte_limit(), 536'870'912u);
}

}  // namespace
}  // namespace korvanel::audio::cache
