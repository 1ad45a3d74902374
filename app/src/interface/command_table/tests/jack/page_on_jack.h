#pragma once

// The page's side of the native half on the private JACK server of the test run (dummy
// driver, 48 kHz, 256-frame periods): every object the application manages for the commands
// the page sends, in a command harness over the whole command table, an engine thread, and a
// libjack recorder taking our two outputs. The page keeps its own copy of the project it
// installed and sends each edit as the next batch made against it; the project the mirror
// holds is the one the offline mixdown renders for comparison.
//
//   PageOnJack page(scratch.path());
//   page.install(project);
//   page.play();
//   auto live = page.live_levels(tones);
//   auto offline = page.mixdown_levels(tones);

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_harness.h"
#include "creation_rig.h"
#include "jack_audio_clients.h"
#include "korvanel/mirror/project_mirror.h"
#include "korvanel/project/project.h"
#include "korvanel/protocol/audio_clip_records.h"
#include "oracle_project.h"

namespace korvanel::runtime {
class Engine;
}

namespace korvanel::testing {

struct ToneLevels {
  double left_db = 0.0;
  double right_db = 0.0;
};

class PageOnJack {
 public:
  // The engine configured at 256 frames and the engine thread started; `scratch` takes the
  // mixdown files.
  explicit PageOnJack(std::filesystem::path scratch);
  ~PageOnJack();
  PageOnJack(const PageOnJack&) = delete;
  PageOnJack& operator=(const PageOnJack&) = delete;

  // A command answered while the main loop turns (the plug-in runtime changes and a restart
  // wait for it), then the answer must be a resolution.
  CallAnswer call(std::string_view name, const std::string& arguments);
  void expect_resolved(std::string_view name, const std::string& arguments);

  // audio_set_engine_config with the master on the device's default output; our outputs
  // recorded again afterwards (a restart opens a new client, and a recorder the server took
  // with it opens anew).
  void configure(std::uint32_t buffer_size);
  // The same, which must be rejected (its restart did not start).
  void configure_rejected(std::uint32_t buffer_size);
  // The server went away: waits until the engine's stream has seen it end, and lets the
  // recorder go with it.
  void device_gone();

  void reset_for(const project::Project& project);
  // The snapshot installed, and kept as the page's copy.
  void install(const project::Project& project);
  void create_synth();
  void remove_synth();
  // The clips of the mirror's project on `track_id` (every audio track when empty), each
  // registered with its track's strip, awaited until the engine holds them.
  void register_clips(std::string_view track_id = {});
  // The registrations as the page builds them from the mirror's project now, and the same
  // sent later (a job built before an edit, landing after it).
  std::vector<protocol::RegisterAudioClipInput> registrations(std::string_view track_id = {});
  void register_clips(const std::vector<protocol::RegisterAudioClipInput>& inputs);
  // transport_play, awaited until the transport moves.
  void play();
  void wait_for_beat(double beat);

  // `changes` (a batch's list) made against the page's copy and applied.
  void commit(const std::string& changes);
  const mirror::ProjectMirror& page() const { return *page_; }
  project::Project mirror_project();

  // What our outputs play once the last change has settled, each tone left and right.
  std::vector<ToneLevels> live_levels(const std::vector<OracleTone>& tones);
  // The same read from the offline mixdown of the mirror's project.
  std::vector<ToneLevels> mixdown_levels(const std::vector<OracleTone>& tones);

 private:
  std::filesystem::path scratch_;
  CreationRig rig_;
  std::unique_ptr<JackRecorder> recorder_;
  std::shared_ptr<runtime::Engine> engine_;
  std::shared_ptr<mirror::ProjectMirrorState> mirror_;
  std::optional<mirror::ProjectMirror> page_;
  int mixdowns_ = 0;
};

}  // namespace korvanel::testing
