#pragma once

// Probing one VST3 bundle out of process: the probe program beside the running executable
// (or the running executable itself when there is none) runs as a "scan-bundle" child, watched until it ends, the scan is cancelled or its time runs out, and
// what happened becomes the bundle's plug-ins or a ProbeError.
//
// The child leads a process group of its own; when the probe is over, however it ended, the
// whole group is killed and the child reaped, so nothing it started survives. Standard output
// and error are read on two threads, each keeping its newest 256 KiB.
//
// Each call runs on the calling thread until its child has ended. The child dies with that
// thread (its parent-death signal follows the thread that started it), so call from a thread
// that outlives the call, as the scan thread does.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "daw/audio_api/audio_engine_error.h"
#include "daw/core/expected.h"
#include "daw/plugin_api/plugin_info.h"
#include "korvanel/infra/plugin/probe_error.h"

namespace korvanel::infra::plugin {

inline constexpr std::chrono::milliseconds kDefaultProbeTimeLimit{60'000};

struct ProbeLaunchOptions {
  // The probe child's executable; empty: the probe program "korvanel_plugin_probe" beside
  // the running executable when it is there, otherwise the running executable.
  std::filesystem::path executable;
  // Wall-clock limit of one child; reaching it ends the child with ProbeError::Timeout.
  std::chrono::milliseconds time_limit = kDefaultProbeTimeLimit;
  // Told the pid of each child right after its start (its process group id, when it has one).
  std::function<void(int pid)> on_started;
};

using ProbeResult = daw::Expected<std::vector<daw::plugin::PluginInfo>, ProbeError>;

// One child. `cancel` may be null; it is only read.
ProbeResult run_bundle_probe(const std::filesystem::path& bundle, const std::atomic<bool>* cancel,
                             const ProbeLaunchOptions& options = {});

// run_bundle_probe, once more at once when the child exited abnormally (ProbeError::
// ProcessExit) and no cancel was asked for; at most two children.
ProbeResult probe_bundle_with_retry(const std::filesystem::path& bundle,
                                    const std::atomic<bool>* cancel,
                                    const ProbeLaunchOptions& options = {});

// The probe of a bundle a plug-in is being relocated to, without cancel; other failures as
// an I/O error carrying the ProbeError's text.
daw::Expected<std::vector<daw::plugin::PluginInfo>, daw::AudioEngineError> probe_relocate_candidate(
    const std::filesystem::path& bundle, const ProbeLaunchOptions& options = {});

}  // namespace korvanel::infra::plugin
