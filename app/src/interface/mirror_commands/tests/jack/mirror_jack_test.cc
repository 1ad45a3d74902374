// The mirror on the real audio path, over the private JACK server of the test run (dummy
// driver, 48 kHz, 256-frame periods):
// - a libjack client's sine plays through an audio track's hardware input, and a batch that
//   sets the master gain to -6 dB changes the level a second libjack client records from our
//   outputs by that much;
// - the same sine through a track whose post-fader send feeds a return bus: the installed
//   project's send is heard (the output doubles), and edits that lower, remove and restore it
//   are heard as the page makes them;
// - while the project plays, a batch adding a note to the instrument track's clip makes the
//   note reach the track's instrument at the frame of its beat.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command_harness.h"
#include "daw/audio_device/system_audio_backend.h"
#include "daw/core/json/io.h"
#include "daw/core/runtime_id.h"
#include "daw/engine/plugin_instrument_node.h"
#include "daw/mixer/meter_registry.h"
#include "derivation_support.h"
#include "jack_audio_clients.h"
#include "jack_test_client.h"
#include "korvanel/interface/device_commands/track_input_commands.h"
#include "korvanel/interface/mirror_commands/mirror_commands.h"
#include "korvanel/mirror/mirror_apply_outcome.h"
#include "korvanel/runtime/audio_runtime.h"
#include "recording_midi_output_backend.h"
#include "test_plugins.h"
#include "test_time_scale.h"

namespace korvanel::interface::mirror_commands {
namespace {

using daw::audio_device::AudioDeviceDirection;
using korvanel::testing::engine_output_ports;
using korvanel::testing::JackRecorder;
using korvanel::testing::JackSignalPlayer;
using namespace std::chrono_literals;

constexpr std::uint64_t kFramesPerBeat = 24000;  // 120 bpm at 48 kHz

// The level of a recording: the median of its 0.1 s pieces (44 whole periods of the 440 Hz
// sine each), so that a period the loaded machine dropped on the way does not count.
double level_db(const std::vector<float>& recorded) {
  constexpr std::size_t kPiece = 4800;
  std::vector<double> levels;
  for (std::size_t at = 0; at + kPiece <= recorded.size(); at += kPiece) {
    double energy = 0.0;
    for (std::size_t i = at; i < at + kPiece; ++i)
      energy += static_cast<double>(recorded[i]) * recorded[i];
    levels.push_back(10.0 * std::log10(energy / static_cast<double>(kPiece)));
  }
  std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
  return levels[levels.size() / 2];
}

inline const auto kRows = korvanel::testing::test_table<2>({
    dispatch::declared<kProjectMirrorApplyDelta>("mirror"),
    dispatch::declared<kProjectMirrorInstallSnapshot>("mirror"),
});

// The two mirror commands through the harness, over an audio engine on the JACK server and an
// engine thread; the mirror's test project installed as a snapshot.
class MirrorOnJack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!korvanel::testing::private_jack_server_configured() ||
        !daw::audio_device::jack_server_answers()) {
      GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
    }
    ASSERT_TRUE(audio_.start());
    harness_.manage(std::make_shared<runtime::AudioEngineState>(audio_));
    harness_.manage(std::make_shared<mirror::ProjectMirrorState>());
    harness_.manage(std::make_shared<plugin_instances::PluginInstanceMap>());
  }
  void TearDown() override {
    if (engine_) engine_->take_and_stop();
  }

  void start_engine_and_install(const std::string& project = mirror::testing::fixture_text()) {
    engine_ = harness_.manage(std::make_shared<runtime::Engine>());
    engine_->start(
        {[](runtime::BackendEvent) {}, std::nullopt, audio_,
         [] { return std::make_unique<daw::midi::testing::RecordingMidiOutputBackend>(); }});
    const auto installed = harness_.call(
        "project_mirror_install_snapshot",
        R"({"protocolVersion":2,"projectSessionId":"session-1","revision":0,"project":)" +
            project + "}");
    ASSERT_TRUE(installed.resolved()) << installed.error();
  }

  // Track C listens to the libjack client `client` through its hardware input (the input's
  // hub lives as long as the test).
  void listen_track_c_to(const std::string& client) {
    const std::string device =
        daw::audio_device::audio_device_id(AudioDeviceDirection::Input, client);
    (**audio_.input_port_table()->lock())["sine-in"] = routing::CompiledInputRoute{
        "sine-in", "Sine", protocol::StereoPortLayout{},
        routing::ResolvedInputPort{device, routing::StereoPairInputEndpoint{0, 1}}};
    inputs_.emplace(runtime::make_input_hub(
        std::make_shared<daw::audio_device::SystemAudioBackend>(), 48000));
    ASSERT_TRUE(device_commands::set_track_input_body(
        {"C", project::InputPortInput{"sine-in"}, "audio", std::nullopt}, audio_, meters_,
        input_instances_, *inputs_));
  }

  // The recorder on our first output; the level of the second after the input has settled.
  void record_outputs(JackRecorder& recorder, double& level) {
    const std::vector<std::string> outputs = engine_output_ports(recorder.client());
    ASSERT_FALSE(outputs.empty());
    ASSERT_EQ(jack_connect(recorder.client(), outputs[0].c_str(), recorder.port_name().c_str()),
              0);
    (void)recorder.next(48000 / 2);  // the input ring fills and its fade-in passes
    level = level_db(recorder.next(48000));
    ASSERT_GT(level, -40.0) << "the sine does not reach the outputs";
  }

  void apply(const std::string& changes) {
    const mirror::ProjectDeltaBatch batch = mirror::testing::batch_of(changes);
    const auto applied = harness_.call("project_mirror_apply_delta",
                                       R"({"batch":)" + daw::json::to_compact(batch) + "}");
    ASSERT_TRUE(applied.resolved()) << applied.error();
    EXPECT_NE(applied.json().find(R"("status":"applied")"), std::string::npos) << applied.json();
  }

  korvanel::testing::CommandHarness harness_{kRows};
  runtime::AudioEngineState audio_ = runtime::create_engine_registries();
  std::shared_ptr<runtime::Engine> engine_;
  std::optional<device_commands::RealMixerInputSourceFactory> inputs_;
  daw::mixer::MeterRegistry meters_;
  plugin_instances::PluginInstanceMap input_instances_;
};

