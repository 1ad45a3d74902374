#include "daw/audio_graph/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "decode_limits.h"
#include "sample_conversion.h"

namespace daw::audio_graph {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_fixture(const std::string& name) {
  std::ifstream file(std::string(KORVANEL_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(file.good()) << name;
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string extension_of(const std::string& name) {
  return name.substr(name.rfind('.') + 1);
}

DecodedAudio decode_fixture(const std::string& name) {
  auto decoded = decode_audio_file(extension_of(name), read_fixture(name));
  EXPECT_TRUE(decoded) << name << ": " << decoded.error().fmt();
  return decoded ? std::move(decoded).value() : DecodedAudio{};
}

void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(Bytes& out, std::uint32_t v) {
  put_u16(out, static_cast<std::uint16_t>(v));
  put_u16(out, static_cast<std::uint16_t>(v >> 16));
}
void put_tag(Bytes& out, const char* tag) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(tag[i]));
}

// A minimal RIFF/WAVE file around raw sample data.
Bytes wav_bytes(std::uint16_t format_tag, std::uint16_t channels, std::uint32_t rate,
                std::uint16_t bits, const Bytes& data) {
  Bytes out;
  put_tag(out, "RIFF");
  put_u32(out, static_cast<std::uint32_t>(36 + data.size()));
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, format_tag);
  put_u16(out, channels);
  put_u32(out, rate);
  const auto block_align = static_cast<std::uint16_t>(channels * bits / 8);
  put_u32(out, rate * block_align);
  put_u16(out, block_align);
  put_u16(out, bits);
  put_tag(out, "data");
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

template <typename T>
Bytes raw_bytes(const std::vector<T>& values) {
  Bytes out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

Bytes s24_bytes(const std::vector<std::int32_t>& values) {
  Bytes out;
  for (std::int32_t v : values) {
    const auto u = static_cast<std::uint32_t>(v);
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
    out.push_back(static_cast<std::uint8_t>(u >> 16));
  }
  return out;
}

std::vector<float> duplicated(const std::vector<float>& mono) {
  std::vector<float> stereo;
  for (float v : mono) {
    stereo.push_back(v);
    stereo.push_back(v);
  }
  return stereo;
}

std::size_t frame_count(const DecodedAudio& audio) {
  return audio.samples.size() / 2;
}

TEST(DecodeError, TextFormNamesTheCase) {
  const DecodeError decode = DecodeError::decode("no sample rate");
  EXPECT_EQ(decode.kind(), DecodeError::Kind::Decode);
  EXPECT_EQ(decode.message(), "no sample rate");
  EXPECT_EQ(decode.fmt(), "decode: no sample rate");

  const DecodeError resample = DecodeError::resample("ratio must be positive");
  EXPECT_EQ(resample.kind(), DecodeError::Kind::Resample);
  EXPECT_EQ(resample.fmt(), "resample: ratio must be positive");

  EXPECT_EQ(decode, DecodeError::decode("no sample rate"));
  EXPECT_NE(decode, DecodeError::resample("no sample rate"));
  EXPECT_NE(decode, DecodeError::decode("no default track"));
}

TEST(SampleConversion, DividesByTheFormatsFullScale) {
  EXPECT_EQ(unsigned8_to_float(0x80), 0.0f);
  EXPECT_EQ(unsigned8_to_float(0x00), -128.0f / 127.0f);
  EXPECT_NEAR(unsigned8_to_float(0x00), -1.0079f, 1e-4f);
  EXPECT_EQ(unsigned8_to_float(0xFF), 1.0f);
  EXPECT_EQ(unsigned16_to_float(32768), 0.0f);
  EXPECT_EQ(unsigned16_to_float(65535), 1.0f);
  EXPECT_EQ(unsigned16_to_float(0), -32768.0f / 32767.0f);
  EXPECT_EQ(unsigned24_to_float(8388608), 0.0f);
  EXPECT_EQ(unsigned24_to_float(16777215), 1.0f);
  EXPECT_EQ(unsigned32_to_float(0x80000000u), 0.0f);
  EXPECT_EQ(unsigned32_to_float(0), -1.0f);
  EXPECT_EQ(unsigned32_to_float(0xC0000000u), 0.5f);
  EXPECT_EQ(signed8_to_float(-128), -128.0f / 127.0f);
  EXPECT_EQ(signed8_to_float(127), 1.0f);
  EXPECT_EQ(signed16_to_float(-32768), -32768.0f / 32767.0f);
  EXPECT_NEAR(signed16_to_float(-32768), -1.0000305f, 1e-7f);
  EXPECT_EQ(signed16_to_float(32767), 1.0f);
  EXPECT_EQ(signed24_to_float(8388607), 1.0f);
  EXPECT_EQ(signed24_to_float(-8388608), -8388608.0f / 8388607.0f);
  EXPECT_EQ(signed32_to_float(std::numeric_limits<std::int32_t>::min()), -1.0f);
  EXPECT_EQ(signed32_to_float(1 << 30), 0.5f);
  EXPECT_EQ(float64_to_float(0.1), 0.1f);
}

TEST(SampleConversion, MapsBuffersOntoTheStereoPair) {
  const std::int16_t interleaved[] = {100, 200, 300, 400, 500, 600};  // 2 frames, 3 channels
  float out[4] = {};
  write_stereo_frames(
      interleaved, interleaved + 1, 3, 2, false,
      [](std::int16_t v) { return static_cast<float>(v); }, out);
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{100, 200, 400, 500}));

