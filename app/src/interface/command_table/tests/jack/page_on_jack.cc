/*
 * Drives the native command table as the page does, against the test run's JACK server. The
 * constructor registers the mirror state, the mixdown state, the engine and a plug-in retire queue
 * with the harness, then configures the engine at 256 frames and starts the engine thread.
 * Configuring also opens the recorder and connects the engine's first two outputs to it. Every
 * command goes through call, which turns the GLib main loop until the answer arrives, and the
 * waiting helpers poll engine state the same way. live_levels reads the recorder, mixdown_levels
 * exports the mirror's project to a float WAV and reads it back, and both reduce each tone to a
 * left and a right level.
 */
#include "page_on_jack.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "daw/audio_device/system_audio_backend.h"
#include "daw/audio_graph/wav_header.h"
#include "daw/core/json/io.h"
#include "derivation_support.h"
#include "korvanel/interface/dispatch/clip_operation_lock.h"
#include "korvanel/interface/mixdown_commands/mixdown_state.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/engine/engine.h"
#include "korvanel/runtime/input_hub.h"
#include "korvanel/runtime/plugin_retire_queue.h"
#include "page_requests.h"
#include "recording_midi_output_backend.h"
#include "test_time_scale.h"
#include "tone_levels.h"

namespace korvanel::testing {
namespace {

using namespace std::chrono_literals;

// 120 bpm is 2 beats a second, so 48000 / 2 = 24000 frames make one beat.
constexpr std::uint64_t kFramesPerBeat = 24000;  // 120 bpm at 48 kHz
// A change has settled after a second: the next note of the synth, the engine's turn ahead
// and a clip job all came within it. Then 1.2 s measured, twelve pieces.
constexpr std::size_t kSettleFrames = 48000;
// 57600 frames at 48 kHz is 1.2 s.
constexpr std::size_t kMeasuredFrames = 57600;
// The mixdown renders beats 0 to 8 and is read from beat 2, past the send lane's step.
constexpr double kMixdownEndBeat = 8.0;
// 2 beats × 24000 = 48000 frames, which is the first second of the mixdown file.
constexpr std::size_t kMixdownSkippedFrames = 2 * kFramesPerBeat;

// Dispatches every pending event on the default context without blocking, and stops at the first
// iteration that dispatched nothing.
void main_loop_turn() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

template <typename Predicate>
bool within_patience(Predicate predicate) {
  // The deadline is 30 s passed through scaled.
  const auto deadline = std::chrono::steady_clock::now() + scaled(30s);
  // The predicate is checked before the deadline, so one that already holds returns true without
  // turning the loop.
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    main_loop_turn();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Returns one entry per tone, in the tones' order, so entry i always belongs to tones[i].
std::vector<ToneLevels> levels_of(const std::vector<float>& left, const std::vector<float>& right,
                                  const std::vector<OracleTone>& tones) {
  std::vector<ToneLevels> levels;
  for (const OracleTone& tone : tones) {
    levels.push_back({tone_level_db(left, tone.hz), tone_level_db(right, tone.hz)});
  }
  return levels;
}

// For example, 1024 gives "bufferSize":1024. The single stereo port "main" is the master, and it
// goes to the device's default output.
std::string engine_config(std::uint32_t buffer_size) {
  return R"({"config":{"sampleRate":48000,"bufferSize":)" + std::to_string(buffer_size) +
         R"(,"outputPortDescriptors":[{"id":"main","label":"Main","layout":{"kind":"stereo"}}],)"
         R"("logicalOutputRouting":{"masterOutputPortId":"main","routes":[]},)"
         R"("deviceRouting":{"outputs":{"main":{"kind":"deviceDefault"}}}}})";
}

}  // namespace

// Order matters here: the states and the engine are managed first, the retire queue is shared by
// the engine and the audio runtime, and configure runs before the engine thread starts.
PageOnJack::PageOnJack(std::filesystem::path scratch)
    : scratch_(std::move(scratch)),
      rig_(std::make_shared<runtime::AudioEngineState>(runtime::create_engine_registries()),
           std::make_shared<daw::audio_device::SystemAudioBackend>()) {
  // Kept so mirror_project can lock the mirror the commands edit.
  mirror_ = rig_.harness.manage(std::make_shared<mirror::ProjectMirrorState>());
  rig_.harness.manage(std::make_shared<interface::mixdown_commands::MixdownState>());
  // Wired as the application's set-up wires them.
  engine_ = rig_.harness.manage(std::make_shared<runtime::Engine>());
  auto retire = rig_.harness.manage(runtime::PluginRetireQueue::create(rig_.main_thread));
  engine_->set_plugin_retire_queue(retire);
  rig_.audio->set_plugin_retire_queue(retire);
  engine_->set_input_factory(rig_.inputs);
  // An ASSERT failure inside configure only returns from configure, and the constructor goes on.
  // The test checks HasFailure after construction.
  configure(256);
  // Engine events are dropped, and MIDI output goes to a recording backend made per request.
  engine_->start(
      {[](runtime::BackendEvent) {}, std::nullopt, *rig_.audio,
       [] { return std::make_unique<daw::midi::testing::RecordingMidiOutputBackend>(); }});
}

// The engine is stopped before the rig stops its own engine, then one loop turn runs whatever the
// stop posted.
PageOnJack::~PageOnJack() {
  engine_->take_and_stop();
  rig_.stop_engine();
  main_loop_turn();
}

// The result of the patience wait is ignored, so wait() is reached whether or not the answer came
// in time.
CallAnswer PageOnJack::call(std::string_view name, const std::string& arguments) {
  auto pending = rig_.harness.start(name, arguments);
  (void)within_patience([&] { return pending.answered(); });
  CallAnswer answer = pending.wait();
  // Runs what the command posted to the main loop before the caller's next step.
  main_loop_turn();
  return answer;
}

void PageOnJack::expect_resolved(std::string_view name, const std::string& arguments) {
  const CallAnswer answer = call(name, arguments);
  EXPECT_TRUE(answer.resolved()) << name << ": " << answer.error();
}

// The recorder is made only when none exists, that is on the first call and after device_gone. It
// holds 48000 × 90 frames, 90 s, on 2 ports.
void PageOnJack::configure(std::uint32_t buffer_size) {
  if (!recorder_) {
    recorder_ = std::make_unique<JackRecorder>("kvl-strip-table-recorder", 48000 * 90, 2);
    ASSERT_TRUE(recorder_->ok() && recorder_->activate()) << "the recorder client did not open";
  }
  // The ports are listed only after the config is answered, because a restart opens a new client
  // with new ports.
  expect_resolved("audio_set_engine_config", engine_config(buffer_size));
  const std::vector<std::string> outputs = engine_output_ports(recorder_->client());
  ASSERT_GE(outputs.size(), 2u) << "our client has no stereo output";
  // Connects engine outputs 0 and 1 to recorder ports 0 and 1. EEXIST counts as success, so an
  // existing connection passes.
  for (std::size_t port = 0; port < 2; ++port) {
    const int connected = jack_connect(recorder_->client(), outputs[port].c_str(),
                                       recorder_->port_name(port).c_str());
    ASSERT_TRUE(connected == 0 || connected == EEXIST) << outputs[port] << ": " << connected;
  }
}

// Nothing is reconnected, since the restart must not have happened.
void PageOnJack::configure_rejected(std::uint32_t buffer_size) {
  const CallAnswer answer = call("audio_set_engine_config", engine_config(buffer_size));
  EXPECT_FALSE(answer.resolved()) << "the restart started: " << answer.json();
}

void PageOnJack::device_gone() {
  // The stream counts as gone when the slot holds no runtime or a runtime whose stream is not
  // alive. A slot that does not lock keeps the wait going.
  const bool seen = within_patience([&] {
    auto slot = rig_.audio->runtime_slot().lock();
    return slot && (!**slot || !(**slot)->stream_alive());
  });
  EXPECT_TRUE(seen) << "the engine's stream still runs";
  // Dropped so that the next configure opens a fresh recorder on the restarted server.
  recorder_.reset();
}

void PageOnJack::reset_for(const project::Project& project) {
  expect_resolved("plugin_runtime_reset_for_project_load",
                  R"({"args":)" + daw::json::to_compact(runtime_reset_args(project.model)) + "}");
}

// The mirror and the page's copy both start at revision 0 from the same project, so later commit
// batches are built against what the mirror holds.
void PageOnJack::install(const project::Project& project) {
  expect_resolved("project_mirror_install_snapshot",
                  R"({"protocolVersion":2,"projectSessionId":")" +
                      std::string(mirror::testing::kSession) + R"(","revision":0,"project":)" +
                      daw::json::to_compact(project) + "}");
  page_ = mirror::ProjectMirror::from_snapshot(std::string(mirror::testing::kSession), 0, project);
}

