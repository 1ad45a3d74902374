/*
 * Checks read_wav_header in three ways: against files sox generates (a 0.1 s sine in each format,
 * so each expected frame count is a tenth of the rate), against fixtures in other formats and
 * unsupported WAV codings, and against byte strings built by hand with le32 and pcm16_fmt. Every
 * failure is compared as whole text: the path, a colon and a space, then the reason. Open and read
 * failures differ: they put the failing step first and end with the system's message.
 */
#include "daw/audio_graph/wav_header.h"

#include <gtest/gtest.h>

#include <string>

#include "scratch_dir.h"
#include "sox_tools.h"

namespace daw::audio_graph {
namespace {

using korvanel::testing::run_sox;
using korvanel::testing::ScratchDir;

// Fixture folder given as a macro; fixture names are joined onto it with "/".
const std::string kData = KORVANEL_TEST_DATA_DIR;

// sox writes WAVE_FORMAT_EXTENSIBLE for integer samples above 16 bits or two channels;
// floats it writes with the plain tag. The extensible float form is what our writer makes
// (its own tests read it back).
TEST(WavHeader, ReadsWhatSoxWrites) {
  ScratchDir dir("wav-header");
  struct Case {
    const char* name;
    std::vector<std::string> format;  // sox output options
    WavSampleFormat sample_format;
    bool extensible;
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint16_t bits;
    std::uint64_t frames;
  };
  // Frames are 0.1 s of the rate, e.g. 48000 gives 4800; extensible is expected only for the two
  // 24-bit cases.
  const Case cases[] = {
      {"s16.wav",
       {"-b", "16", "-c", "2", "-r", "44100"},
       WavSampleFormat::integer_pcm,
       false,
       2,
       44100,
       16,
       4410},
      {"s24.wav",
       {"-b", "24", "-c", "2", "-r", "48000"},
       WavSampleFormat::integer_pcm,
       true,
       2,
       48000,
       24,
       4800},
      {"s24_3ch.wav",
       {"-b", "24", "-c", "3", "-r", "96000"},
       WavSampleFormat::integer_pcm,
       true,
       3,
       96000,
       24,
       9600},
      {"f32.wav",
       {"-e", "floating-point", "-b", "32", "-c", "2", "-r", "48000"},
       WavSampleFormat::ieee_float,
       false,
       2,
       48000,
       32,
       4800},
      {"f32_4ch.wav",
       {"-e", "floating-point", "-b", "32", "-c", "4", "-r", "22050"},
       WavSampleFormat::ieee_float,
       false,
       4,
       22050,
       32,
       2205},
      {"u8_mono.wav",
       {"-b", "8", "-c", "1", "-r", "8000"},
       WavSampleFormat::integer_pcm,
       false,
       1,
       8000,
       8,
       800},
  };
  for (const Case& c : cases) {
    // Names the case in any failure message, since all cases share one test.
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-n"};
    args.insert(args.end(), c.format.begin(), c.format.end());
    for (const char* tail : {"synth", "0.1", "sine", "440"})
      args.emplace_back(tail);
    // Puts the output path before the four synth arguments, so the format options apply to the
    // output: for s16 the list becomes -n -b 16 -c 2 -r 44100 <path> synth 0.1 sine 440.
    args.insert(args.end() - 4, (dir / c.name).string());
    // ASSERT ends the whole test, not just this case, when sox fails.
    ASSERT_TRUE(run_sox(args));
    const auto header = read_wav_header(dir / c.name);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->format, c.sample_format);
    EXPECT_EQ(header->extensible, c.extensible);
    EXPECT_EQ(header->channels, c.channels);
    EXPECT_EQ(header->sample_rate, c.rate);
    EXPECT_EQ(header->bits_per_sample, c.bits);
    EXPECT_EQ(header->frame_count, c.frames);
    // Whole frames times channels times bytes per sample: s24_3ch gives 9600 × 3 × 24 / 8 = 86400.
    EXPECT_EQ(header->data_bytes, c.frames * c.channels * c.bits / 8);
  }
}

TEST(WavHeader, RefusesOtherFilesWithItsOwnText) {
  struct Case {
    const char* fixture;
    const char* error;
  };
  // The three compressed formats fail the RIFF check; the mu-law and IMA ADPCM files get past it
  // and fail on their format tag, written as four hex digits.
  for (const Case& c :
       {Case{"sine.mp3", "not a RIFF/WAVE file"}, Case{"ramp_s16.flac", "not a RIFF/WAVE file"},
        Case{"sine.ogg", "not a RIFF/WAVE file"},
        Case{"sine_mulaw.wav", "unsupported WAV format tag 0x0007"},
        Case{"sine_ima_adpcm.wav", "unsupported WAV format tag 0x0011"}}) {
    const std::string path = kData + "/" + c.fixture;
    EXPECT_EQ(read_wav_header(path).error(), path + ": " + c.error);
  }
}

// Four bytes, least significant first: 44100 (0xAC44) becomes 44 AC 00 00.
std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i)
    s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

