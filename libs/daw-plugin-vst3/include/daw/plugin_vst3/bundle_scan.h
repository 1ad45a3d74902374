#pragma once

// Turning a VST3 bundle into plug-in descriptions, and finding bundles under a folder.
//
// scan_vst3_bundle lists the bundle's audio-module classes in factory order. A bundle whose
// module information lists more than 32 of them is described from that file alone, without
// loading its module (unless DAW_VST3_DISABLE_MODULEINFO is set, to any value). Otherwise
// the module is loaded through the process's module cache and, when it has at most 32
// audio-module classes, each is created, initialised and asked for its bus counts. Runs on
// the calling thread with the module's operation lock held.

#include <filesystem>
#include <optional>
#include <vector>

#include "daw/audio_api/audio_engine_error.h"
#include "daw/core/expected.h"
#include "daw/plugin_api/plugin_info.h"
#include "daw/plugin_vst3/vst3_abi.h"

namespace daw::vst3 {

// Bundles with more audio-module classes are listed unprobed.
inline constexpr std::size_t kMaxProbedClasses = 32;
inline constexpr const char* kDisableModuleInfoVariable = "DAW_VST3_DISABLE_MODULEINFO";

Expected<std::vector<plugin::PluginInfo>, AudioEngineError> scan_vst3_bundle(
    const std::filesystem::path& bundle);

// The class with this id, any category, unprobed; none when the factory does not list it.
std::optional<plugin::PluginInfo> describe_vst3_class(IPluginFactory* factory, const Uid& class_id,
                                                      const std::filesystem::path& bundle);

// Appends every "*.vst3" entry under `folder` (exact letter case), without looking inside
// one, walking other folders depth first in listing order except "*.app", "*.framework" and
// "*.bundle". Folder links are followed; a link back into a folder being walked is not (the
// walk of bundle_walk.h with these rules).
void find_vst3_bundles(const std::filesystem::path& folder,
                       std::vector<std::filesystem::path>& bundles);

}  // namespace daw::vst3