void PageOnJack::create_synth() {
  const CallAnswer created = rig_.create_synth("K", std::string(kOracleSynthId));
  EXPECT_TRUE(created.resolved()) << "plugin_instance_create: " << created.error();
  main_loop_turn();
}

void PageOnJack::remove_synth() {
  expect_resolved("plugin_instance_remove",
                  R"({"instanceId":")" + std::string(kOracleSynthId) + R"("})");
}

// An ASSERT failure here returns before anything is registered.
void PageOnJack::register_clips(std::string_view track_id) {
  const auto inputs = registrations(track_id);
  ASSERT_FALSE(inputs.empty()) << "no clip to register on " << track_id;
  register_clips(inputs);
}

std::vector<protocol::RegisterAudioClipInput> PageOnJack::registrations(
    std::string_view track_id) {
  return clip_registrations(mirror_project().model, track_id);
}

// Each clip is sent as its own command, then the code waits until the clip lock counts no clips
// and the source registry has every clip id.
void PageOnJack::register_clips(const std::vector<protocol::RegisterAudioClipInput>& inputs) {
  for (const protocol::RegisterAudioClipInput& input : inputs) {
    expect_resolved("register_audio_clip",
                    R"({"input":)" + daw::json::to_compact(input) + "}");
  }
  auto& turns = interface::dispatch::process_clip_operation_lock();
  const bool held = within_patience([&] {
    if (turns.clips() != 0) return false;
    for (const protocol::RegisterAudioClipInput& input : inputs) {
      if (!rig_.audio->source_registry().get(input.clip_id)) return false;
    }
    return true;
  });
  EXPECT_TRUE(held) << "the engine does not hold the clips";
  // All events of the harness's app are scanned, so a register error from any earlier call also
  // fails here.
  for (const auto& event : rig_.harness.app().events()) {
    EXPECT_NE(event.name, "audio:clip-register-error") << event.payload;
  }
}

