#include "korvanel/persistence/project_save.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "daw/core/atomic_file.h"
#include "daw/core/json/writer.h"
#include "daw/core/json/io.h"
#include "daw/core/os_error.h"
#include "daw/core/utf8.h"
#include "korvanel/persistence/json_edit.h"
#include "korvanel/platform/atomic_file.h"
#include "korvanel/persistence/post_load_checks.h"

namespace korvanel::persistence {
namespace {

namespace fs = std::filesystem;

// An archive kept as raw JSON: its "byteLength" counts only as a non-negative integer, its
// "dataBase64" only as a string.
struct ArchiveSizes {
  std::optional<std::uint64_t> declared;
  std::uint64_t base64 = 0;
};

std::optional<ArchiveSizes> archive_sizes(const project::AraBindingArchive& archive) {
  if (const project::AraDocumentArchive* typed = archive.typed_archive()) {
    return ArchiveSizes{typed->byte_length, typed->data_base64.size()};
  }
  const daw::json::AnyValue* opaque = archive.opaque_value();
  if (opaque == nullptr) return std::nullopt;
  const daw::json::Document document = opaque->document();
  const daw::json::Value& root = document.root();
  if (!root.is_object()) return std::nullopt;
  ArchiveSizes sizes;
  if (const daw::json::Value* length = root.find("byteLength"); is_json_unsigned(length)) {
    sizes.declared = length->as_unsigned();
  }
  if (const daw::json::Value* data = root.find("dataBase64"); is_json_string(data)) {
    sizes.base64 = data->as_string().size();
  }
  return sizes;
}

daw::Status check_ara_archives(const project::Project& project) {
  std::uint64_t total = 0;
  for (const project::AraExtensionBinding& binding : project.extras.ara_extension_bindings) {
    if (!binding.document_archive) continue;
    const std::optional<ArchiveSizes> sizes = archive_sizes(*binding.document_archive);
    if (!sizes) continue;
    if (auto checked = check_ara_archive_sizes(binding.id, sizes->declared, sizes->base64, total);
        !checked) {
      return checked;
    }
  }
  return {};
}

}  // namespace

daw::Result<std::string> serialize_project_for_save(const project::Project& project,
                                                    std::size_t max_document_bytes) {
  const std::uint32_t version = project.extras.format_version;
  if (version != project::kCurrentFormatVersion) {
    return daw::fail("project must be migrated to format v" +
                     std::to_string(project::kCurrentFormatVersion) + " before save (got v" +
                     std::to_string(version) + ")");
  }
  if (auto checked = check_midi_processor_limit(project.model.tracks); !checked) {
    return daw::fail(std::move(checked).error());
  }
  if (auto checked = check_ara_archives(project); !checked) {
    return daw::fail(std::move(checked).error());
  }
  daw::json::CappedDocumentWriter sink(max_document_bytes);
  if (auto written = daw::json::write_pretty(sink, project); !written) {
    return daw::fail(std::move(written).error());
  }
  return sink.take();
}

daw::Result<std::string> serialize_project_for_save(const project::Project& project) {
  return serialize_project_for_save(project, daw::json::MAX_PROJECT_DOCUMENT_BYTES);
}

daw::Status save_project_file(const std::string& path, const project::Project& project) {
  auto bytes = serialize_project_for_save(project);
  if (!bytes) return daw::fail(std::move(bytes).error());
  return platform::write_file_atomically(path, *bytes);
}

daw::Result<project::Project> save_project_blocking(std::string path, project::Project project) {
  if (auto saved = save_project_file(path, project); !saved) {
    return daw::fail(std::move(saved).error());
  }
  return project;
}

}  // namespace korvanel::persistence
