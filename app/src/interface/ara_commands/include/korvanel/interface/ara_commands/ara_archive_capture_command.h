#pragma once

// The page's request for fresh ARA document archives before a save:
//   plugin_ara_capture_archives {bindings, purpose}  async -> [AraArchiveCaptureResult, ...]
// The capture runs on a blocking worker behind the capture gate (an autosave that finds the
// gate held is answered "captureBusy" at once; a manual save waits) with the bridge registry
// as its archive source. A worker that fails rejects the command with
// "ARA archive capture worker failed: " and the worker's text.

#include <memory>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/ara/bridge_registry.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/project/ara_archive_capture.h"
#include "korvanel/protocol/ara_bridge_records.h"

namespace korvanel::interface::ara_commands {

inline constexpr std::string_view kAraCaptureWorkerFailure =
    "ARA archive capture worker failed: ";

dispatch::Task<daw::Result<std::vector<project::AraArchiveCaptureResult>>>
plugin_ara_capture_archives_body(std::vector<protocol::AraArchiveCaptureBinding> bindings,
                                 project::AraArchiveCapturePurpose purpose,
                                 std::shared_ptr<ara::AraBridgeRuntimeRegistry> registry,
                                 std::shared_ptr<project::AraArchiveCaptureGate> gate,
                                 dispatch::AppHandle& app);

inline constexpr auto kPluginAraCaptureArchives = dispatch::async_command(
    "plugin_ara_capture_archives", &plugin_ara_capture_archives_body,
    dispatch::arg<std::vector<protocol::AraArchiveCaptureBinding>>("bindings"),
    dispatch::arg<project::AraArchiveCapturePurpose>("purpose"),
    dispatch::shared_state<ara::AraBridgeRuntimeRegistry>("araRegistry"),
    dispatch::shared_state<project::AraArchiveCaptureGate>("captureGate"), dispatch::app());

}  // namespace korvanel::interface::ara_commands