  // A mono track repeats left even when the buffer has a second channel.
  write_stereo_frames(
      interleaved, interleaved + 1, 3, 2, true,
      [](std::int16_t v) { return static_cast<float>(v); }, out);
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{100, 100, 400, 400}));

  // A one-channel buffer of a track that is not known to be mono: right reads channel 0.
  const double plane[] = {0.25, -0.5};
  write_stereo_frames(
      plane, plane, 1, 2, false, [](double v) { return static_cast<float>(v); }, out);
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{0.25f, 0.25f, -0.5f, -0.5f}));
}

struct WavCase {
  const char* name;
  std::uint16_t format_tag;
  std::uint16_t bits;
  Bytes data;
  std::vector<float> expected_mono;
};

TEST(DecodeAudioFile, ConvertsEveryWavSampleFormatExactly) {
  const WavCase cases[] = {
      {"u8", 1, 8, Bytes{0x80, 0x00, 0xFF, 0x81}, {0.0f, -128.0f / 127.0f, 1.0f, 1.0f / 127.0f}},
      {"s16",
       1,
       16,
       raw_bytes<std::int16_t>({0, -32768, 32767, 1}),
       {0.0f, -32768.0f / 32767.0f, 1.0f, 1.0f / 32767.0f}},
      {"s24",
       1,
       24,
       s24_bytes({0, -8388608, 8388607, -1}),
       {0.0f, -8388608.0f / 8388607.0f, 1.0f, -1.0f / 8388607.0f}},
      {"s32",
       1,
       32,
       raw_bytes<std::int32_t>({std::numeric_limits<std::int32_t>::min(), 1 << 30, 256}),
       {-1.0f, 0.5f, 256.0f / 2147483648.0f}},
      {"f32", 3, 32, raw_bytes<float>({0.25f, -1.5f, 3.0f}), {0.25f, -1.5f, 3.0f}},
      {"f64", 3, 64, raw_bytes<double>({0.1, -2.0}), {0.1f, -2.0f}},
      // G.711 A-law and mu-law codes decode to 16-bit values, scaled like 16-bit PCM.
      {"alaw",
       6,
       8,
       Bytes{0xD5, 0x55, 0x2A, 0xAA},
       {8.0f / 32767.0f, -8.0f / 32767.0f, -32256.0f / 32767.0f, 32256.0f / 32767.0f}},
      {"mulaw", 7, 8, Bytes{0xFF, 0x00, 0x80}, {0.0f, -32124.0f / 32767.0f, 32124.0f / 32767.0f}},
  };
  for (const WavCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_audio_file("wav", wav_bytes(c.format_tag, 1, 8000, c.bits, c.data));
    ASSERT_TRUE(decoded) << decoded.error().fmt();
    EXPECT_EQ(decoded->sample_rate, 8000u);
    EXPECT_EQ(decoded->channels, 2);
    EXPECT_EQ(decoded->source_channels, 1);
    // Mono: every sample lands on both sides.
    EXPECT_EQ(decoded->samples, duplicated(c.expected_mono));
  }
}

