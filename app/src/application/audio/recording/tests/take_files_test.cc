/*
 * Tests that takes become correctly named, correctly formatted WAV files, and that failures are
 * reported. take_file_stem is checked for naming and write_take_wav for exact header bytes, sox
 * readback and error texts. write_numbered_take_wav is checked for skipping numbers already in
 * use, and wav_writer_main for batches, skips and logging. Helpers build takes at a fixed timeline
 * position, decode little-endian header fields and lower the process file-size limit. Each test
 * works in its own ScratchDir.
 */
#include "korvanel/recording/take_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "daw/core/log.h"
#include "scratch_dir.h"
#include "sox_tools.h"

namespace korvanel::recording {
namespace {

using korvanel::testing::ScratchDir;

std::string read_bytes(const std::filesystem::path& file) { return ScratchDir::read(file); }

// Little-endian 32-bit read: the loop starts at byte at+3, so that byte ends up most significant;
// bytes 04 00 00 00 give 4. The caller must keep at+3 inside the string.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Little-endian 16-bit read of bytes at and at+1; FE FF gives 0xFFFE.
std::uint16_t u16_at(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// Every take sits at 6 beats, sample 144000, at 48 kHz, so the written record can be compared
// field by field; samples are interleaved by channel_count.
CapturedTake take_of(std::string track_id, std::uint16_t channels, std::vector<float> samples) {
  CapturedTake take;
  take.track_id = std::move(track_id);
  take.samples = std::move(samples);
  take.start_beats = 6.0;
  take.start_sample = 144000;
  take.sample_rate = 48000;
  take.channel_count = channels;
  return take;
}

// A 440 Hz sine at 48 kHz whose peak is `amplitude`, so the values read back span both signs.
std::vector<float> sine(std::size_t count, float amplitude) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / 48000.0));
  }
  return samples;
}

// The file's size limit lowered for this process while alive (writes past it fail with
// EFBIG instead of raising SIGXFSZ).
class FileSizeLimit {
 public:
  // The old limit and SIGXFSZ handler are saved before anything changes so the destructor can put
  // both back. Ignoring the signal turns an oversized write into an EFBIG error the writer can
  // report instead of a killed process.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Restores the limit first, so no later write can raise SIGXFSZ once the old handler is back.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_handler_{};
};

TEST(TakeFileStem, NamesTheTakeByNumberAndSanitizedTrackId) {
  // Spaces and slashes become underscores; letters, digits and hyphens are kept, as the "a-B-9"
  // case shows.
  EXPECT_EQ(take_file_stem("Lead Vox/1", 1700000000123), "rec-1700000000123-Lead_Vox_1");
  EXPECT_EQ(take_file_stem("\xC3\xA9", 0), "rec-0-_");
  EXPECT_EQ(take_file_stem("a-B-9", 7), "rec-7-a-B-9");
  // TakeNumber is wider than 64 bits: 2^64 + 5 = 18446744073709551621 must print in full, not
  // wrapped.
  const TakeNumber huge = (static_cast<TakeNumber>(1) << 64) + 5;
  EXPECT_EQ(take_file_stem("t", huge), "rec-18446744073709551621-t");
}