TEST_F(MirrorOnJack, AMasterGainBatchChangesTheRecordedLevelBySixDecibels) {
  JackSignalPlayer sine("kvl-mirror-sine", {{0.25f, 440.0}, {0.25f, 440.0}});
  ASSERT_TRUE(sine.ok());
  ASSERT_TRUE(sine.activate());
  JackRecorder recorder("kvl-mirror-recorder", 48000 * 30);
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder.activate());

  start_engine_and_install();
  ASSERT_NO_FATAL_FAILURE(listen_track_c_to("kvl-mirror-sine"));
  double before = 0.0;
  ASSERT_NO_FATAL_FAILURE(record_outputs(recorder, before));

  mirror::ProjectMirror page = mirror::testing::fixture_mirror();
  const std::string master = daw::json::to_compact(page.project()->model.master_bus);
  std::string quieter = master;
  quieter.insert(quieter.size() - 1, R"(,"gainDb":-6.0)");
  apply(mirror::testing::list({mirror::testing::field_change(
      "masterBus", mirror::testing::given(master), mirror::testing::given(quieter))}));
  (void)recorder.next(48000 / 4);
  const double after = level_db(recorder.next(48000));
  EXPECT_NEAR(after - before, 20.0 * std::log10(std::pow(10.0, -6.0 / 20.0)), 0.1);
}

TEST_F(MirrorOnJack, ATracksSendIsHeardFromTheInstallAndFollowsThePagesEdits) {
  JackSignalPlayer sine("kvl-mirror-send-sine", {{0.25f, 440.0}, {0.25f, 440.0}});
  ASSERT_TRUE(sine.ok());
  ASSERT_TRUE(sine.activate());
  JackRecorder recorder("kvl-mirror-send-recorder", 48000 * 30);
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder.activate());

  // Track C listens to the sine client before the page installs its project.
  ASSERT_NO_FATAL_FAILURE(listen_track_c_to("kvl-mirror-send-sine"));

  // The project with C sending post-fader to the return bus at 0 dB; the page keeps its copy.
  std::string text = mirror::testing::fixture_text();
  const std::string vox(mirror::testing::kTrackC);
  const std::size_t at = text.find(vox);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, vox.size(),
               R"({"trackKind": "audio", "id": "C", "name": "Vox", "color": "#333333", )"
               R"("sends": [{"targetBusId": "ret-1", "gainDb": 0.0, "postFader": true}]})");
  mirror::ProjectMirror page =
      mirror::ProjectMirror::from_snapshot("session-1", 0, mirror::testing::read_project(text));
  ASSERT_NO_FATAL_FAILURE(start_engine_and_install(text));
  double installed_db = 0.0;
  ASSERT_NO_FATAL_FAILURE(record_outputs(recorder, installed_db));

  // Each edit as the page sends it: the track changed, its sends named.
  const auto edit_sends = [&](std::vector<project::SendAmount> sends) -> double {
    const std::string changes = mirror::testing::list({mirror::testing::track_edit(
        page, "C", R"(["sends"])", [&](auto& track) { track.sends = sends; })});
    const mirror::ProjectDeltaBatch batch = mirror::testing::commit(page, changes);
    const auto applied = harness_.call("project_mirror_apply_delta",
                                       R"({"batch":)" + daw::json::to_compact(batch) + "}");
    EXPECT_TRUE(applied.resolved()) << applied.error();
    EXPECT_NE(applied.json().find(R"("status":"applied")"), std::string::npos) << applied.json();
    (void)recorder.next(48000 / 4);
    return level_db(recorder.next(48000));
  };
  const double removed_db = edit_sends({});
  EXPECT_NEAR(installed_db - removed_db, 20.0 * std::log10(2.0), 0.1)
      << "the installed send, over the track alone";
  EXPECT_NEAR(edit_sends({project::SendAmount{"ret-1", -6.0f, true}}) - removed_db,
              20.0 * std::log10(1.0 + std::pow(10.0, -6.0 / 20.0)), 0.1)
      << "the send lowered to -6 dB";
  EXPECT_NEAR(edit_sends({project::SendAmount{"ret-1", 0.0f, true}}) - removed_db,
              20.0 * std::log10(2.0), 0.1)
      << "the send restored (an undo)";
}