TEST(DecodeAudioFile, KeepsTheFirstTwoOfSixChannels) {
  std::vector<std::int16_t> codes;
  for (std::int16_t frame = 0; frame < 3; ++frame) {
    for (std::int16_t channel = 0; channel < 6; ++channel)
      codes.push_back(frame * 100 + channel);
  }
  auto decoded = decode_audio_file("wav", wav_bytes(1, 6, 48000, 16, raw_bytes(codes)));
  ASSERT_TRUE(decoded) << decoded.error().fmt();
  EXPECT_EQ(decoded->channels, 2);
  EXPECT_EQ(decoded->source_channels, 6);
  const std::vector<float> expected = {0.0f,           1.0f / 32767,   100.0f / 32767,
                                       101.0f / 32767, 200.0f / 32767, 201.0f / 32767};
  EXPECT_EQ(decoded->samples, expected);
}

TEST(DecodeAudioFile, ContainerWithoutSamplesGivesEmptyAudio) {
  auto decoded = decode_audio_file("wav", wav_bytes(1, 2, 44100, 16, {}));
  ASSERT_TRUE(decoded) << decoded.error().fmt();
  EXPECT_TRUE(decoded->samples.empty());
  EXPECT_EQ(decoded->sample_rate, 44100u);
  EXPECT_EQ(decoded->channels, 2);
  EXPECT_EQ(decoded->source_channels, 2);
}

// The ramp fixtures hold left = (k - 128) / 128 and right = (127 - k) / 128, k = frame mod 256,
// stored exactly in every integer width; `expected(k)` is the left value for code k.
struct RampCase {
  const char* file;
  std::function<float(int)> expected;
};

TEST(DecodeAudioFile, LosslessFixturesDecodeToExactValues) {
  const auto u8 = [](int k) { return unsigned8_to_float(static_cast<std::uint8_t>(k)); };
  const auto s16 = [](int k) { return static_cast<float>((k - 128) * 256) / 32767.0f; };
  const auto s24 = [](int k) { return static_cast<float>((k - 128) * 65536) / 8388607.0f; };
  const auto f32 = [](int k) { return static_cast<float>(k - 128) / 128.0f; };
  const RampCase cases[] = {
      {"ramp_u8.wav", u8},     {"ramp_s16.wav", s16},  {"ramp_s24.wav", s24},
      {"ramp_f32.wav", f32},   {"ramp_s16.flac", s16}, {"ramp_s24.flac", s24},
      {"two_tracks.mka", s24},  // big-endian 24-bit; the second track is never decoded
  };
  for (const RampCase& c : cases) {
    SCOPED_TRACE(c.file);
    const DecodedAudio audio = decode_fixture(c.file);
    EXPECT_EQ(audio.sample_rate, 22050u);
    EXPECT_EQ(audio.channels, 2);
    EXPECT_EQ(audio.source_channels, 2);
    ASSERT_EQ(frame_count(audio), 4410u);
    for (std::size_t i = 0; i < 4410; ++i) {
      const int k = static_cast<int>(i % 256);
      ASSERT_EQ(audio.samples[2 * i], c.expected(k)) << "frame " << i;
      ASSERT_EQ(audio.samples[2 * i + 1], c.expected(255 - k)) << "frame " << i;
    }
  }
}

// The sine fixtures: 440 Hz, amplitude 0.5 on the left and a quarter-period shifted copy at
// 0.25 on the right, 11,025 frames at 44.1 kHz.
float sine_left(std::size_t frame) {
  return 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * frame / 44100.0));
}
float sine_right(std::size_t frame) {
  return 0.25f * static_cast<float>(std::cos(2 * std::numbers::pi * 440 * frame / 44100.0));
}

