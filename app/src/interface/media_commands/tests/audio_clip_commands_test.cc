// The clip-region, audio file and preview commands through the dispatcher, on real WAV files
// checked with sox, with the engine state managed and no engine running (48000 Hz).

#include "korvanel/interface/media_commands/audio_clip_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "command_harness.h"
#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/float_wav_writer.h"
#include "daw/core/json/command_arguments.h"
#include "fake_backend_factory.h"
#include "korvanel/interface/media_commands/audio_preview.h"
#include "scratch_dir.h"
#include "sox_tools.h"

namespace korvanel::interface::media_commands {
namespace {

namespace fs = std::filesystem;
using korvanel::testing::CommandHarness;
using korvanel::testing::ScratchDir;

// Every WAV here is written at 48000 Hz, the rate the managed state reports while no engine runs.
constexpr std::uint32_t kRate = 48000;

class AudioClipCommands : public ::testing::Test {
 protected:
  AudioClipCommands() {
    // The clip-region commands need managed engine state; an empty fake backend provides it
    // without a real device.
    harness_.manage(std::make_shared<runtime::AudioEngineState>(
        korvanel::testing::fake_backend_factory(daw::audio_device::FakeAudioBackend({}))));
  }

  // A stereo ramp: left rises from 0, right falls from 0, `frames` long.
  fs::path ramp(std::string_view name, std::size_t frames) {
    std::vector<float> samples(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
      // Left sample i is i / frames, so in a 4800-frame ramp frame 899 holds 899 / 4800 =
      // 0.18729167.
      samples[2 * i] = static_cast<float>(i) / static_cast<float>(frames);
      // Right is the left value negated, so both channels have equal magnitude in every frame.
      samples[2 * i + 1] = -static_cast<float>(i) / static_cast<float>(frames);
    }
    const fs::path file = dir_ / name;
    fs::create_directories(file.parent_path());
    EXPECT_TRUE(daw::audio_graph::write_float_wav_file(file, 2, kRate, samples));
    return file;
  }
  static std::string absolute_ref(const fs::path& file) {
    return R"({"source":"absolute","path":")" + file.string() + "\"}";
  }

  ScratchDir dir_{"clip-commands"};
  CommandHarness harness_;
};

TEST_F(AudioClipCommands, ReverseWritesAFloatStereoFileUnderBouncesThatSoxReadsReversed) {
  const fs::path source = ramp("ramp.wav", 4800);
  // Offset -100 with length 1100 asks for frames -100 to 999; only source frames 0 to 999 exist,
  // so 1000 frames are reversed.
  const auto answer = harness_.call("reverse_audio_clip",
                                    R"({"input":{"audioFile":)" + absolute_ref(source) +
                                        R"(,"sourceOffsetSamples":-100,"lengthSamples":1100}})");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  const std::string key = R"("path":")";
  // Takes the first "path":" value from the reply; the test expects it to begin with
  // bounces/reverse-.
  const std::size_t from = answer.json().find(key) + key.size();
  const std::string relative = answer.json().substr(from, answer.json().find('"', from) - from);
  EXPECT_EQ(relative.rfind("bounces/reverse-", 0), 0u) << answer.json();
  EXPECT_EQ(answer.json(), R"({"audioFile":{"source":"app","path":")" + relative +
                               R"("},"frameCount":1000,"sampleRate":48000})");
  // The reply names an app-sourced ref, so the file lies under root/data/audio.
  const fs::path written = harness_.app().root() / "data/audio" / relative;
  ASSERT_TRUE(fs::is_regular_file(written)) << written;

  const auto info = korvanel::testing::soxi_info(written);
  EXPECT_EQ(info.at("Channels"), "2");
  EXPECT_EQ(info.at("Sample Rate"), "48000");
  EXPECT_EQ(info.at("Sample Encoding"), "32-bit Floating Point PCM");
  EXPECT_EQ(info.at("Samples"), "1000");
  // Frames 0..999 back to front: the left channel starts at its largest value and ends at 0.
  const fs::path first = dir_ / "first.wav";
  const fs::path last = dir_ / "last.wav";
  // In sox, remix 1 keeps the left channel, and trim 0s 1s takes the single sample at frame 0;
  // 999s takes the last frame.
  ASSERT_TRUE(korvanel::testing::run_sox(
      {written.string(), first.string(), "remix", "1", "trim", "0s", "1s"}));
  ASSERT_TRUE(korvanel::testing::run_sox(
      {written.string(), last.string(), "remix", "1", "trim", "999s", "1s"}));
  // After reversing, output frame 0 is source frame 999, whose left value is 999 / 4800.
  EXPECT_NEAR(korvanel::testing::sox_stat(first).at("Maximum amplitude"), 999.0 / 4800.0, 1e-6);
  // The last output frame is source frame 0, whose left value is 0.
  EXPECT_NEAR(korvanel::testing::sox_stat(last).at("Maximum amplitude"), 0.0, 1e-6);
}

