#pragma once

// From the page's plug-in id text to the class a creation loads: the split of the text, the
// repair of a bundle that moved since the last scan (the same class id cached under another
// path), and the capabilities a new instance reported written back into the cached list and
// the cache file. None of them fails a creation.

#include <filesystem>
#include <string_view>

#include "daw/core/expected.h"
#include "daw/plugin_api/plugin_identifier.h"
#include "daw/plugin_api/plugin_info.h"
#include "korvanel/infra/plugin/plugin_cache_state.h"

namespace korvanel::infra::plugin {

inline constexpr std::string_view kPluginLoadPrefix = "[plugin-load] ";
inline constexpr std::string_view kPluginCachePrefix = "[plugin_cache] ";

// Bundle path and class id split at the last "|"; without one, the whole text is the path and
// the class id is empty.
daw::plugin::PluginIdentifier plugin_identifier_from_plugin_id(std::string_view text);

// Class ids equal by length and byte, ASCII letters folded to lower case only.
bool class_ids_equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The identifier unchanged unless it names a class id whose bundle path does not exist: then
// the first cached class with that id (ASCII case folded) whose bundle exists, logged as
// "[plugin-load] resolved missing bundle path via classId: <old> -> <new>", with the cached
// class id. A poisoned list resolves nothing.
daw::plugin::PluginIdentifier resolve_missing_bundle_by_class_id(
    PluginCacheState& state, const daw::plugin::PluginIdentifier& identifier);

// Probed capabilities only: replaces those of the first cached class with exactly this path
// and class id, then updates the cache file at `cache_path` and saves it only when it changed
// ("[plugin_cache] capability write-back failed: <text>" when the save fails). A cache path
// that could not be resolved skips the file.
void write_back_plugin_capabilities(PluginCacheState& state,
                                    const daw::Result<std::filesystem::path>& cache_path,
                                    const daw::plugin::PluginIdentifier& identifier,
                                    const daw::plugin::PluginCapabilities& capabilities);

}  // namespace korvanel::infra::plugin
