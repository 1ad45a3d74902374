/*
 * Imports a DAWproject package file into a project and stores the audio it uses.
 * import_dawproject_job reads the file within a size limit and passes the bytes to
 * import_dawproject_package. That function unzips the package, parses project.xml, and runs the
 * content mapping with deferred audio bytes, then moves each used entry's bytes into its audio
 * import. The audio is written to a fresh staging directory, which is renamed to
 * audio_dir/imports/<project id>. If any step fails the job returns the error and no project, and
 * a failed store removes the staging directory.
 */
#include <algorithm>
#include <fstream>
#include <system_error>

#include "daw/core/uuid.h"
#include "import_context.h"
#include "import_text.h"
#include "korvanel/dawproject/dawproject_import.h"
#include "korvanel/dawproject/xml_reader.h"

namespace korvanel::dawproject {
namespace {

namespace fs = std::filesystem;

// The size is checked before anything is read, so an oversized file is refused without loading it.
daw::Result<std::vector<unsigned char>> read_package_file(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return daw::fail(error.message());
  if (size > kDawprojectImportMaxPackageBytes) {
    // The limit is shown in whole MiB, rounded down by integer division.
    return daw::fail(concat("DAWproject package is too large for import (maximum ",
                            kDawprojectImportMaxPackageBytes / (1024 * 1024), " MiB)"));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return daw::fail(std::error_code(errno, std::generic_category()).message());
  // Read one byte past the size measured: a file that grew since is refused, not truncated.
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size) + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Only bad() counts as a failure. Asking for one byte more than the file holds normally sets eof
  // and fail.
  if (in.bad()) return daw::fail(std::error_code(errno, std::generic_category()).message());
  const auto got = static_cast<std::uint64_t>(in.gcount());
  if (got > kDawprojectImportMaxPackageBytes) {
    return daw::fail(concat("DAWproject package is too large for import (maximum ",
                            kDawprojectImportMaxPackageBytes / (1024 * 1024), " MiB)"));
  }
  // The buffer shrinks to the bytes actually read.
  bytes.resize(static_cast<std::size_t>(got));
  return bytes;
}

// Truncates any existing file of the same name.
daw::Status write_file(const fs::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return daw::fail(std::error_code(errno, std::generic_category()).message());
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checking after close() also catches write errors that surface only when the stream flushes.
  if (!out) return daw::fail(std::error_code(errno, std::generic_category()).message());
  return {};
}

// The last component of a relative path written with "/", empty when there is none.
std::string last_component(std::string_view relative) {
  // With no slash the whole string is the name. A trailing slash leaves it empty.
  const auto slash = relative.rfind('/');
  return std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
}

// Writes every item flat into the staging directory under its last path component, then renames
// the staging directory to final_dir. The files therefore appear together, and only once all were
// written.
daw::Status fill_staging(const fs::path& staging, const fs::path& final_dir,
                         const std::vector<DawprojectAudioImport>& audio) {
  for (const DawprojectAudioImport& item : audio) {
    const std::string file_name = last_component(item.relative_path);
    // These names would not give a file directly inside the staging directory. Items with the same
    // last component overwrite each other.
    if (file_name.empty() || file_name == "." || file_name == "..") {
      return daw::fail("imported audio has no filename");
    }
    if (auto written = write_file(staging / file_name, item.bytes); !written) return written;
  }
  std::error_code error;
  // The rename fails if final_dir cannot be replaced, and the error text is returned.
  fs::rename(staging, final_dir, error);
  if (error) return daw::fail(error.message());
  return {};
}

daw::Status store_audio(const fs::path& audio_dir, const std::string& project_id,
                        const std::vector<DawprojectAudioImport>& audio) {
  const fs::path imports = audio_dir / "imports";
  std::error_code error;
  fs::create_directories(imports, error);
  if (error) return daw::fail(error.message());
  // A UUID gives every import its own hidden staging directory under imports.
  const fs::path staging = imports / (".staging-" + daw::new_uuid_v4());
  fs::create_directories(staging, error);
  if (error) return daw::fail(error.message());
  auto filled = fill_staging(staging, imports / project_id, audio);
  if (!filled) {
    std::error_code ignored;
    // Cleanup errors are ignored so that the original failure is the one returned.
    fs::remove_all(staging, ignored);
  }
  return filled;
}

}  // namespace

daw::Result<DawprojectImportContent> import_dawproject_package(
    std::span<const unsigned char> package_bytes) {
  auto package = read_dawproject_package(package_bytes);
  if (!package) return daw::fail(package.error());
  auto root = read_dawproject_xml(package->project_xml);
  if (!root) return daw::fail(root.error());
  // Passing true keeps the content mapping from copying audio bytes, since the package is owned
  // here.
  auto content = import_dawproject_content(*root, package->entries, true);
  if (!content) return content;
  // The package is ours: each used entry's bytes move into its audio import.
  for (DawprojectAudioImport& item : content->audio) {
    // Entries are matched by exact name against the path recorded for each import.
    auto found =
        std::find_if(package->entries.entries.begin(), package->entries.entries.end(),
                     [&](const DawprojectPackageEntry& e) { return e.name == item.entry_path; });
    // Moving leaves that package entry empty. The package is dropped when this function returns.
    item.bytes = std::move(found->bytes);
  }
  return content;
}

daw::Result<DawprojectImportResult> import_dawproject_job(const fs::path& package_path,
                                                          const fs::path& audio_dir) {
  DawprojectImportContent content;
  {
    auto bytes = read_package_file(package_path);
    if (!bytes) return daw::fail(bytes.error());
    auto imported = import_dawproject_package(*bytes);
    if (!imported) return daw::fail(imported.error());
    content = std::move(*imported);
  }
  // A project without audio creates no directories at all.
  if (!content.audio.empty()) {
    // The project's id is used both for the directory name and for the relative paths written into
    // its clips.
    if (auto stored = store_audio(audio_dir, content.project.extras.id, content.audio); !stored) {
      return daw::fail(stored.error());
    }
  }
  // Only the project and the report go back. The audio bytes stay with the content and are freed
  // when it goes out of scope.
  DawprojectImportResult result;
  result.load.project = std::move(content.project);
  result.report = std::move(content.report);
  return result;
}

}  // namespace korvanel::dawproject