double rms(const DecodedAudio& audio, std::size_t channel, std::size_t begin, std::size_t end) {
  double sum = 0;
  for (std::size_t i = begin; i < end; ++i)
    sum += audio.samples[2 * i + channel] * 1.0 * audio.samples[2 * i + channel];
  return std::sqrt(sum / static_cast<double>(end - begin));
}

struct SineCase {
  const char* file;
  std::size_t frames;
  // Largest difference from the source signal, from frame `settled` to 11,025.
  float tolerance;
  std::size_t settled;
  bool mono;
};

TEST(DecodeAudioFile, CompandedAdpcmAndVorbisFixturesFollowTheSource) {
  const SineCase cases[] = {
      {"sine_alaw.wav", 11025, 0.02f, 0, true},
      {"sine_mulaw.wav", 11025, 0.02f, 0, false},
      // ADPCM is padded to whole blocks and needs a few frames to adapt its step size.
      {"sine_ima_adpcm.wav", 11187, 0.01f, 64, false},
      {"sine_ms_adpcm.wav", 11500, 0.01f, 64, false},
      // Vorbis keeps the padding of its last block: nothing is trimmed.
      {"sine.ogg", 11840, 0.05f, 0, false},
      {"sine_vorbis.webm", 11840, 0.05f, 0, false},
  };
  for (const SineCase& c : cases) {
    SCOPED_TRACE(c.file);
    const DecodedAudio audio = decode_fixture(c.file);
    EXPECT_EQ(audio.sample_rate, 44100u);
    ASSERT_EQ(frame_count(audio), c.frames);
    float worst = 0;
    for (std::size_t i = 0; i < 11025; ++i) {
      const float left = audio.samples[2 * i];
      const float right = audio.samples[2 * i + 1];
      if (c.mono) {
        ASSERT_EQ(left, right) << "frame " << i;
      }
      if (i < c.settled) continue;
      worst = std::max(worst, std::fabs(left - sine_left(i)));
      if (!c.mono) worst = std::max(worst, std::fabs(right - sine_right(i)));
    }
    EXPECT_LT(worst, c.tolerance);
  }
}

TEST(DecodeAudioFile, Mp3KeepsEncoderDelayAndPadding) {
  const DecodedAudio audio = decode_fixture("sine.mp3");  // behind an ID3v2 tag
  EXPECT_EQ(audio.sample_rate, 44100u);
  // Every MPEG layer 3 frame decodes to 1,152 frames; none is trimmed, so the output is
  // longer than the source by the encoder delay (over a thousand frames) and the padding.
  EXPECT_EQ(frame_count(audio) % 1152, 0u);
  EXPECT_GT(frame_count(audio), 11025u + 1000u);
  // The delay is there at the start as near silence, the sine follows.
  EXPECT_LT(rms(audio, 0, 0, 500), 0.01);
  EXPECT_NEAR(rms(audio, 0, 3000, 11000), 0.5 / std::sqrt(2.0), 0.02);
  EXPECT_NEAR(rms(audio, 1, 3000, 11000), 0.25 / std::sqrt(2.0), 0.02);
}

TEST(DecodeAudioFile, ExtensionHintOnlySteersDetection) {
  const DecodedAudio reference = decode_fixture("ramp_s16.wav");
  for (const std::optional<std::string>& hint :
       {std::optional<std::string>(), std::optional<std::string>("mp3"),
        std::optional<std::string>("")}) {
    auto decoded = decode_audio_file(hint, read_fixture("ramp_s16.wav"));
    ASSERT_TRUE(decoded) << decoded.error().fmt();
    EXPECT_EQ(*decoded, reference);
  }
  auto mp3 = decode_audio_file(std::nullopt, read_fixture("sine.mp3"));
  ASSERT_TRUE(mp3) << mp3.error().fmt();
  EXPECT_EQ(*mp3, decode_fixture("sine.mp3"));
}

struct FailureCase {
  const char* name;
  Bytes bytes;
  std::optional<std::string> hint;
  std::string prefix;
};