void PageOnJack::play() {
  // The transport must pass its start by 2 × 256 = 512 frames, two 256-frame periods, whatever the
  // buffer size now is.
  const std::uint64_t from = rig_.audio->transport_position_samples();
  expect_resolved("transport_play", "{}");
  EXPECT_TRUE(within_patience(
      [&] { return rig_.audio->transport_position_samples() > from + 2 * 256; }))
      << "the transport does not move";
}

void PageOnJack::wait_for_beat(double beat) {
  // For example, beat 1.25 is 1.25 × 24000 = 30000 frames.
  const auto frame = static_cast<std::uint64_t>(beat * kFramesPerBeat);
  EXPECT_TRUE(
      within_patience([&] { return rig_.audio->transport_position_samples() >= frame; }))
      << "the transport never reached beat " << beat;
}

void PageOnJack::commit(const std::string& changes) {
  ASSERT_TRUE(page_) << "no project installed";
  // The batch is made against the page's copy, and the mirror's answer must report
  // "status":"applied".
  const mirror::ProjectDeltaBatch batch = mirror::testing::commit(*page_, changes);
  const CallAnswer applied =
      call("project_mirror_apply_delta", R"({"batch":)" + daw::json::to_compact(batch) + "}");
  EXPECT_TRUE(applied.resolved()) << applied.error();
  EXPECT_NE(applied.json().find(R"("status":"applied")"), std::string::npos) << applied.json();
}

