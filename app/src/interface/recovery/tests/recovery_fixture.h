#pragma once

// What the recovery tests share: the recovery commands on the command harness over the real
// Vst3Host, an audio engine on the in-memory device that records what it plays, autosave
// generations written into the harness's data folder, and the test plug-ins.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "command_harness.h"
#include "korvanel/interface/recovery/recovery_session_state.h"

namespace daw::audio_device {
class FakeAudioBackend;
}

namespace korvanel::interface::recovery::testing {

namespace fs = std::filesystem;

inline constexpr const char* kGainCid = "4B564C4741494E50524F434553534F52";
inline constexpr const char* kSynthCid = "4B564C53594E5448494E5354524D4E54";

std::string test_bundle(const std::string& name);

project::TrackPlugin slot(std::string id, std::string path, std::string class_id);
project::TrackPlugin gain_slot(std::string id);
project::TrackPlugin missing_slot(std::string id, std::string name = "Missing");

project::AudioTrack audio_track(std::string id, std::vector<project::TrackPlugin> effects);
project::InstrumentTrack instrument_track(std::string id);

// The default project without its tracks.
project::Project project_named(std::string id);

// The 8-byte little-endian double the gain plug-in keeps as its state, in Base64.
std::string gain_state_base64(double gain);

// The recovery sessions over an engine whose starts open copies of `backend`, and the real
// VST3 host.
std::shared_ptr<RecoverySessionState> recovery_sessions(
    const daw::audio_device::FakeAudioBackend& backend);

// A begin's reply as the page reads it.
daw::Result<protocol::RecoverySessionReply> read_recovery_reply(const std::string& json);

// A failed slot as its event carries it.
std::string broken_plugin_json(const protocol::BrokenPlugin& broken);

// Switches behaviours of the test plug-ins while alive.
class ScopedBehaviour {
 public:
  explicit ScopedBehaviour(const std::string& words);
  ~ScopedBehaviour();
  ScopedBehaviour(const ScopedBehaviour&) = delete;
  ScopedBehaviour& operator=(const ScopedBehaviour&) = delete;
};

class RecoveryFixture : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kPeriod = 512;
  static constexpr std::size_t kRecordFrames = 48000 * 90;

  RecoveryFixture();
  ~RecoveryFixture() override;

  void SetUp() override;

  fs::path data() { return harness_.app().root() / "data"; }
  fs::path autosave() { return data() / "autosave"; }

  void write_autosave(const project::Project& project);

  korvanel::testing::CallAnswer begin(const std::string& project_id);
  korvanel::testing::CallAnswer commit(const std::string& session_id);
  korvanel::testing::CallAnswer abort(const std::string& session_id, bool discard);

  static protocol::RecoverySessionReply reply_of(const korvanel::testing::CallAnswer& answer);

  // The names and payloads of the events so far.
  std::vector<std::string> event_log();
  std::vector<korvanel::testing::RecordedEvent> harness_events() {
    return harness_.app().events();
  }

  // Starts the engine and mixes a constant 0.25 into the master.
  void start_engine_with_a_tone();

  // The loudest sample of the output a little after now: gain ramps have settled by then.
  float output_level();
  // The running transport's play state: "stopped", "playing", "paused" or "silent".
  std::string play_state();

  korvanel::testing::CommandHarness harness_;
  std::unique_ptr<daw::audio_device::FakeAudioBackend> backend_;
  std::shared_ptr<runtime::AudioEngineState> audio_;
  std::shared_ptr<infra::plugin::PluginHostState> host_state_;
  std::shared_ptr<RecoverySessionState> sessions_;
};

}  // namespace korvanel::interface::recovery::testing