TEST(WriteTakeWav, MonoFileHasTheExactHeaderAndSoxReadsTheSamples) {
  ScratchDir dir("take-wav");
  const CapturedTake take = take_of("Lead Vox", 1, sine(48000, 0.5f));
  auto written = write_take_wav(take, dir.path(), "rec-5-Lead_Vox");
  ASSERT_TRUE(written) << written.error();

  const auto file = dir.path() / "recordings" / "rec-5-Lead_Vox.wav";
  EXPECT_EQ(written->absolute_path, file);
  EXPECT_EQ(written->relative_path, "recordings/rec-5-Lead_Vox.wav");
  EXPECT_EQ(written->frames, 48000u);
  EXPECT_EQ(written->track_id, "Lead Vox");
  EXPECT_EQ(written->start_beats, 6.0);
  EXPECT_EQ(written->start_sample, 144000u);
  EXPECT_EQ(written->sample_rate, 48000u);
  EXPECT_EQ(written->channel_count, 1);
  EXPECT_FALSE(written->truncated);

  const std::string bytes = read_bytes(file);
  // A 68-byte header plus 48000 mono float samples of 4 bytes each: 68 + 192000 = 192068.
  ASSERT_EQ(bytes.size(), 192068u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size excludes the 8 bytes of "RIFF" and the size field: 192068 - 8 = 192060.
  EXPECT_EQ(u32_at(bytes, 4), 192060u);
  EXPECT_EQ(bytes.substr(8, 4), "WAVE");
  // 0xFFFE is WAVE_FORMAT_EXTENSIBLE, which is why the fmt chunk runs to offset 60 and data starts
  // there.
  EXPECT_EQ(u16_at(bytes, 20), 0xFFFE);
  EXPECT_EQ(u16_at(bytes, 22), 1);
  EXPECT_EQ(u32_at(bytes, 24), 48000u);
  // Byte rate = 48000 frames/s × 1 channel × 4 bytes = 192000; the block align below is 1 × 4.
  EXPECT_EQ(u32_at(bytes, 28), 192000u);
  EXPECT_EQ(u16_at(bytes, 32), 4);
  // The extensible channel mask at offset 40; mono writes 1, stereo writes 3.
  EXPECT_EQ(u32_at(bytes, 40), 1u);
  EXPECT_EQ(bytes.substr(60, 4), "data");
  EXPECT_EQ(u32_at(bytes, 64), 192000u);
  // Nothing else is left in the folder: the file was renamed into place.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "recordings"),
                          std::filesystem::directory_iterator()),
            1);

  const auto info = korvanel::testing::soxi_info(file);
  EXPECT_EQ(info.at("Channels"), "1");
  EXPECT_EQ(info.at("Sample Rate"), "48000");
  EXPECT_EQ(info.at("Samples"), "48000");
  EXPECT_EQ(info.at("Sample Encoding"), "32-bit Floating Point PCM");
  const auto raw = dir.path() / "back.f32";
  // sox converts the file to raw 32-bit floats so every sample can be compared with the one
  // captured.
  ASSERT_TRUE(korvanel::testing::run_sox({file.string(), "-t", "f32", raw.string()}));
  // sox carries samples as 32-bit integers inside: equal to far below a 16-bit step.
  const std::string back = read_bytes(raw);
  ASSERT_EQ(back.size(), take.samples.size() * sizeof(float));
  std::vector<float> read_back(take.samples.size());
  std::memcpy(read_back.data(), back.data(), back.size());
  for (std::size_t i = 0; i < read_back.size(); ++i) {
    ASSERT_NEAR(read_back[i], take.samples[i], 1e-7) << "sample " << i;
  }
}

TEST(WriteTakeWav, StereoFileAlignsTwoChannels) {
  ScratchDir dir("take-wav");
  std::vector<float> samples;
  for (int i = 0; i < 1000; ++i) samples.insert(samples.end(), {0.25f, -0.75f});
  auto written = write_take_wav(take_of("st", 2, samples), dir.path(), "rec-1-st");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->frames, 1000u);
  const std::string bytes = read_bytes(written->absolute_path);
  // 1000 frames × 2 channels × 4 bytes = 8000 data bytes after the 68-byte header.
  EXPECT_EQ(bytes.size(), 68u + 8000u);
  EXPECT_EQ(u16_at(bytes, 22), 2);
  // 48000 × 2 × 4 = 384000 bytes per second; the block align is 2 × 4 = 8.
  EXPECT_EQ(u32_at(bytes, 28), 384000u);
  EXPECT_EQ(u16_at(bytes, 32), 8);
  EXPECT_EQ(u32_at(bytes, 40), 3u);
  const auto stats = korvanel::testing::sox_stat(written->absolute_path);
  EXPECT_NEAR(stats.at("Maximum amplitude"), 0.25, 1e-6);
  EXPECT_NEAR(stats.at("Minimum amplitude"), -0.75, 1e-6);
  EXPECT_EQ(korvanel::testing::soxi_info(written->absolute_path).at("Samples"), "1000");
}

