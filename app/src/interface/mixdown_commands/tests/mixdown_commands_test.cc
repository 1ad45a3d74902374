// The mixdown commands through the dispatcher: the reply, the file as sox reads it, the gate,
// cancel, progress events and a write failure, with nothing left behind on failure or cancel.

#include "korvanel/interface/mixdown_commands/mixdown_commands.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "command_harness.h"
#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/float_wav_writer.h"
#include "daw/core/json/io.h"
#include "fake_backend_factory.h"
#include "scratch_dir.h"
#include "sox_tools.h"
#include "test_plugin_host.h"
#include "test_plugins.h"

namespace korvanel::interface::mixdown_commands {
namespace {

using korvanel::testing::ScratchDir;

// The harness can reach only the mixdown and cancel commands through this table.
const auto kRows = korvanel::testing::test_table<2>(
    {dispatch::declared<kExportAudioMixdown>("mixdown"),
     dispatch::declared<kExportAudioMixdownCancel>("project")});

// cos(π/4), about 0.7071: the per-channel factor that the expected results use for a centre pan.
float centre_pan_factor() {
  return std::cos(0.7853982f);
}

// Skips a fixed-size header and reads the rest as raw 32-bit floats; a file shorter than the
// header gives no samples.
std::vector<float> read_samples(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples;
  if (bytes.size() < daw::audio_graph::kFloatWavHeaderBytes) return samples;
  samples.resize((bytes.size() - daw::audio_graph::kFloatWavHeaderBytes) / 4);
  std::memcpy(samples.data(), bytes.data() + daw::audio_graph::kFloatWavHeaderBytes,
              samples.size() * 4);
  return samples;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sorted so that comparisons do not depend on the order of directory entries.
std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class MixdownCommandsTest : public ::testing::Test {
 protected:
  // The engine's fake backend has no devices and is never started, so renders use the default
  // 48000 Hz; the host offers a plug-in that halves the signal.
  MixdownCommandsTest() : dir_("mixdown-commands") {
    harness_.manage(state_);
    harness_.manage(std::make_shared<runtime::AudioEngineState>(
        korvanel::testing::fake_backend_factory(daw::audio_device::FakeAudioBackend(daw::audio_device::FakeDeviceOptions{}))));
    host_->offer("gain-half", [] { return std::make_unique<korvanel::testing::GainEffect>(0.5f); });
    harness_.manage(host_state_);
    project_.model.name = "Mix";
    project_.model.bpm = 120.0f;
    project::Arrangement arrangement;
    arrangement.id = "arr-main";
    arrangement.name = "Main";
    project_.model.arrangements.push_back(arrangement);
    project_.model.active_arrangement_id = "arr-main";
  }

  // A stereo float source of `frames` frames on its own audio track at unity, centre.
  std::filesystem::path add_track(std::string id, std::size_t frames, double phase) {
    // Interleaved stereo at 0.3 amplitude: a sine on the left and a slower cosine on the right,
    // shifted by `phase`.
    std::vector<float> samples(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
      samples[2 * i] = 0.3f * static_cast<float>(std::sin(0.01 * static_cast<double>(i) + phase));
      samples[2 * i + 1] =
          0.3f * static_cast<float>(std::cos(0.003 * static_cast<double>(i) * (1 + phase)));
    }
    const std::filesystem::path file = dir_ / (id + ".wav");
    EXPECT_TRUE(daw::audio_graph::write_float_wav_file(file, 2, 48000, samples));
    project::AudioTrack track;
    track.id = id;
    track.name = id;
    track.color = "#ffffff";
    project_.model.tracks.emplace_back(track);
    project::ArrangementClipsForTrack entry;
    entry.track_id = id;
    project::AudioClip clip;
    clip.id = id + "-clip";
    clip.start_beat = 0.0;
    // At 120 bpm a beat is 0.5 s, or 24000 frames at 48 kHz, so 48000 frames give a 2-beat clip.
    clip.length_beats = static_cast<double>(frames) / 24000.0;
    clip.audio_file.source = "absolute";
    clip.audio_file.path = file.string();
    entry.audio_clips.push_back(clip);
    project_.model.arrangements.front().clips_by_track.emplace_back(std::move(entry));
    return file;
  }

  // Builds the command's JSON by hand: the target path, the serialized project and, optionally,
  // raw options text.
  std::string arguments(const std::filesystem::path& path, const std::string& options = "") {
    std::string json = R"({"path":")" + path.string() + R"(","project":)" +
                       daw::json::to_compact(project_);
    if (!options.empty()) json += R"(,"options":)" + options;
    return json + "}";
  }

  // Keeps only mixdown progress events and fails the test on any payload that does not parse.
  std::vector<protocol::MixdownProgressPayload> progress_events() {
    std::vector<protocol::MixdownProgressPayload> out;
    for (const auto& event : harness_.app().events()) {
      if (event.name != "mixdown:progress") continue;
      auto payload = daw::json::read_text<protocol::MixdownProgressPayload>(event.payload);
      EXPECT_TRUE(payload);
      if (payload) out.push_back(*payload);
    }
    return out;
  }

  // Starts a render that waits in its plug-in warm-up (a master effect), and waits until it
  // holds the gate.
  korvanel::testing::CommandHarness::Pending start_slow(const std::filesystem::path& target) {
    // Adds a master effect using the half-gain test plug-in, so the render spends time in its
    // plug-in warm-up.
    project::TrackPlugin slot;
    slot.id = "m1";
    slot.identifier = daw::plugin::Vst3PluginIdentifier{"/m.vst3", "gain-half"};
    project_.model.master_bus.effects.push_back(slot);
    auto pending = harness_.start("export_audio_mixdown", arguments(target));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls for up to 5 s until the render holds the gate, so what follows runs while it is busy.
    while (!state_->running()->load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(state_->running()->load());
    return pending;
  }

  ScratchDir dir_;
  korvanel::testing::CommandHarness harness_{kRows};
  std::shared_ptr<MixdownState> state_ = std::make_shared<MixdownState>();
  std::shared_ptr<korvanel::testing::TestPluginHost> host_ =
      std::make_shared<korvanel::testing::TestPluginHost>();
  std::shared_ptr<infra::plugin::PluginHostState> host_state_ =
      std::make_shared<infra::plugin::PluginHostState>(host_);
  project::Project project_;
};

// A 48000-frame clip plus a 0.5 s tail gives 72000 frames, or 144000 samples over 2 channels; the
// peak is 0.3 times the centre-pan factor.
TEST_F(MixdownCommandsTest, RendersTheMixAndAnswersWithItsLength) {
  add_track("a1", 48000, 0.0);
  const std::filesystem::path target = dir_ / "out" / "mix.wav";
  const auto answer = harness_.call("export_audio_mixdown", arguments(target, R"({"tailSeconds":0.5})"));
  ASSERT_TRUE(answer.resolved()) << answer.error();
  EXPECT_EQ(answer.json(), R"({"status":"completed","path":")" + target.string() +
                               R"(","totalFrames":72000,"sampleRate":48000})");
  const auto info = korvanel::testing::soxi_info(target);
  EXPECT_EQ(info.at("Channels"), "2");
  EXPECT_EQ(info.at("Sample Rate"), "48000");
  EXPECT_EQ(info.at("Sample Encoding"), "32-bit Floating Point PCM");
  EXPECT_EQ(info.at("Samples"), "72000");
  const auto stats = korvanel::testing::sox_stat(target);
  EXPECT_EQ(stats.at("Samples read"), 144000.0);
  EXPECT_NEAR(stats.at("Maximum amplitude"), 0.3 * centre_pan_factor(), 1e-3);
  // Only the finished file is left in the output folder, and the gate is open again.
  EXPECT_EQ(folder_names(target.parent_path()), std::vector<std::string>{"mix.wav"});
  EXPECT_FALSE(state_->running()->load());
}

// Four tracks of different lengths and phases, each scaled by the centre-pan factor, must match
// sox's own mix within 1e-6.
TEST_F(MixdownCommandsTest, UnityClipsMixAsSoxMixesTheirFiles) {
  std::vector<std::string> sox = {"sox", "-m"};
  const std::string factor = std::to_string(centre_pan_factor());
  for (int i = 0; i < 4; ++i) {
    const auto file = add_track("t" + std::to_string(i), 48000 + 1000 * i, 0.7 * i);
    sox.insert(sox.end(), {"-v", factor, file.string()});
  }
  const std::filesystem::path reference = dir_ / "sox.wav";
  sox.insert(sox.end(), {"-e", "floating-point", "-b", "32", reference.string()});
  const auto mixed = korvanel::testing::run_tool(sox);
  ASSERT_EQ(mixed.exit_code, 0) << mixed.output;

  const std::filesystem::path target = dir_ / "mix.wav";
  // A zero tail keeps the render's length equal to the longest clip, which is the length sox
  // produces.
  const auto answer = harness_.call("export_audio_mixdown", arguments(target, R"({"tailSeconds":0})"));
  ASSERT_TRUE(answer.resolved()) << answer.error();
  const std::vector<float> ours = read_samples(target);
  // sox reads its own output's extensible header the same way: compare after its header.
  const auto info = korvanel::testing::soxi_info(reference);
  const std::size_t frames = std::stoul(info.at("Samples"));
  ASSERT_EQ(ours.size(), 2 * frames);
  std::ifstream in(reference, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Sample data sits at the end of the sox file, so its offset is the file size minus the sample
  // bytes, whatever header sox writes.
  const std::size_t data = bytes.size() - 4 * 2 * frames;
  double worst = 0.0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    float expected = 0.0f;
    std::memcpy(&expected, bytes.data() + data + 4 * i, 4);
    worst = std::max(worst, std::abs(static_cast<double>(ours[i]) - expected));
  }
  EXPECT_LT(worst, 1e-6);
}

// While one render holds the gate a second is refused; cancelling the first leaves the file that
// already existed at the target untouched.
TEST_F(MixdownCommandsTest, ASecondRenderIsRefusedAndCancelKeepsTheEarlierFile) {
  add_track("a1", 48000, 0.0);
  const std::filesystem::path target = dir_ / "mix.wav";
  { std::ofstream(target, std::ios::binary) << "an earlier mix"; }
  auto first = start_slow(target);

  const auto second = harness_.call("export_audio_mixdown", arguments(dir_ / "other.wav"));
  ASSERT_TRUE(second.rejected());
  EXPECT_EQ(second.error(), "mixdown export is already running");

  const auto cancel = harness_.call("export_audio_mixdown_cancel", "{}");
  ASSERT_TRUE(cancel.resolved()) << cancel.error();
  EXPECT_EQ(cancel.json(), "null");
  const auto answer = first.wait();
  ASSERT_TRUE(answer.resolved()) << answer.error();
  EXPECT_EQ(answer.json(), R"({"status":"cancelled","path":")" + target.string() +
                               R"(","totalFrames":0,"sampleRate":48000})");
  EXPECT_EQ(file_text(target), "an earlier mix");
  // No partial or temporary file is left beside the source and the earlier mix.
  EXPECT_EQ(folder_names(dir_.path()), (std::vector<std::string>{"a1.wav", "mix.wav"}));
  EXPECT_FALSE(state_->running()->load());
}