TEST_F(AudioClipCommands, RegionEdgeCasesThroughTheCommands) {
  const fs::path source = ramp("ramp.wav", 4800);
  struct Case {
    std::string_view command;
    std::string region;
    std::string reply;
  };
  // Offset 5000 lies past the 4800 frames, so the peak is 0 over 0 frames. Offset 4800 starts
  // exactly at the end, so reverse fails on an empty region and transient detection answers an
  // empty list.
  const Case cases[] = {
      // Frames 0 to 899: the peak is the left channel's frame 899.
      {"analyze_audio_clip_peak", R"("sourceOffsetSamples":-100,"lengthSamples":1000)",
       R"({"peakLinear":0.18729167,"analyzedFrames":900})"},
      {"analyze_audio_clip_peak", R"("sourceOffsetSamples":5000)",
       R"({"peakLinear":0.0,"analyzedFrames":0})"},
      {"reverse_audio_clip", R"("sourceOffsetSamples":4800)", ""},
      {"detect_audio_clip_transients", R"("sourceOffsetSamples":4800)", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.region);
    const auto answer = harness_.call(
        c.command, R"({"input":{"audioFile":)" + absolute_ref(source) + "," + c.region + "}}");
    // An empty reply marks the one case expected to fail: the reverse at the end of the file.
    if (c.reply.empty()) {
      EXPECT_EQ(answer.error(), "reverse: used region is empty");
    } else {
      EXPECT_EQ(answer.json(), c.reply);
    }
  }
  // No case wrote a bounce, including the failed reverse.
  EXPECT_FALSE(fs::exists(harness_.app().root() / "data/audio/bounces"));
}

TEST_F(AudioClipCommands, TransientsAreCountedFromANegativeOffset) {
  // Silence with one click at frame 2400.
  std::vector<float> samples(2 * 9600, 0.0f);
  // Frames 2400 to 2439 hold 0.9 on both channels of a 9600-frame file.
  for (std::size_t i = 2400; i < 2440; ++i)
    samples[2 * i] = samples[2 * i + 1] = 0.9f;
  const fs::path file = dir_ / "click.wav";
  ASSERT_TRUE(daw::audio_graph::write_float_wav_file(file, 2, kRate, samples));
  const auto plain = harness_.call("detect_audio_clip_transients",
                                   R"({"input":{"audioFile":)" + absolute_ref(file) + "}}");
  const auto shifted = harness_.call(
      "detect_audio_clip_transients",
      R"({"input":{"audioFile":)" + absolute_ref(file) + R"(,"sourceOffsetSamples":-480}})");
  ASSERT_TRUE(plain.resolved()) << plain.error();
  // The comparison below needs at least one transient in the unshifted result.
  ASSERT_NE(plain.json(), "[]");
  // The same transient, 480 frames later when counted from frame -480.
  const auto first_of = [](const std::string& json) {
    // Reads the first number of a JSON array such as [2400,...], ending at the first comma or
    // closing bracket.
    return std::stoull(json.substr(1, json.find_first_of(",]") - 1));
  };
  // Frames are counted from the region's start, so starting 480 frames earlier adds 480 to the
  // click's index.
  EXPECT_EQ(first_of(shifted.json()), first_of(plain.json()) + 480);
}