TEST(WriteTakeWav, FailuresCarryTheirTexts) {
  ScratchDir dir("take-wav");

  // Fewer samples than channels.
  auto empty = write_take_wav(take_of("Lead Vox", 2, {0.5f}), dir.path(), "rec-1-x");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "empty take for track Lead Vox");

  // The base is a file: the folder cannot be made.
  const auto blocker = dir.write("blocker", "x");
  auto folder = write_take_wav(take_of("t", 1, {0.5f}), blocker, "rec-1-t");
  ASSERT_FALSE(folder);
  // The error names the folder path and ends with the operating system's error text.
  EXPECT_EQ(folder.error(), "create " + (blocker / "recordings").string() + ": Not a directory");

  // The file cannot be created where it is first written.
  std::filesystem::create_directories(dir.path() / "recordings" / "rec-2-t.partial.wav");
  auto create = write_take_wav(take_of("t", 1, {0.5f}), dir.path(), "rec-2-t");
  ASSERT_FALSE(create);
  EXPECT_EQ(create.error(),
            "create wav " + (dir.path() / "recordings" / "rec-2-t.wav").string() +
                ": Is a directory");

  // The complete file cannot take the take's name: something else has it, and keeps it.
  std::filesystem::create_directories(dir.path() / "recordings" / "rec-3-t.wav" / "inside");
  auto rename = write_take_wav(take_of("t", 1, {0.5f}), dir.path(), "rec-3-t");
  ASSERT_FALSE(rename);
  EXPECT_EQ(rename.error(),
            "finalize wav " + (dir.path() / "recordings" / "rec-3-t.wav").string() +
                ": File exists");
  // The occupant of the final name is left in place.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "recordings" / "rec-3-t.wav" / "inside"));
}

TEST(WriteTakeWav, ANumberInUseMovesTheTakeOnAndReplacesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> existing;  // names already in "recordings"
    std::uint64_t expected;             // the number the take gets, from 100
  };
  const Case cases[] = {
      {"free", {}, 100},
      {"a take of that number", {"rec-100-t.wav"}, 101},
      {"a partial file of that number", {"rec-100-t.partial.wav"}, 101},
      {"two in a row", {"rec-100-t.wav", "rec-101-t.wav"}, 102},
      {"another track's take does not count", {"rec-100-u.wav"}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("take-wav");
    std::filesystem::create_directories(dir.path() / "recordings");
    for (const std::string& name : c.existing)
      dir.write("recordings/" + name, "keep");
    // n goes in as the first number to try and comes back as the number used. Only files of the
    // same track count as taken, whether complete or partial.
    TakeNumber n = 100;
    auto written = write_numbered_take_wav(take_of("t", 1, {0.25f, 0.5f}), dir.path(), n);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(static_cast<std::uint64_t>(n), c.expected);
    EXPECT_EQ(written->relative_path, "recordings/rec-" + std::to_string(c.expected) + "-t.wav");
    EXPECT_EQ(written->frames, 2u);
    for (const std::string& name : c.existing)
      EXPECT_EQ(ScratchDir::read(dir.path() / "recordings" / name), "keep") << name;
  }
}

// Twenty back-to-back batches of two same-track takes must give 40 distinct names and 40 files.
TEST(WavWriter, TwoBatchesOfOneMillisecondKeepEveryTake) {
  ScratchDir dir("take-wav");
  std::vector<WrittenTake> written;
  const WrittenTakeSink sink = [&](WrittenTake take) { written.push_back(std::move(take)); };
  // Written back to back: whatever the clock says, no take replaces another.
  for (int batch = 0; batch < 20; ++batch) {
    std::vector<CapturedTake> takes;
    takes.push_back(take_of("t", 1, {static_cast<float>(batch), 0.5f}));
    takes.push_back(take_of("t", 1, {static_cast<float>(batch), -0.5f}));
    wav_writer_main(std::move(takes), dir.path(), sink);
  }
  ASSERT_EQ(written.size(), 40u);
  std::set<std::string> names;
  for (const WrittenTake& take : written)
    names.insert(take.relative_path);
  EXPECT_EQ(names.size(), 40u);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "recordings")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 40u);
}