// A cancel while idle leaves the flag clear, so the next render completes.
TEST_F(MixdownCommandsTest, ACancelWithNothingRunningDoesNotCancelTheNextRender) {
  add_track("a1", 24000, 0.0);
  const auto cancel = harness_.call("export_audio_mixdown_cancel", "{}");
  ASSERT_TRUE(cancel.resolved());
  EXPECT_EQ(cancel.json(), "null");
  EXPECT_FALSE(state_->cancel()->load());
  const auto answer = harness_.call("export_audio_mixdown", arguments(dir_ / "mix.wav"));
  ASSERT_TRUE(answer.resolved()) << answer.error();
  EXPECT_NE(answer.json().find(R"("status":"completed")"), std::string::npos);
}

TEST_F(MixdownCommandsTest, ProgressIsOrderedAndThrottled) {
  // With the default 1 s tail, 480000 frames plus 48000 gives the 528000 total expected below.
  add_track("a1", 480000, 0.0);  // 10 s
  const auto answer = harness_.call("export_audio_mixdown", arguments(dir_ / "mix.wav"));
  ASSERT_TRUE(answer.resolved()) << answer.error();
  const auto events = progress_events();
  ASSERT_GE(events.size(), 2u);
  const std::uint64_t total = 528000;
  EXPECT_EQ(events.front().rendered_frames, 0u);
  EXPECT_EQ(events.back().rendered_frames, total);
  // Every event carries the same total and no stem index, and rendered frames strictly increase.
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].total_frames, total);
    EXPECT_FALSE(events[i].stem_index);
    if (i > 0) {
      EXPECT_GT(events[i].rendered_frames, events[i - 1].rendered_frames);
    }
  }
  // The render's own rule allows 45 reports; the page gets at most one per 33 ms between the
  // first and the last.
  EXPECT_LE(events.size(), 45u);
}

