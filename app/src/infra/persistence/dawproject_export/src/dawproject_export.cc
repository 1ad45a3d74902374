/*
 * Exports a project as a DAWproject archive in stages. First, every distinct audio reference is
 * resolved, checked to be a regular file, read for its WAV header and hashed. Next, the element
 * trees and entries are built and serialized in memory. Only then is any file written.
 * export_dawproject_job writes to a hidden temporary file beside the target, syncs it, renames it
 * over the target and syncs the folder, removing the temporary file on failure.
 * write_dawproject_zip writes straight to the given path. On success both answer the warnings
 * collected while building.
 */
#include "korvanel/dawproject/dawproject_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "daw/audio_graph/wav_header.h"
#include "daw/core/os_error.h"
#include "daw/core/sha256.h"
#include "daw/core/utf8.h"
#include "daw/core/uuid.h"
#include "korvanel/audio/media/media_collect_plan.h"
#include "korvanel/dawproject/xml_writer.h"

namespace korvanel::dawproject {
namespace {

namespace fs = std::filesystem;

// Runs resolve, stat, WAV header and hash in that order, stopping at the first failure. Each
// step's error text is passed through, and only the resolver's text gets the "audio io error: "
// prefix.
daw::Result<PortableAudioSource> measure_audio_source(const project::AudioFileRef& ref,
                                                      const project::AudioFolders& folders) {
  auto resolved = project::resolve_audio_file_ref(ref, folders);
  if (!resolved) return daw::fail("audio io error: " + resolved.error());
  std::error_code error;
  const fs::file_status status = fs::status(*resolved, error);
  if (error) return daw::fail(daw::os_error_text(error));
  if (!fs::is_regular_file(status)) {
    return daw::fail("audio source is not a regular file: " + resolved->string());
  }
  auto header = daw::audio_graph::read_wav_header(*resolved);
  if (!header) return daw::fail(std::move(header).error());
  auto digest = daw::sha256_file_digest(*resolved);
  if (!digest) return daw::fail(std::move(digest).error());

  PortableAudioSource source;
  source.path = *std::move(resolved);
  // The size comes from the hashing pass rather than the stat, so it counts the same bytes that
  // were hashed.
  source.size_bytes = digest->size_bytes;
  source.sha256 = std::move(digest->hex);
  source.sample_rate = header->sample_rate;
  source.channels = header->channels;
  // A zero sample rate gives a duration of 0 instead of a division by zero. For example, 441000
  // frames at 44100 Hz give 10.0 seconds.
  source.duration_seconds = header->sample_rate == 0 ? 0.0
                                                     : static_cast<double>(header->frame_count) /
                                                           static_cast<double>(header->sample_rate);
  return source;
}

// The temporary file's bytes on stable storage before the rename, and the rename after it.
daw::Status sync_path(const fs::path& path, int flags) {
  // O_CLOEXEC keeps the descriptor from leaking into any child process started meanwhile.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return daw::fail(daw::os_error_text(errno));
  const int synced = ::fsync(fd);
  // errno is saved before close, which may overwrite it.
  const int sync_errno = errno;
  ::close(fd);
  if (synced != 0) return daw::fail(daw::os_error_text(sync_errno));
  return {};
}

daw::Status move_into_place(const fs::path& temporary, const fs::path& target) {
  // The temporary file is flushed before the rename, so the target name only switches to bytes
  // already on stable storage.
  if (auto synced = sync_path(temporary, O_RDONLY); !synced) return synced;
  std::error_code error;
  fs::rename(temporary, target, error);
  if (error) return daw::fail(daw::os_error_text(error));
  // The package is in place; a folder that cannot be flushed changes nothing about that.
  (void)sync_path(target.parent_path(), O_RDONLY | O_DIRECTORY);
  return {};
}

// Everything the archive holds, built before any file is touched.
struct BuiltPackage {
  DawprojectExportContent content;
  // The serialized texts of both XML files; content.files holds the entries written after them.
  std::string project_xml;
  std::string metadata_xml;
};

// Every step that can fail without touching disk runs here. So XML and content errors surface
// before any folder is created or any temporary file exists.
daw::Result<BuiltPackage> build_package(const project::Project& project,
                                        const PortableAudioSources& sources) {
  auto content = write_dawproject_project_xml(project, sources);
  if (!content) return daw::fail(std::move(content).error());
  auto project_xml = write_dawproject_xml(content->project);
  if (!project_xml) return daw::fail(std::move(project_xml).error());
  auto metadata_xml = write_dawproject_xml(dawproject_metadata(project));
  if (!metadata_xml) return daw::fail(std::move(metadata_xml).error());
  return BuiltPackage{*std::move(content), *std::move(project_xml), *std::move(metadata_xml)};
}

daw::Status write_package(const fs::path& archive_path, const BuiltPackage& package) {
  return write_dawproject_entries(archive_path, package.project_xml, package.metadata_xml,
                                  package.content.files);
}

}  // namespace

daw::Result<PortableAudioSources> collect_portable_audio_sources(
    const project::Project& project, const project::AudioFolders& folders) {
  PortableAudioSources sources;
  // References that share a "{source}:{path}" key are measured once. The first failure aborts the
  // whole collection.
  for (const project::AudioFileRef& ref : audio::media::collect_unique_audio_file_refs(project)) {
    std::string key = portable_audio_key(ref);
    if (sources.contains(key)) continue;
    auto source = measure_audio_source(ref, folders);
    if (!source) return daw::fail(std::move(source).error());
    sources.emplace(std::move(key), *std::move(source));
  }
  return sources;
}

daw::Result<std::vector<std::string>> write_dawproject_zip(const fs::path& archive_path,
                                                           const project::Project& project,
                                                           const PortableAudioSources& sources) {
  auto package = build_package(project, sources);
  if (!package) return daw::fail(std::move(package).error());
  if (auto written = write_package(archive_path, *package); !written) {
    return daw::fail(std::move(written).error());
  }
  return std::move(package->content.warnings);
}

fs::path dawproject_temporary_path(const fs::path& target) {
  std::string name = target.filename().string();
  // A non-UTF-8 or empty name falls back to a fixed one. For example, "song.dawproject" gives
  // ".song.dawproject.{uuid}.tmp" in the same folder. The UUID keeps two exports to the same
  // target apart.
  if (name.empty() || !daw::is_valid_utf8(name)) name = "project.dawproject";
  return target.parent_path() / ("." + name + "." + daw::new_uuid_v4() + ".tmp");
}

daw::Result<std::vector<std::string>> export_dawproject_job(const fs::path& target,
                                                            const project::Project& project,
                                                            const project::AudioFolders& folders) {
  auto sources = collect_portable_audio_sources(project, folders);
  if (!sources) return daw::fail(std::move(sources).error());
  auto package = build_package(project, *sources);
  if (!package) return daw::fail(std::move(package).error());

  const fs::path parent = target.parent_path();
  // A bare file name such as "out.dawproject" has an empty parent and is refused here.
  if (parent.empty() || !target.has_filename()) return daw::fail("export path has no parent");
  std::error_code error;
  // The folder must exist before the temporary file, which is placed in it so the later rename
  // stays within one folder.
  fs::create_directories(parent, error);
  if (error) return daw::fail(daw::os_error_text(error));

  const fs::path temporary = dawproject_temporary_path(target);
  daw::Status placed = write_package(temporary, *package);
  // The move runs only after a successful write; a failure in either step reaches the same
  // cleanup.
  if (placed) placed = move_into_place(temporary, target);
  if (!placed) {
    std::error_code ignored;
    // Removal errors are ignored so the caller sees the write or move error that caused the
    // cleanup.
    fs::remove(temporary, ignored);
    return daw::fail(std::move(placed).error());
  }
  return std::move(package->content.warnings);
}

}  // namespace korvanel::dawproject
