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
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/json/arena.h"
#include "daw/core/json/value.h"
#include "daw/core/json/writer.h"
#include "korvanel/protocol/project_load_records.h"

namespace korvanel::persistence {

using daw::json::MAX_PROJECT_DOCUMENT_BYTES;

using Inventory = std::vector<protocol::ProjectMigrationDevice>;

// A project file's bytes, held so that the parser takes them over instead of copying them.
class ProjectDocumentBytes {
 public:
  ProjectDocumentBytes() = default;
  static ProjectDocumentBytes copy_of(std::string_view text);

  std::string_view text() const { return {block_.get(), size_}; }
  std::size_t size() const { return size_; }

  // Parses the bytes where they are; they belong to the document from then on.
  daw::Result<daw::json::Document> parse() &&;

 private:
  friend daw::Result<ProjectDocumentBytes> read_project_document_file(const std::string& path);
  // Room for at least `capacity` bytes of text, keeping those held.
  void reserve(std::size_t capacity);

  daw::json::Block block_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // bytes of text the block holds besides the parser's padding
};

// The file's bytes. Errors: the system's text for an open, size query or read that fails,
// the size texts for a file above the cap (also one that grows past it while being read).
daw::Result<ProjectDocumentBytes> read_project_document_file(const std::string& path);

// The bytes are taken over: they become the parsed document's text and go with it, right
// after the typed project is read.
daw::Result<protocol::LoadProjectResult> load_project_document(
    ProjectDocumentBytes&& bytes,
    std::span<const protocol::ProjectMigrationDevice> inventory);
// The same for a text the caller keeps (the parser copies it).
daw::Result<protocol::LoadProjectResult> load_project_document(
    std::string_view text, std::span<const protocol::ProjectMigrationDevice> inventory);

// The body of the load_project command: the file at `path`, with the page's device inventory
// (none is an empty one).
daw::Result<protocol::LoadProjectResult> load_project_from_path(
    std::string path, std::optional<Inventory> inventory);

}  // namespace korvanel::persistence