TEST(DecodeAudioFile, RejectsWhatItDoesNotAccept) {
  const std::string prose = "this is a text file, not audio\n";
  Bytes rifx = read_fixture("ramp_s16.wav");
  std::memcpy(rifx.data(), "RIFX", 4);
  const FailureCase cases[] = {
      {"empty", {}, "wav", "decode: probe failed: "},
      {"text", Bytes(prose.begin(), prose.end()), "wav", "decode: probe failed: "},
      {"text without hint", Bytes(prose.begin(), prose.end()), std::nullopt,
       "decode: probe failed: "},
      {"noise", Bytes(4096, 0x5A), std::nullopt, "decode: probe failed: "},
      {"noise named wav", Bytes(4096, 0x5A), "wav", "decode: probe failed: "},
      {"aiff", read_fixture("sine.aiff"), "aiff", "decode: probe failed: "},
      {"m4a", read_fixture("sine.m4a"), "m4a", "decode: probe failed: "},
      {"rifx", rifx, "wav", "decode: probe failed: "},
      {"video only", read_fixture("video_only.mkv"), "mkv", "decode: no default track"},
      {"mp2", read_fixture("sine.mp2"), "mp2", "decode: decoder build: "},
      {"mp2 as mp3", read_fixture("sine.mp2"), "mp3", "decode: decoder build: "},
      {"opus", read_fixture("sine_opus.ogg"), "ogg", "decode: decoder build: "},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_audio_file(c.hint, c.bytes);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind(), DecodeError::Kind::Decode);
    const std::string text = decoded.error().fmt();
    EXPECT_EQ(text.substr(0, c.prefix.size()), c.prefix) << text;
    EXPECT_GE(text.size(), c.prefix.size());
  }
}

TEST(DecodeAudioFile, InputCutOffInsideTheStreamKeepsWhatCameBefore) {
  // The share of each file that is kept: the cut lies in the audio data, past the headers
  // (8 KiB of padding in the FLAC header, the Vorbis setup header of about 4 KB).
  const std::pair<const char*, double> cases[] = {
      {"ramp_s16.wav", 0.6},      {"ramp_s24.flac", 0.95}, {"two_tracks.mka", 0.3},
      {"sine.mp3", 0.6},          {"sine.ogg", 0.9},       {"sine_vorbis.webm", 0.9},
      {"sine_ms_adpcm.wav", 0.6},
  };
  for (const auto& [file, share] : cases) {
    SCOPED_TRACE(file);
    const DecodedAudio full = decode_fixture(file);
    Bytes bytes = read_fixture(file);
    bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * share));
    auto cut = decode_audio_file(extension_of(file), bytes);
    ASSERT_TRUE(cut) << cut.error().fmt();
    EXPECT_GT(frame_count(*cut), 0u);
    EXPECT_LT(frame_count(*cut), frame_count(full));
    EXPECT_EQ(cut->sample_rate, full.sample_rate);
    EXPECT_TRUE(std::equal(cut->samples.begin(), cut->samples.end(), full.samples.begin()));
  }
  // PCM: exactly the whole frames before the cut (44-byte header, 4 bytes per frame).
  Bytes wav = read_fixture("ramp_s16.wav");
  wav.resize(44 + 1000 * 4 + 3);
  auto cut = decode_audio_file("wav", wav);
  ASSERT_TRUE(cut) << cut.error().fmt();
  EXPECT_EQ(frame_count(*cut), 1000u);
}

std::size_t data_chunk_offset(const Bytes& wav) {
  for (std::size_t i = 12; i + 8 <= wav.size(); i += 8) {
    std::uint32_t size = 0;
    std::memcpy(&size, wav.data() + i + 4, 4);
    if (std::memcmp(wav.data() + i, "data", 4) == 0) return i + 8;
    i += size + (size & 1);
  }
  ADD_FAILURE() << "no data chunk";
  return 0;
}