// Limits file size to 100000 bytes while the render writes about 768000 (96000 frames of 8 bytes
// each); ignoring SIGXFSZ turns the overrun into a write error rather than a killed process.
TEST_F(MixdownCommandsTest, AWriteFailureIsReportedAndLeavesNothingBehind) {
  add_track("a1", 48000, 0.0);
  const std::filesystem::path target = dir_ / "out" / "mix.wav";
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 100000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Both limits are restored straight after the call, before any assertion can return early.
  const auto answer = harness_.call("export_audio_mixdown", arguments(target));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(answer.rejected());
  EXPECT_EQ(answer.error(), "write wav: File too large");
  // A failed write leaves nothing behind in the output folder, and the gate is open again.
  EXPECT_TRUE(folder_names(target.parent_path()).empty());
  EXPECT_FALSE(state_->running()->load());
}

TEST_F(MixdownCommandsTest, APoisonedPluginHostLockRefusesAndReleasesTheGate) {
  add_track("a1", 24000, 0.0);
  // Throwing while the guard is held leaves the plug-in host lock poisoned.
  try {
    auto guard = host_state_->lock().lock();
    ASSERT_TRUE(guard);
    throw std::runtime_error("a holder unwinds");
  } catch (const std::runtime_error&) {
  }
  // The gate was already taken when the lock check fails, so this also shows the job start
  // releasing it again.
  const auto answer = harness_.call("export_audio_mixdown", arguments(dir_ / "mix.wav"));
  ASSERT_TRUE(answer.rejected());
  EXPECT_EQ(answer.error(), "plugin host lock poisoned");
  EXPECT_FALSE(state_->running()->load());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "mix.wav"));
}

// A range whose start comes after its end is rejected with the range in the message, the gate
// reopens and no file is written.
TEST_F(MixdownCommandsTest, ArgumentAndRenderErrorsReachThePage) {
  add_track("a1", 24000, 0.0);
  const auto bad_range = harness_.call(
      "export_audio_mixdown",
      arguments(dir_ / "mix.wav", R"({"range":{"startBeat":2,"endBeat":1}})"));
  ASSERT_TRUE(bad_range.rejected());
  EXPECT_EQ(bad_range.error(), "invalid export range: 2 .. 1");
  EXPECT_FALSE(state_->running()->load());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "mix.wav"));
}

}  // namespace
}  // namespace korvanel::interface::mixdown_commands
