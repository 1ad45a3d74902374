#include "recovery_fixture.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "daw/audio_api/mixer_source.h"
#include "daw/audio_device/fake_audio_backend.h"
#include "daw/core/base64.h"
#include "daw/core/json/io.h"
#include "daw/plugin_vst3/vst3_host.h"
#include "fake_backend_factory.h"
#include "korvanel/persistence/autosave_store.h"
#include "korvanel/project/default_project.h"
#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/audio_runtime.h"

namespace korvanel::interface::recovery::testing {

std::string test_bundle(const std::string& name) {
  return (fs::path(KORVANEL_TEST_VST3_DIR) / (name + ".vst3")).string();
}

project::TrackPlugin slot(std::string id, std::string path, std::string class_id) {
  project::TrackPlugin plugin;
  plugin.id = std::move(id);
  plugin.identifier = daw::plugin::Vst3PluginIdentifier{std::move(path), std::move(class_id)};
  return plugin;
}

project::TrackPlugin gain_slot(std::string id) {
  return slot(std::move(id), test_bundle("KvlGainEffect"), kGainCid);
}

project::TrackPlugin missing_slot(std::string id, std::string name) {
  return slot(std::move(id), "/no/such/folder/" + name + ".vst3", kGainCid);
}

project::AudioTrack audio_track(std::string id, std::vector<project::TrackPlugin> effects) {
  project::AudioTrack track;
  track.id = std::move(id);
  track.name = track.id;
  track.color = "#808080";
  track.effects = std::move(effects);
  return track;
}

project::InstrumentTrack instrument_track(std::string id) {
  project::InstrumentTrack track;
  track.id = std::move(id);
  track.name = track.id;
  track.color = "#808080";
  return track;
}

project::Project project_named(std::string id) {
  project::Project project = project::new_default_project();
  project.extras.id = std::move(id);
  project.model.tracks.clear();
  project.model.timeline_order.clear();
  for (project::Arrangement& arrangement : project.model.arrangements) {
    arrangement.clips_by_track.clear();
  }
  return project;
}

std::string gain_state_base64(double gain) {
  std::vector<std::uint8_t> bytes(sizeof gain);
  std::memcpy(bytes.data(), &gain, sizeof gain);
  return daw::base64_encode(bytes);
}

std::shared_ptr<RecoverySessionState> recovery_sessions(
    const daw::audio_device::FakeAudioBackend& backend) {
  return std::make_shared<RecoverySessionState>(
      std::make_shared<runtime::AudioEngineState>(korvanel::testing::fake_backend_factory(backend)),
      std::make_shared<infra::plugin::PluginHostState>(std::make_shared<daw::vst3::Vst3Host>()));
}

daw::Result<protocol::RecoverySessionReply> read_recovery_reply(const std::string& json) {
  return daw::json::read_text<protocol::RecoverySessionReply>(json);
}

std::string broken_plugin_json(const protocol::BrokenPlugin& broken) {
  return daw::json::to_compact(broken);
}

ScopedBehaviour::ScopedBehaviour(const std::string& words) {
  if (!words.empty()) setenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR", words.c_str(), 1);
}

ScopedBehaviour::~ScopedBehaviour() { unsetenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR"); }

namespace {

// Plays `level` on every output frame while it is mixed, stopped or not.
class ConstantSource final : public daw::MixerSource {
 public:
  explicit ConstantSource(float level) : level_(level) {}
  void render_at(std::uint64_t, std::uint32_t, std::span<float> out) override {
    for (float& sample : out) sample += level_;
  }
  std::string_view name() const override { return "constant"; }

 private:
  float level_;
};

}  // namespace

RecoveryFixture::RecoveryFixture() = default;
RecoveryFixture::~RecoveryFixture() = default;

void RecoveryFixture::SetUp() {
  daw::audio_device::FakeDeviceOptions options;
  options.devices = {daw::audio_device::FakeDevice{
      "Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {48000}, true}};
  options.periods = {kPeriod};
  options.pace = std::chrono::milliseconds(2);
  options.record_samples = 2 * kRecordFrames;
  backend_ = std::make_unique<daw::audio_device::FakeAudioBackend>(options);
  audio_ = std::make_shared<runtime::AudioEngineState>(
      korvanel::testing::fake_backend_factory(*backend_));
  host_state_ = std::make_shared<infra::plugin::PluginHostState>(
      std::make_shared<daw::vst3::Vst3Host>());
  sessions_ = std::make_shared<RecoverySessionState>(audio_, host_state_);
  harness_.manage<project_files::RecoverySessions>(sessions_);
}

void RecoveryFixture::write_autosave(const project::Project& project) {
  auto written =
      persistence::write_autosave_generation_file(autosave(), project.extras.id, project, 5);
  ASSERT_TRUE(written) << written.error();
}

korvanel::testing::CallAnswer RecoveryFixture::begin(const std::string& project_id) {
  return harness_.call("begin_recovery_session", R"({"projectId":")" + project_id + R"("})");
}

korvanel::testing::CallAnswer RecoveryFixture::commit(const std::string& session_id) {
  return harness_.call("commit_recovery", R"({"sessionId":")" + session_id + R"("})");
}

korvanel::testing::CallAnswer RecoveryFixture::abort(const std::string& session_id,
                                                     bool discard) {
  return harness_.call("abort_recovery", R"({"sessionId":")" + session_id +
                                             R"(","discardAutosaveToo":)" +
                                             (discard ? "true" : "false") + "}");
}

protocol::RecoverySessionReply RecoveryFixture::reply_of(
    const korvanel::testing::CallAnswer& answer) {
  EXPECT_TRUE(answer.resolved()) << answer.error();
  auto reply = read_recovery_reply(answer.json());
  EXPECT_TRUE(reply) << reply.error();
  return reply ? std::move(reply).value() : protocol::RecoverySessionReply{};
}

std::vector<std::string> RecoveryFixture::event_log() {
  std::vector<std::string> lines;
  for (const auto& event : harness_events()) lines.push_back(event.name + " " + event.payload);
  return lines;
}

void RecoveryFixture::start_engine_with_a_tone() {
  ASSERT_TRUE(audio_->start());
  ASSERT_TRUE(audio_->send_audio_command(runtime::cmd::InsertSource{
      77, std::make_unique<ConstantSource>(0.25f), daw::mixer::NodeParts::complete()}));
}

float RecoveryFixture::output_level() {
  const auto stream = backend_->last_stream();
  const std::size_t from = stream->callbacks() + 24;
  EXPECT_TRUE(stream->wait_for_callbacks(from + 2));
  const std::vector<float> recorded = stream->recorded();
  EXPECT_GE(recorded.size(), (from + 2) * kPeriod * 2) << "the record ran out";
  float peak = 0.0f;
  for (std::size_t i = from * kPeriod * 2; i < std::min(recorded.size(), (from + 2) * kPeriod * 2);
       ++i) {
    peak = std::max(peak, std::abs(recorded[i]));
  }
  return peak;
}

std::string RecoveryFixture::play_state() {
  auto slot_lock = audio_->runtime_slot().lock();
  switch ((**slot_lock)->transport().state()) {
    case runtime::PlayState::kStopped:
      return "stopped";
    case runtime::PlayState::kPlaying:
      return "playing";
    case runtime::PlayState::kPaused:
      return "paused";
    case runtime::PlayState::kSilent:
      return "silent";
  }
  return "unknown";
}

}  // namespace korvanel::interface::recovery::testing