TEST_F(MirrorOnJack, ANoteAddedToThePlayingClipReachesTheInstrumentAtItsFrame) {
  // Track B's instrument ("B-synth") is the note-recording instrument, at the node the plug-in
  // layer gives it.
  auto instrument = std::make_unique<korvanel::testing::NoteRecordingInstrument>(0.0f, 0, 4096);
  const auto notes = instrument->log();
  ASSERT_TRUE(audio_.send_audio_command(runtime::cmd::InsertInstrumentNode{
      daw::runtime_id_from_str("B-synth"),
      std::make_unique<daw::engine::PluginInstrumentNode>(std::move(instrument), 4096, "B-synth"),
      daw::mixer::make_shared_text("B"), daw::mixer::NodeParts::complete(), {}}));
  start_engine_and_install();
  auto playing = engine_->send_transport_with_reply(runtime::transport_command::Play{});
  ASSERT_TRUE(playing) << playing.error();
  const auto reply = playing->receive_for(5s);
  ASSERT_TRUE(reply.value.has_value() && *reply.value) << "the transport did not start";

  // The note two beats ahead of where the transport stands, inside clip k1 (beats 0 to 8). The
  // batch must reach the audio thread before the note's frame does (a note whose start has
  // passed sounds at the next period); under a sanitizer's slow-down it takes longer, so the
  // note sits further ahead there, up to the clip's last beat.
  const std::uint64_t now = audio_.transport_position_samples();
  const std::uint64_t lead = 2 * static_cast<std::uint64_t>(korvanel::testing::test_time_scale());
  const std::uint64_t beat =
      std::max(now / kFramesPerBeat + 2, std::min<std::uint64_t>(now / kFramesPerBeat + lead, 7));
  ASSERT_LE(beat, 7u) << "the transport ran too far before the batch";
  const std::string added = R"({"id": "k-n2", "startBeat": )" + std::to_string(beat) +
                            R"(, "pitch": 72, "velocity": 100, "lengthBeats": 0.5})";
  apply(mirror::testing::list({mirror::testing::notes_change(
      "arr", "B", "k1", "[" + mirror::testing::note_delta("k-n2", "", added, "1") + "]")}));
  const std::uint64_t applied_at = audio_.transport_position_samples();

  // Played past the note's end, then the audio thread stopped, so the log can be read.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (audio_.transport_position_samples() < (beat + 1) * kFramesPerBeat &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  engine_->take_and_stop();
  engine_.reset();
  {
    auto runtime = audio_.runtime_slot().lock();
    ASSERT_TRUE(runtime);
    (**runtime).reset();
  }

  std::optional<std::uint64_t> on;
  std::optional<std::uint64_t> off;
  bool clip_sounded = false;
  for (const auto& entry : notes->delivered) {
    const daw::midi::MidiMessage& message = entry.event.message;
    if (message.data1 == 60 && message.kind == daw::midi::MidiMessageKind::NoteOn) {
      clip_sounded = true;
    }
    if (message.data1 != 72) continue;
    if (message == daw::midi::MidiMessage::note_on(0, 72, 100) && !on) on = entry.position();
    if (message.kind == daw::midi::MidiMessageKind::NoteOff && !off) off = entry.position();
  }
  EXPECT_TRUE(clip_sounded) << "the clip's own note never played";
  ASSERT_TRUE(on) << "the added note never reached the instrument";
  EXPECT_EQ(*on, beat * kFramesPerBeat)
      << "the batch was applied with the transport at frame " << applied_at;
  ASSERT_TRUE(off) << "the added note was never released";
  EXPECT_EQ(*off, beat * kFramesPerBeat + kFramesPerBeat / 2);
}

}  // namespace
}  // namespace korvanel::interface::mirror_commands