// If the mirror is not initialized, this records a failure and returns a default project.
// Otherwise it returns a copy of the mirror's project.
project::Project PageOnJack::mirror_project() {
  auto guard = mirror::lock_initialized_mirror(*mirror_);
  if (!guard) {
    ADD_FAILURE() << guard.error();
    return {};
  }
  return (***guard).project().get();
}

// Without a recorder, one default entry of 0 dB per tone is returned, so the comparison loop can
// still index it.
std::vector<ToneLevels> PageOnJack::live_levels(const std::vector<OracleTone>& tones) {
  if (!recorder_) {
    ADD_FAILURE() << "no recorder since the server went away";
    return std::vector<ToneLevels>(tones.size());
  }
  (void)recorder_->next(kSettleFrames);
  const std::vector<std::vector<float>> ports = recorder_->next_on_every_port(kMeasuredFrames);
  if (ports.size() != 2) {
    ADD_FAILURE() << "the server stopped running the recorder";
    return std::vector<ToneLevels>(tones.size());
  }
  // The transport must still be before kOracleClipBeats × 24000 frames, or the clips would have
  // stopped during the measurement.
  const std::uint64_t position = rig_.audio->transport_position_samples();
  EXPECT_LT(position, static_cast<std::uint64_t>(kOracleClipBeats * kFramesPerBeat))
      << "the clips ended before the levels were measured";
  return levels_of(ports[0], ports[1], tones);
}

std::vector<ToneLevels> PageOnJack::mixdown_levels(const std::vector<OracleTone>& tones) {
  // mixdowns_ numbers the files, so successive calls write mixdown-0.wav, mixdown-1.wav and so on.
  const std::filesystem::path file = scratch_ / ("mixdown-" + std::to_string(mixdowns_++) + ".wav");
  const std::string options = R"({"tailSeconds":-1,"range":{"startBeat":0,"endBeat":)" +
                              std::to_string(kMixdownEndBeat) + "}}";
  expect_resolved("export_audio_mixdown",
                  R"({"path":")" + file.string() + R"(","project":)" +
                      daw::json::to_compact(mirror_project()) + R"(,"options":)" + options + "}");
  // Anything other than stereo 32-bit float fails and yields default levels.
  const auto header = daw::audio_graph::read_wav_header(file);
  if (!header || header->channels != 2 ||
      header->format != daw::audio_graph::WavSampleFormat::ieee_float ||
      header->bits_per_sample != 32) {
    ADD_FAILURE() << "the mixdown is no stereo float file: " << file;
    return std::vector<ToneLevels>(tones.size());
  }
  // The vector starts zeroed, so a read that comes up short leaves zeros in the rest.
  std::vector<float> interleaved(header->frame_count * 2);
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(header->data_offset));
  in.read(reinterpret_cast<char*>(interleaved.data()),
          static_cast<std::streamsize>(interleaved.size() * sizeof(float)));
  std::vector<float> left;
  std::vector<float> right;
  // Deinterleaves from frame 48000 onward. A file of exactly the 8 beats, 192000 frames, leaves
  // 144000 frames per channel, and a file of 48000 frames or fewer leaves none.
  for (std::size_t frame = kMixdownSkippedFrames; frame < header->frame_count; ++frame) {
    left.push_back(interleaved[2 * frame]);
    right.push_back(interleaved[2 * frame + 1]);
  }
  return levels_of(left, right, tones);
}

}  // namespace korvanel::testing
