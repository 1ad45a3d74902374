/*
 * Checks the float WAV writer by writing real files into a scratch directory and reading them back
 * three ways: as raw bytes through the little-endian helpers below, through the SoX readers, and
 * through the library's own header parser. The tests cover the fixed 68-byte extensible header,
 * streamed writes in uneven piece sizes, and finalizing on error and on destruction. They also
 * cover exclusive creation, disk errors and the 4 GiB data limit. The disk-error test lowers the
 * process file-size limit, so it restores that limit and the signal handler before it reads
 * anything back.
 */
#include "daw/audio_graph/float_wav_writer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "daw/audio_graph/wav_header.h"
#include "scratch_dir.h"
#include "sox_tools.h"

namespace daw::audio_graph {
namespace {

using korvanel::testing::ScratchDir;
using korvanel::testing::sox_stat;
using korvanel::testing::soxi_info;

// Assembles a little-endian 32-bit field. The loop starts at the highest byte and shifts each
// lower byte in beneath it, so bytes 01 00 00 00 read as 1.
std::uint32_t u32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}
// Reads a 16-bit field the same little-endian way, with the low byte first.
std::uint16_t u16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

// Treats everything after the fixed header as 32-bit floats in host byte order. Integer division
// drops any trailing partial sample.
std::vector<float> data_samples(const std::string& bytes) {
  std::vector<float> samples((bytes.size() - kFloatWavHeaderBytes) / 4);
  std::memcpy(samples.data(), bytes.data() + kFloatWavHeaderBytes, samples.size() * 4);
  return samples;
}

TEST(FloatWavWriter, MonoTakeOfOneSecondHasTheExactExtensibleHeader) {
  ScratchDir dir("wav-writer");
  const std::vector<float> samples(48000, 0.25f);
  ASSERT_TRUE(write_float_wav_file(dir / "mono.wav", 1, 48000, samples));
  const std::string bytes = ScratchDir::read(dir / "mono.wav");
  // 48000 mono samples of 4 bytes give 192000 data bytes, plus the 68-byte header.
  ASSERT_EQ(bytes.size(), 192'068u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size counts everything after its own 8-byte chunk header: 192068 − 8 = 192060.
  EXPECT_EQ(u32(bytes, 4), 192'060u);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  // A 40-byte format chunk and the 0xFFFE tag select the extensible layout, whose 22-byte
  // extension is checked from offset 36 on.
  EXPECT_EQ(u32(bytes, 16), 40u);
  EXPECT_EQ(u16(bytes, 20), 0xFFFE);
  EXPECT_EQ(u16(bytes, 22), 1);
  EXPECT_EQ(u32(bytes, 24), 48000u);
  // The byte rate is 48000 frames × 1 channel × 4 bytes.
  EXPECT_EQ(u32(bytes, 28), 192'000u);  // byte rate
  EXPECT_EQ(u16(bytes, 32), 4);         // block align
  EXPECT_EQ(u16(bytes, 34), 32);
  EXPECT_EQ(u16(bytes, 36), 22);
  EXPECT_EQ(u16(bytes, 38), 32);
  EXPECT_EQ(u32(bytes, 40), 1u);  // channel mask
  const std::uint8_t ieee_float[16] = {0x03, 0, 0, 0,    0, 0,    0x10, 0,
                                       0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  // The 16-byte sub-format identifier is compared byte for byte, exactly as it must appear on
  // disk.
  EXPECT_EQ(std::memcmp(bytes.data() + 44, ieee_float, 16), 0);
  EXPECT_EQ(bytes.substr(60, 4), "data");
  EXPECT_EQ(u32(bytes, 64), 192'000u);
}

TEST(FloatWavWriter, ChannelMaskAndBlockAlignFollowTheChannelCount) {
  struct Case {
    std::uint16_t channels;
    std::uint16_t block_align;
    std::uint32_t mask;
  };
  // Block align is 4 bytes per channel, and a channel count of 0 is written as if it were 1. The
  // mask gains one bit per channel up to 18 bits, so 24 channels still get 0x3FFFF.
  for (const Case c : {Case{0, 4, 0x1}, Case{2, 8, 0x3}, Case{6, 24, 0x3F}, Case{18, 72, 0x3FFFF},
                       Case{24, 96, 0x3FFFF}}) {
    // Only the header bytes are built here, for zero frames; no file is written.
    const auto header = float_wav_header(c.channels, 44100, 0);
    const std::string bytes(header.begin(), header.end());
    EXPECT_EQ(u16(bytes, 32), c.block_align) << c.channels;
    EXPECT_EQ(u32(bytes, 40), c.mask) << c.channels;
  }
}

TEST(FloatWavWriter, SoxReadsEveryFileWeWriteWithOurSamples) {
  ScratchDir dir("wav-writer");
  // A stereo ramp written in pieces of every size class: single samples, pieces that fill
  // the buffer exactly and pieces larger than it.
  std::vector<float> samples(2 * 50'000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(std::sin(0.001 * static_cast<double>(i))) * 0.75f;
  }
  // The sine ramp stays within ±0.75, so these two planted values must be the extremes SoX
  // reports, which shows each sample landed in place.
  samples[4242] = -0.875f;
  samples[777] = 0.9375f;
  auto writer = FloatWavWriter::create(dir / "stereo.wav", 2, 44100);
  ASSERT_TRUE(writer);
  std::size_t at = 0;
  // Pieces of 1 and 3 samples split stereo frames across calls, and the writer accepts this. The
  // six pieces take 56773 samples, and the final write takes the remaining 43227.
  for (const std::size_t piece : {1u, 3u, 16384u, 16383u, 40000u, 2u}) {
    ASSERT_TRUE(writer->write(std::span(samples).subspan(at, piece)));
    at += piece;
  }
  ASSERT_TRUE(writer->write(std::span(samples).subspan(at)));
  // Frames are samples divided by channels: 100000 / 2 = 50000.
  EXPECT_EQ(writer->frames_written(), 50'000u);
  ASSERT_TRUE(writer->finalize());
  EXPECT_TRUE(writer->finalize());  // a second call does nothing

  const auto file = dir / "stereo.wav";
  EXPECT_EQ(data_samples(ScratchDir::read(file)), samples);
  EXPECT_EQ(soxi_info(file)["Channels"], "2");
  EXPECT_EQ(soxi_info(file)["Sample Rate"], "44100");
  EXPECT_EQ(soxi_info(file)["Sample Encoding"], "32-bit Floating Point PCM");
  // soxi counts frames, while stat's "Samples read" below counts every sample of both channels,
  // hence 50000 against 100000.
  EXPECT_EQ(soxi_info(file)["Samples"], "50000");
  const auto stats = sox_stat(file);
  EXPECT_EQ(stats.at("Samples read"), 100'000);
  EXPECT_DOUBLE_EQ(stats.at("Maximum amplitude"), 0.9375);
  EXPECT_DOUBLE_EQ(stats.at("Minimum amplitude"), -0.875);

  const auto header = read_wav_header(file);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->format, WavSampleFormat::ieee_float);
  EXPECT_TRUE(header->extensible);
  EXPECT_EQ(header->frame_count, 50'000u);
}

TEST(FloatWavWriter, PartialFramesFailAtFinalizeAfterTheSizesAreWritten) {
  ScratchDir dir("wav-writer");
  auto writer = FloatWavWriter::create(dir / "odd.wav", 2, 48000);
  ASSERT_TRUE(writer);
  const float three[] = {0.1f, 0.2f, 0.3f};
  ASSERT_TRUE(writer->write(three));
  // 3 samples over 2 channels make 1.5 frames, so finalize fails, but only after it has written
  // the size fields.
  EXPECT_EQ(writer->finalize().error(),
            "sample count 3 is not a whole number of frames of 2 channels");
  const std::string bytes = ScratchDir::read(dir / "odd.wav");
  // The data size of 3 × 4 = 12 bytes and the RIFF size of 68 + 12 − 8 = 72 are both written
  // despite the failure.
  EXPECT_EQ(u32(bytes, 64), 12u);
  EXPECT_EQ(u32(bytes, 4), 72u);
  // Once finalize has run, successfully or not, the writer takes no more samples.
  EXPECT_EQ(writer->write(three).error(), "the WAV file is already finished");
}

TEST(FloatWavWriter, DroppedWriterStillCompletesItsHeader) {
  ScratchDir dir("wav-writer");
  {
    auto writer = FloatWavWriter::create(dir / "dropped.wav", 1, 8000);
    ASSERT_TRUE(writer);
    const float some[] = {0.5f, -0.5f};
    ASSERT_TRUE(writer->write(some));
  }
  const std::string bytes = ScratchDir::read(dir / "dropped.wav");
  EXPECT_EQ(bytes.size(), 76u);
  EXPECT_EQ(u32(bytes, 64), 8u);
  EXPECT_EQ(soxi_info(dir / "dropped.wav")["Samples"], "2");
}

TEST(FloatWavWriter, ExclusiveCreationLeavesAnExistingFileAlone) {
  ScratchDir dir("wav-writer");
  const auto existing = dir.write("taken.wav", "someone else's clip");
  const auto refused = FloatWavWriter::create(existing, 2, 48000, WavCreateMode::exclusive);
  // Errors carry the system's error text: here for an existing path under exclusive creation, and
  // below for a missing directory in the default mode.
  EXPECT_EQ(refused.error(), "File exists");
  EXPECT_EQ(ScratchDir::read(existing), "someone else's clip");
  EXPECT_EQ(FloatWavWriter::create(dir / "no/such/folder.wav", 2, 48000).error(),
            "No such file or directory");
}

TEST(FloatWavWriter, AFailedWriteIsReportedUntilTheEndAndTheHeaderStillCompleted) {
  ScratchDir dir("wav-writer");
  // Creation already fails on a device that refuses writes, before any sample is passed in.
  EXPECT_EQ(FloatWavWriter::create("/dev/full", 2, 48000).error(), "No space left on device");

  // A file-size limit makes the disk refuse part of the samples.
  auto writer = FloatWavWriter::create(dir / "cut.wav", 2, 48000);
  ASSERT_TRUE(writer);
  // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with "File too large" instead of ending
  // the process. Both the limit and the handler are restored before any check or read.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  rlimit small = previous;
  small.rlim_cur = 100'000;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const std::vector<float> samples(50'000, 0.5f);
  // 50000 samples are 200000 bytes, twice the 100000-byte limit, so this write is cut short.
  const Status written = writer->write(samples);
  const Status again = writer->write(std::span(samples).first(2));
  const Status finished = writer->finalize();
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previous_handler);

  EXPECT_EQ(written.error(), "File too large");
  // The first failure sticks: later writes and finalize report it instead of trying again.
  EXPECT_EQ(again.error(), "an earlier write failed");
  EXPECT_EQ(finished.error(), "an earlier write failed");
  const std::string bytes = ScratchDir::read(dir / "cut.wav");
  EXPECT_EQ(bytes.size(), 100'000u);
  // The header is still completed for the bytes the disk kept, rounded down to whole samples.
  // 100000 − 68 = 99932 bytes, which is 24983 samples or 12491 stereo frames.
  EXPECT_EQ(u32(bytes, 64), (100'000u - 68) / 4 * 4);
  EXPECT_EQ(soxi_info(dir / "cut.wav")["Samples"], std::to_string((100'000 - 68) / 8));
}

TEST(FloatWavWriter, RefusesDataPastTheRiffSizeLimit) {
  ScratchDir dir("wav-writer");
  auto writer = FloatWavWriter::create(dir / "huge.wav", 2, 48000);
  ASSERT_TRUE(writer);
  const float first[] = {0.25f, 0.25f};
  ASSERT_TRUE(writer->write(first));
  // Address space for 4 GiB of zero samples that is never touched: the writer refuses the
  // piece before reading any of it.
  const std::size_t count = kMaxFloatWavDataBytes / 4 - 1;
  void* zeros =
      ::mmap(nullptr, count * 4, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(zeros, MAP_FAILED);
  const std::span<const float> too_much(static_cast<const float*>(zeros), count);
  EXPECT_EQ(writer->write(too_much).error(),
            "the data would pass the 4 GiB size limit of a WAV file");
  ::munmap(zeros, count * 4);
  // The refused piece leaves the count at the first two samples, so finalize produces a valid
  // one-frame file.
  EXPECT_EQ(writer->samples_written(), 2u);
  ASSERT_TRUE(writer->finalize());
  EXPECT_EQ(soxi_info(dir / "huge.wav")["Samples"], "1");
  // The RIFF size is the data size plus the 60 header bytes after the size field. So the largest
  // allowed data size puts it at 0xFFFFFFFC, the largest multiple of 4 a 32-bit field holds.
  EXPECT_EQ(kMaxFloatWavDataBytes + 60, 0xFFFF'FFFCull);
}

}  // namespace
}  // namespace daw::audio_graph