TEST_F(AudioClipCommands, MissingAudioAndBadArguments) {
  const fs::path project = dir_ / "song/song.korvanel";
  struct Case {
    std::string_view command;
    std::string arguments;
    std::string error;
  };
  // Every failure to load the audio shares this prefix, followed by the resolution error.
  const std::string load = "load_audio_clip: audio io error: ";
  // A project ref with no projectPath fails as unsaved, source names are matched case by case so
  // "App" is unknown, and app refs resolve under root/data/audio. The rest are argument-decoding
  // errors that name the key.
  const Case cases[] = {
      {"analyze_audio_clip_peak", R"({"input":{"audioFile":{"source":"project","path":"a.wav"}}})",
       load + "project not saved yet"},
      {"detect_audio_clip_transients",
       R"({"input":{"audioFile":{"source":"App","path":"a.wav"},"projectPath":")" +
           project.string() + "\"}}",
       load + "unknown AudioFileRef.source: App"},
      {"reverse_audio_clip", R"({"input":{"audioFile":{"source":"app","path":"gone.wav"}}})",
       load + "audio file not found in app dir: " +
           (harness_.app().root() / "data/audio/gone.wav").string()},
      {"reverse_audio_clip", "{}",
       daw::json::argument_error_text("reverse_audio_clip", "input",
                                      daw::json::missing_key_error("reverse_audio_clip", "input"))},
      {"analyze_audio_clip_peak",
       R"({"input":{"audioFile":{"source":"app","path":"a.wav"},"sourceOffsetSamples":1.5}})",
       "invalid args `input` for command `analyze_audio_clip_peak`: invalid type: floating point "
       "`1.5`, expected i64"},
      {"compute_audio_peaks", R"({"input":{"absolutePath":"/x.wav"}})",
       "invalid args `input` for command `compute_audio_peaks`: missing field `bucketCount`"},
      {"audio_file_info", "{}",
       daw::json::argument_error_text(
           "audio_file_info", "absolutePath",
           daw::json::missing_key_error("audio_file_info", "absolutePath"))},
      {"read_audio_preview", R"({"absolutePath":null})",
       "invalid args `absolutePath` for command `read_audio_preview`: invalid type: null, "
       "expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.arguments);
    EXPECT_EQ(harness_.call(c.command, c.arguments).error(), c.error);
  }
  // No case created the app audio folder.
  EXPECT_FALSE(fs::exists(harness_.app().root() / "data/audio"));
}

TEST_F(AudioClipCommands, FileInfoAndPeaksAtTheFilesOwnRate) {
  const fs::path source = ramp("ramp.wav", 4800);
  // 4800 frames at 48000 Hz give the 0.1 s duration.
  EXPECT_EQ(
      harness_.call("audio_file_info", R"({"absolutePath":")" + source.string() + "\"}").json(),
      R"({"sampleRate":48000,"frameCount":4800,"durationSeconds":0.1,"channels":2})");
  // Zero buckets count as one; each frame gives the left sample on a tie of magnitudes. A
  // region past the end answers pairs of zeros.
  EXPECT_EQ(
      harness_.call("compute_audio_peaks", R"({"input":[")" + source.string() + R"(",0]})").json(),
      R"({"sourceSampleRate":48000,"frameCount":4800,"interleaved":[0.0,0.9997917]})");
  // The object form asks for two buckets from frame 9000, past the end; frameCount still reports
  // the file's whole 4800 frames.
  EXPECT_EQ(harness_
                .call("compute_audio_peaks", R"({"input":{"absolutePath":")" + source.string() +
                                                 R"(","bucketCount":2,"startFrame":9000}})")
                .json(),
            R"({"sourceSampleRate":48000,"frameCount":4800,"interleaved":[0.0,0.0,0.0,0.0]})");
  const auto missing =
      harness_.call("audio_file_info", R"({"absolutePath":")" + (dir_ / "no.wav").string() + "\"}");
  EXPECT_TRUE(missing.rejected());
  // Only the prefix is checked; the OS detail that follows it is not pinned.
  EXPECT_EQ(missing.error().rfind("audio io error: ", 0), 0u) << missing.error();
}