// A limit of 1024 bytes makes the large take fail while samples are written and the small one fail
// when the header sizes are written.
TEST(WriteTakeWav, AFailedWriteLeavesNothingUnderTheTakesName) {
  ScratchDir dir("take-wav");
  std::filesystem::create_directories(dir.path() / "recordings");
  const auto target = [&](std::string_view stem) {
    return (dir.path() / "recordings" / (std::string(stem) + ".wav")).string();
  };
  // Both start as failures with a different text, so the checks on the error texts prove each
  // write really ran.
  daw::Result<WrittenTake> write = daw::fail("not run");
  daw::Result<WrittenTake> finalize = daw::fail("not run");
  {
    // The limit is lifted when this scope ends, before any assertion or further file work.
    FileSizeLimit limit(1024);
    // Past the writer's buffer: the samples go to the file at once and hit the limit.
    write = write_take_wav(take_of("t", 1, std::vector<float>(40000, 0.1f)), dir.path(),
                           "rec-1-t");
    // Small enough to stay buffered until the header sizes are written.
    finalize = write_take_wav(take_of("t", 1, std::vector<float>(1000, 0.1f)), dir.path(),
                              "rec-2-t");
  }
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error(), "write wav " + target("rec-1-t") + ": File too large");
  ASSERT_FALSE(finalize);
  EXPECT_EQ(finalize.error(), "finalize wav " + target("rec-2-t") + ": File too large");
  // Neither failure leaves a file under the final .wav name.
  EXPECT_FALSE(std::filesystem::exists(target("rec-1-t")));
  EXPECT_FALSE(std::filesystem::exists(target("rec-2-t")));
  // The partial file stays, under a name the unused-recordings scan lists.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "recordings" / "rec-1-t.partial.wav"));
}

// Of four takes, the one with no samples is skipped and the one-sample stereo take fails. Both are
// logged, and only the two Lead Vox takes reach the sink, in batch order.
TEST(WavWriter, NamesEveryTakeOfABatchFromOneClockReading) {
  ScratchDir dir("take-wav");
  std::vector<CapturedTake> takes;
  takes.push_back(take_of("Lead Vox", 1, {0.1f, 0.2f}));
  takes.push_back(take_of("empty", 1, {}));
  takes.push_back(take_of("Lead Vox", 1, {0.3f}));
  takes.push_back(take_of("odd", 2, {0.3f}));
  std::vector<WrittenTake> written;
  daw::LogCapture log;
  wav_writer_main(std::move(takes), dir.path(),
                  [&](WrittenTake take) { written.push_back(std::move(take)); });

  ASSERT_EQ(written.size(), 2u);
  const auto number = [](const WrittenTake& take) {
    const std::string name = take.absolute_path.filename().string();
    EXPECT_TRUE(name.starts_with("rec-")) << name;
    EXPECT_TRUE(name.ends_with("-Lead_Vox.wav")) << name;
    // stoull stops at the hyphen after the number, so "rec-N-Lead_Vox.wav" yields N.
    return std::stoull(name.substr(4));
  };
  // Same track, same millisecond: the take's index keeps the names apart (skips count).
  EXPECT_EQ(number(written[1]), number(written[0]) + 2);
  EXPECT_EQ(written[0].frames, 2u);
  EXPECT_EQ(written[1].frames, 1u);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[audio-capture] skip empty take: track=empty",
                             "[audio-capture] wav write failed: track=odd: audio io error: empty take for track odd",
                         }));
}

// When the folder cannot be made the failure is only logged; the sink must never be called.
TEST(WavWriter, ReportsAFolderItCannotWriteTo) {
  ScratchDir dir("take-wav");
  const auto blocker = dir.write("blocker", "x");
  std::vector<CapturedTake> takes;
  takes.push_back(take_of("t", 1, {0.5f}));
  daw::LogCapture log;
  wav_writer_main(std::move(takes), blocker, [](WrittenTake) { ADD_FAILURE(); });
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[audio-capture] wav write failed: track=t: audio io error: create " +
                                                  (blocker / "recordings").string() +
                                                  ": Not a directory"});
}

}  // namespace
}  // namespace korvanel::recording
