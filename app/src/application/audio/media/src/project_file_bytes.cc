/*
 * Turns a project into its saved JSON text, and writes bytes to disk by replacing the target.
 * serialize_project_for_save refuses any format version other than the current one. It writes
 * pretty JSON through a writer capped at MAX_PROJECT_DOCUMENT_BYTES. write_file_replacing writes
 * and syncs a hidden temporary beside the target, renames it over the target, then syncs the
 * folder so the rename itself is kept.
 */
#include "korvanel/audio/media/project_file_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "daw/core/json/io.h"
#include "daw/core/json/writer.h"
#include "daw/core/system_error_text.h"

namespace korvanel::audio::media {
namespace {

namespace fs = std::filesystem;

// Loops because write may take fewer bytes than asked. EINTR retries, and any other error fails.
// An empty view writes nothing and succeeds.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ::ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

daw::Result<std::string> serialize_project_for_save(const project::Project& project) {
  if (project.extras.format_version != project::kCurrentFormatVersion) {
    return daw::fail("unsupported project format version " +
                     std::to_string(project.extras.format_version) + "; expected " +
                     std::to_string(project::kCurrentFormatVersion));
  }
  daw::json::CappedDocumentWriter sink(daw::json::MAX_PROJECT_DOCUMENT_BYTES);
  if (auto written = daw::json::write_pretty(sink, project); !written) {
    return daw::fail(std::move(written).error());
  }
  return sink.take();
}

daw::Status write_file_replacing(const fs::path& path, std::string_view bytes) {
  // The temporary sits in the target's own folder, e.g. /p/song.json becomes /p/.song.json.tmp, so
  // the rename stays within one file system and replaces the target in one step.
  const fs::path temporary = path.parent_path() / ("." + path.filename().string() + ".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return daw::fail(daw::system_error_text(errno));
  const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  // errno is saved before close can change it, so a write or fsync failure reports its own cause.
  const int write_errno = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    // If writing succeeded, the failure came from rename and errno is current; otherwise the saved
    // errno is used.
    const int failure = written ? errno : write_errno;
    ::unlink(temporary.c_str());
    return daw::fail(daw::system_error_text(failure));
  }
  // A bare file name has an empty parent, so the current folder is synced instead. A folder that
  // fails to open or sync is ignored, since the file is already in place.
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace korvanel::audio::media
