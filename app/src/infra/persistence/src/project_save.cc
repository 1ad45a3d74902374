#include "korvanel/persistence/project_save.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "daw/core/atomic_file.h"
#include "daw/core/json/io.h"
#include "daw/core/json/writer.h"
#include "daw/core/os_error.h"
#include "daw/core/utf8.h"
#include "korvanel/persistence/json_edit.h"
#include "korvanel/persistence/post_load_checks.h"
#include "korvanel/platform/atomic_file.h"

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

// What a save refuses before anything is rendered.
daw::Status check_project_for_save(const project::Project& project) {
  const std::uint32_t version = project.extras.format_version;
  if (version != project::kCurrentFormatVersion) {
    return daw::fail("project must be migrated to format v" +
                     std::to_string(project::kCurrentFormatVersion) + " before save (got v" +
                     std::to_string(version) + ")");
  }
  if (auto checked = check_midi_processor_limit(project.model.tracks); !checked) {
    return daw::fail(std::move(checked).error());
  }
  return check_ara_archives(project);
}

// Where a save renders its document: the temporary file's stream (none for a render that only
// measures), never more than `max` bytes in all. Like the in-memory capped writer it refuses
// the write that would pass the cap, with the same text.
class CappedStreamSink final : public daw::json::ByteSink {
 public:
  CappedStreamSink(std::size_t max, daw::AtomicWriteStream* stream) : max_(max), stream_(stream) {}

  daw::Status write(std::string_view bytes) override {
    if (bytes.size() > max_ - size_) {
      over_cap_ = true;
      return daw::fail(daw::json::document_cap_error(max_));
    }
    size_ += bytes.size();
    // The stream keeps the system's error; the save words it.
    if (stream_ != nullptr && !stream_->write(bytes)) return daw::fail("write failed");
    return {};
  }
  bool over_cap() const { return over_cap_; }

 private:
  std::size_t max_;
  std::size_t size_ = 0;
  daw::AtomicWriteStream* stream_;
  bool over_cap_ = false;
};

// The writer hands the sink pieces of about this size: few hand-overs to the thread that
// writes them, and the piece being made still stays in the processor's cache.
constexpr std::size_t kRenderPieceBytes = std::size_t{1} << 20;

daw::Status render_pretty(const project::Project& project, CappedStreamSink& sink) {
  daw::json::Writer writer(sink, daw::json::Layout::pretty, kRenderPieceBytes);
  daw::json::write(writer, project);
  writer.finish();
  return writer.status();
}

}  // namespace

daw::Result<std::string> serialize_project_for_save(const project::Project& project,
                                                    std::size_t max_document_bytes) {
  if (auto checked = check_project_for_save(project); !checked) {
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
  if (auto checked = check_project_for_save(project); !checked) return checked;
  constexpr std::size_t cap = daw::json::MAX_PROJECT_DOCUMENT_BYTES;
  // The document is rendered straight into the temporary file, so the disk writes the start
  // while the rest is made.
  bool rendered = false;  // to its end, or to the cap
  auto saved = platform::write_file_atomically(path, [&](daw::AtomicWriteStream& stream) {
    CappedStreamSink sink(cap, &stream);
    daw::Status status = render_pretty(project, sink);
    rendered = status || sink.over_cap();
    return status;
  });
  if (saved || rendered) return saved;
  // The file failed before the whole document was made. A document over the cap is refused as
  // such whatever the disk does, so the rest is measured.
  CappedStreamSink measure(cap, nullptr);
  if (auto fits = render_pretty(project, measure); !fits) return fits;
  return saved;
}

daw::Result<project::Project> save_project_blocking(std::string path, project::Project project) {
  if (auto saved = save_project_file(path, project); !saved) {
    return daw::fail(std::move(saved).error());
  }
  return project;
}

}  // namespace korvanel::persistence