// A 24-byte fmt chunk (8-byte header, 16-byte body); channels and align go in as one low byte with
// a zero high byte, so they must stay below 256, and the byte rate is rate × align, e.g. 44100 × 4
// = 176400.
std::string pcm16_fmt(std::uint16_t channels, std::uint32_t rate, std::uint16_t align) {
  std::string body;
  body += std::string("\x01\x00", 2);
  body += static_cast<char>(channels);
  body += '\0';
  body += le32(rate);
  body += le32(rate * align);
  body += static_cast<char>(align);
  body += '\0';
  body += std::string("\x10\x00", 2);
  return "fmt " + le32(16) + body;
}

TEST(WavHeader, WalksOddChunksAndCutsDataToTheFile) {
  ScratchDir dir("wav-header");
  // An odd-sized chunk (with its pad byte) before fmt, and a data chunk that declares more
  // than the file holds, as a take cut short would.
  const std::string junk = "junk" + le32(3) + "abc" + std::string(1, '\0');
  // Declares 4000 bytes but only 10 follow.
  const std::string data = "data" + le32(4000) + std::string(10, '\x01');
  const std::string body = "WAVE" + junk + pcm16_fmt(2, 44100, 4) + data;
  const auto file =
      dir.write("odd.wav", "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body);
  const auto header = read_wav_header(file);
  ASSERT_TRUE(header) << header.error();
  // Cut to the 10 bytes present; at block align 4 that is 2 whole frames, and the 2 bytes left
  // over are not counted.
  EXPECT_EQ(header->data_bytes, 10u);
  EXPECT_EQ(header->frame_count, 2u);
  // 12 for RIFF, size and WAVE, 12 for junk, 24 for fmt and 8 for the data header: 56.
  EXPECT_EQ(header->data_offset, 12u + junk.size() + 24u + 8u);
}

TEST(WavHeader, NamesWhatIsWrong) {
  ScratchDir dir("wav-header");
  struct Case {
    std::string bytes;
    std::string error;
  };
  // Every case below declares 100 bytes in the RIFF header whatever its real length, and still
  // expects the error its chunks cause.
  const std::string riff = "RIFF" + le32(100) + "WAVE";
  // Block align 3 is refused because 2 channels of 16 bits need 4; a fmt size of 8 is below 16,
  // and a size of 16 with only 4 bytes behind it runs past the end of the file.
  const Case cases[] = {
      {"", "not a RIFF/WAVE file"},
      {"RIFF" + le32(4) + "AVI ", "not a RIFF/WAVE file"},
      {riff, "no fmt chunk"},
      {riff + pcm16_fmt(2, 44100, 4), "no data chunk"},
      {riff + pcm16_fmt(0, 44100, 4) + "data" + le32(0), "no channels"},
      {riff + pcm16_fmt(2, 0, 4) + "data" + le32(0), "sample rate 0"},
      {riff + pcm16_fmt(2, 44100, 3) + "data" + le32(0),
       "block align 3 does not fit 2 channels of 16 bits"},
      {riff + "fmt " + le32(8) + "12345678", "fmt chunk too short"},
      {riff + "fmt " + le32(16) + "1234", "fmt chunk cut short"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own file name, so no case reads another's bytes.
    const auto file = dir.write("bad" + std::to_string(n++) + ".wav", c.bytes);
    EXPECT_EQ(read_wav_header(file).error(), file.string() + ": " + c.error);
  }
  const auto missing = dir / "missing.wav";
  EXPECT_EQ(read_wav_header(missing).error(),
            "open " + missing.string() + ": No such file or directory");
  // A directory opens but fails on read, so that error names the read step.
  EXPECT_EQ(read_wav_header(dir.path()).error(),
            "read " + dir.path().string() + ": Is a directory");
}

}  // namespace
}  // namespace daw::audio_graph
