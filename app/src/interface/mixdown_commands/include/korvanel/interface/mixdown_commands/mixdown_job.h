#pragma once

// What every offline render job starts from: the gate taken, the cancel request cleared, the
// audio folders, the render options, the engine's output rate (48000 without an engine) and a
// copy of the shared plug-in host handle. The locks of the engine state and the plug-in host
// are held only to read those two values.

#include <cstdint>
#include <optional>
#include <utility>

#include "daw/core/expected.h"
#include "korvanel/infra/plugin/plugin_host_state.h"
#include "korvanel/protocol/mixdown_records.h"
#include "korvanel/interface/dispatch/app_handle.h"
#include "korvanel/interface/mixdown_commands/mixdown_state.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/mixdown/mixdown_render_types.h"

namespace korvanel::interface::mixdown_commands {

struct MixdownJob {
  runtime::mixdown::MixdownRenderOptions options;
  runtime::mixdown::MixdownAudioFolders folders;
  SharedFlag running;
  SharedFlag cancel;
  infra::plugin::SharedPluginHost host;
  std::uint32_t sample_rate = 48000;
};

// Opens the gate again when the job's result is in, or when the task ends without one.
class MixdownGateRelease {
 public:
  explicit MixdownGateRelease(SharedFlag running) : running_(std::move(running)) {}
  MixdownGateRelease(const MixdownGateRelease&) = delete;
  MixdownGateRelease& operator=(const MixdownGateRelease&) = delete;
  ~MixdownGateRelease() { release(); }
  void release() {
    if (running_) running_->store(false);
    running_.reset();
  }

 private:
  SharedFlag running_;
};

// "mixdown export is already running" while another job holds the gate; "plugin host lock
// poisoned" (the gate released again).
daw::Result<MixdownJob> start_offline_render_job(
    const dispatch::AppHandle& app, MixdownState& state, runtime::AudioEngineState& engine,
    infra::plugin::PluginHostState& plugin_host,
    const std::optional<protocol::MixdownExportOptions>& options);

// The render options of the export options: the range as given, the tail (1 s when absent)
// and the warm-up of 1.5 s.
runtime::mixdown::MixdownRenderOptions mixdown_render_options(
    const std::optional<protocol::MixdownExportOptions>& options);

// Clip audio at the render rate from the process's decoded-audio cache, converted with the
// high-quality converter.
runtime::mixdown::OfflineClipLoader cached_clip_loader();

}  // namespace korvanel::interface::mixdown_commands
