#pragma once

// The autosave folder: per project id, generations "{id}.g{ms}-{counter}.korvanel.autosave"
// (each a complete project file, written like a project save), the clean-shutdown marker
// "{id}.clean" (its modification time is all that counts) and, while a generation is being
// written, "{generation}.tmp". A project whose newest usable generation is later than its
// marker was left behind by a crash: it is listed, and can be loaded or discarded.
//
// Generations are ordered by (ms, counter) as numbers, newest first; the single-file name
// "{id}.korvanel.autosave" (never written here) counts as a generation older than all others.
// A name belongs to an id only through an exact parse: "a.gx.g1-0.korvanel.autosave" is a
// generation of "a.gx", never of "a".
//
// Nothing takes a lock; two writes of one project get distinct names and each prunes by the
// listing it sees.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/protocol/project_file_records.h"
#include "korvanel/protocol/project_load_records.h"
#include "korvanel/project/project.h"

namespace korvanel::persistence {

inline constexpr std::string_view kAutosaveExtension = "korvanel.autosave";
inline constexpr std::size_t kDefaultAutosaveRetention = 5;
inline constexpr std::size_t kMaxAutosaveRetention = 20;
inline constexpr std::size_t kMaxAutosaveIdBytes = 200;

// The number of generations a write keeps, process-wide; stored and read clamped to 1..20.
void set_autosave_retention(std::uint64_t retention);
std::size_t autosave_retention();

// Ids become file names: empty, ".", "..", a slash or backslash, a control character or more
// than 200 bytes refuse with "autosave project id is not a usable file name: {quoted id}".
daw::Status check_autosave_project_id(std::string_view id);

// A file name of the folder read as a generation.
struct AutosaveName {
  std::string project_id;
  bool single_file = false;  // "{id}.korvanel.autosave"
  std::uint64_t millis = 0;
  std::uint64_t counter = 0;
};
std::optional<AutosaveName> parse_autosave_name(std::string_view file_name);

// Writes one generation (the folder is created when missing, the marker deleted first) and
// prunes the project's generations to the newest `retention` (never the one just written),
// with the temporary files earlier crashes left. Returns the new generation's path.
daw::Result<std::filesystem::path> write_autosave_generation_file(
    const std::filesystem::path& folder, std::string_view project_id,
    const project::Project& project, std::size_t retention);

// The project's generation files, newest first.
daw::Result<std::vector<std::filesystem::path>> list_autosave_generations(
    const std::filesystem::path& folder, std::string_view project_id);

struct DecodedGeneration {
  std::filesystem::path path;
  std::chrono::sys_time<std::chrono::nanoseconds> modified;
  std::uint64_t size_bytes = 0;
  project::Project project;
};

// The newest generation later than the marker that reads and decodes; unusable ones are
// logged ("[autosave] read failed for …" / "[autosave] decode failed for …") and passed over.
daw::Result<std::optional<DecodedGeneration>> decode_latest_autosave(
    const std::filesystem::path& folder, std::string_view project_id);

// That generation loaded for the page; "autosave not found for {id}" when there is none.
daw::Result<protocol::LoadProjectResult> load_autosave_project(
    const std::filesystem::path& folder, std::string_view project_id,
    std::span<const protocol::ProjectMigrationDevice> inventory);

// Every project with a usable generation, by id in ascending byte order; a folder that
// cannot be read gives an empty list.
daw::Result<std::vector<protocol::AutosaveEntry>> list_autosaves_in_dir(
    const std::filesystem::path& folder);

// Deletes the generations, stopping at the first that cannot be deleted, then the marker.
daw::Status discard_autosave_files(const std::filesystem::path& folder,
                                   std::string_view project_id);

// The five bytes "clean" to "{id}.clean"; the folder must exist.
daw::Status write_clean_shutdown_marker(const std::filesystem::path& folder,
                                        std::string_view project_id);

// Whether any plug-in slot of the project is filled (MIDI tracks never count).
bool project_has_plugins(const project::Project& project);

// Test seam: called just before each file that pruning deletes; crash tests stop the process
// there.
void set_autosave_prune_hook(void (*hook)());

// What writes generations for autosave_write_generation.
class AutosaveStore {
 public:
  virtual ~AutosaveStore() = default;
  virtual daw::Result<std::filesystem::path> write_generation(const std::filesystem::path& folder,
                                                              std::string_view project_id,
                                                              const project::Project& project,
                                                              std::size_t retention) = 0;
};

// The store over write_autosave_generation_file.
std::shared_ptr<AutosaveStore> make_file_autosave_store();

}  // namespace korvanel::persistence
