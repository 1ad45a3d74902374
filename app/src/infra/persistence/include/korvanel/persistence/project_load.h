#pragma once

// Opening a project file: read it whole under the size cap, parse it, find its format version,
// upgrade older documents in their JSON form (with the format 10 to 11 migration of hardware
// routing), read the typed project, upgrade it to the current format, check it and break its
// routing cycles. The answer carries the project, the routing patch and warnings of the
// migration, and the view settings old documents kept.
//
// Every load works on its own copy of the document and touches no shared state; a refusal is
// one text and nothing of the document survives.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/json/writer.h"
#include "korvanel/interface/commands/project_load_records.h"

namespace korvanel::persistence {

using daw::json::MAX_PROJECT_DOCUMENT_BYTES;

using Inventory = std::vector<interface::commands::ProjectMigrationDevice>;

// The file's bytes. Errors: the system's text for an open, size query or read that fails,
// the size texts for a file above the cap (also one that grows past it while being read).
daw::Result<std::string> read_project_document_file(const std::string& path);

// The bytes are taken over and freed once parsed.
daw::Result<interface::commands::LoadProjectResult> load_project_document(
    std::string bytes, std::span<const interface::commands::ProjectMigrationDevice> inventory);

// The body of the load_project command: the file at `path`, with the page's device inventory
// (none is an empty one).
daw::Result<interface::commands::LoadProjectResult> load_project_from_path(
    std::string path, std::optional<Inventory> inventory);

}  // namespace korvanel::persistence