// A sparse file of `size` bytes: nothing is written but its last byte.
fs::path sparse(const fs::path& file, std::uint64_t size) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  // The file is extended to size - 1 bytes as a hole, and writing 'z' at offset size - 1 brings it
  // to size bytes while using little disk.
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size - 1)), 0);
  EXPECT_EQ(::pwrite(fd, "z", 1, static_cast<off_t>(size - 1)), 1);
  ::close(fd);
  return file;
}

TEST_F(AudioClipCommands, PreviewRefusesInItsOrderAndAnswersTheRawBytes) {
  const auto preview = [&](const fs::path& path) {
    return harness_.call("read_audio_preview", R"({"absolutePath":")" + path.string() + "\"}");
  };
  // Extensions match regardless of case, so WAV, Aiff and FLAC are accepted.
  for (const std::string_view name : {"a.WAV", "b.Aiff", "c.mp3", "d.FLAC", "e.ogg", "f.aif"}) {
    SCOPED_TRACE(name);
    // The bytes include NUL and 0xff and are not valid audio: preview checks no header, and the
    // reply must carry them unchanged.
    const fs::path file = dir_.write(name, std::string("RIFF\0\x01\xff", 7) + std::string(name));
    const auto answer = preview(file);
    ASSERT_TRUE(answer.resolved()) << answer.error();
    // The reply is resolved as raw bytes rather than JSON, and json() holds that body as read.
    EXPECT_EQ(answer.reply.outcome, dispatch::Reply::Outcome::resolved_bytes);
    EXPECT_EQ(answer.json(), ScratchDir::read(file));
  }
  constexpr std::string_view kOnly = "preview supports wav/mp3/flac/ogg/aif/aiff only";
  fs::create_directories(dir_ / "folder.wav");
  // The extension test comes first: none of these paths exists.
  struct Case {
    fs::path path;
    std::string error;
  };
  // m4a, no extension and a bare ".wav" (a name whose std::filesystem extension is empty) are
  // refused by extension before stat. take.wav passes the extension check and fails at stat.
  // folder.wav is refused as not a regular file.
  const Case cases[] = {
      {dir_ / "gone/take.m4a", std::string(kOnly)},
      {dir_ / "gone/take", std::string(kOnly)},
      {dir_ / "gone/.wav", std::string(kOnly)},
      {dir_ / "gone/take.wav", "read metadata " + (dir_ / "gone/take.wav").string() +
                                   ": No such file or directory (os error 2)"},
      {dir_ / "folder.wav", "preview source is not a file: " + (dir_ / "folder.wav").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(preview(c.path).error(), c.error);
  }
  // A link to a file is followed.
  fs::create_symlink(dir_ / "a.WAV", dir_ / "link.wav");
  // stat follows the link, so the target's bytes come back.
  EXPECT_EQ(preview(dir_ / "link.wav").json(), ScratchDir::read(dir_ / "a.WAV"));

  // Exactly at the limit: read whole. One byte more: refused from its size alone.
  const fs::path over = sparse(dir_ / "over.wav", kMaxPreviewBytes + 1);
  // kMaxPreviewBytes + 1 is refused at the size check on the stat result, before any read.
  EXPECT_EQ(preview(over).error(), "preview file exceeds the 256 MB safety limit");
  const fs::path at = sparse(dir_ / "at.wav", kMaxPreviewBytes);
  const auto whole = preview(at);
  ASSERT_TRUE(whole.resolved()) << whole.error();
  // The whole 256 MB comes back: all zeros from the hole except the final 'z'.
  EXPECT_EQ(whole.json().size(), kMaxPreviewBytes);
  EXPECT_EQ(whole.json().back(), 'z');
  EXPECT_EQ(whole.json().find_first_not_of('\0'), kMaxPreviewBytes - 1);
}

}  // namespace
}  // namespace korvanel::interface::media_commands