TEST(DecodeAudioFile, SkipsADamagedPacketAndContinues) {
  const DecodedAudio full = decode_fixture("sine_ms_adpcm.wav");
  Bytes bytes = read_fixture("sine_ms_adpcm.wav");
  // Blocks of 512 bytes, 500 frames each. A predictor index beyond 6 in the block header of
  // block 10 makes that block undecodable.
  bytes[data_chunk_offset(bytes) + 10 * 512] = 0xFF;
  auto damaged = decode_audio_file("wav", bytes);
  ASSERT_TRUE(damaged) << damaged.error().fmt();

  // The result is the full decode with whole blocks cut out at the damage, nothing in their
  // place, and the rest decoded.
  const std::size_t lost = frame_count(full) - frame_count(*damaged);
  ASSERT_GT(lost, 0u);
  EXPECT_EQ(lost % 500, 0u);
  const auto split =
      std::mismatch(damaged->samples.begin(), damaged->samples.end(), full.samples.begin());
  const auto kept = static_cast<std::size_t>(split.first - damaged->samples.begin());
  EXPECT_LE(kept, 2u * 10 * 500);
  EXPECT_TRUE(std::equal(split.first, damaged->samples.end(), split.second + 2 * lost));
  EXPECT_GT(damaged->samples.end() - split.first, 0);
}

TEST(DecodeAudioFile, ThreadsDecodeIndependently) {
  const char* files[] = {"ramp_s24.flac", "sine.mp3", "sine.ogg", "sine_ms_adpcm.wav"};
  std::vector<DecodedAudio> expected;
  for (const char* file : files)
    expected.push_back(decode_fixture(file));
  std::vector<Bytes> inputs;
  for (const char* file : files)
    inputs.push_back(read_fixture(file));

  std::vector<std::vector<DecodedAudio>> results(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (std::size_t f = 0; f < inputs.size(); ++f) {
          auto decoded = decode_audio_file(extension_of(files[f]), inputs[f]);
          results[t].push_back(decoded ? std::move(decoded).value() : DecodedAudio{});
        }
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (const auto& per_thread : results) {
    ASSERT_EQ(per_thread.size(), 3 * inputs.size());
    for (std::size_t i = 0; i < per_thread.size(); ++i) {
      EXPECT_EQ(per_thread[i], expected[i % inputs.size()]) << files[i % inputs.size()];
    }
  }
}

TEST(DecodeAudioFile, UpFrontRoomIsCappedWhateverTheHeaderClaims) {
  struct Case {
    const char* name;
    std::uint64_t declared;
    std::uint64_t input_bytes;
    std::uint64_t reserved;
  };
  constexpr std::uint64_t kMax = kMaxDecodedFrames;
  const Case cases[] = {
      {"a plain file gets its length and a margin", 48000, 192044, 48000 + 1500 + 8192},
      {"a tiny file claiming hours", 1u << 30, 1000, 16000},
      {"a 64 MB file claiming 2^30 frames", 1u << 30, 64u << 20, kMaxReservedFrames},
      {"the largest input claiming the most", ~std::uint64_t{0}, kMaxDecodeInputBytes,
       kMaxReservedFrames},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_reserve_frames(c.declared, c.input_bytes, kMax), c.reserved) << c.name;
  }
  // 64 MiB of floats at most, far below what the declared lengths ask.
  EXPECT_EQ(kMaxReservedFrames * 2 * sizeof(float), std::uint64_t{64} << 20);
}

TEST(DecodeAudioFile, SizeLimitsFailInsteadOfExhaustingMemory) {
  auto too_long = decode_audio_file_with_limits("wav", read_fixture("ramp_s16.wav"),
                                                DecodeLimits{.max_frames = 1000});
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().fmt(), "decode: decoded audio exceeds 1000 frames");

  auto exact = decode_audio_file_with_limits("wav", read_fixture("ramp_s16.wav"),
                                             DecodeLimits{.max_frames = 4410});
  ASSERT_TRUE(exact) << exact.error().fmt();
  EXPECT_EQ(frame_count(*exact), 4410u);

  auto too_big = decode_audio_file_with_limits("wav", read_fixture("ramp_s16.wav"),
                                               DecodeLimits{.max_input_bytes = 1024});
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().fmt(), "decode: input of 17684 bytes exceeds 1024 bytes");
}

}  // namespace
}  // namespace daw::audio_graph
