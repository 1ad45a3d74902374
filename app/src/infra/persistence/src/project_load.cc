#include "korvanel/persistence/project_load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "daw/core/json/io.h"
#include "daw/core/json/value.h"
#include "daw/core/system_error_text.h"
#include "korvanel/persistence/format_upgrades.h"
#include "korvanel/persistence/post_load_checks.h"
#include "korvanel/persistence/project_upgrade.h"
#include "korvanel/persistence/v10_to_v11.h"
#include "korvanel/project/render_contract_version.h"

namespace korvanel::persistence {

using protocol::LoadProjectResult;
using protocol::ProjectMigrationDevice;

namespace {

constexpr std::uint64_t kLastLegacyRoutingFormat = 10;
constexpr std::uint64_t kLastLegacyViewStateFormat = 17;
constexpr std::uint64_t kLastClipsKeyFormat = 2;
constexpr std::uint64_t kLastTrackClipsFormat = 19;

std::string size_error(std::uint64_t size) {
  return "Project document is " + std::to_string(size) + " bytes; maximum is " +
         std::to_string(MAX_PROJECT_DOCUMENT_BYTES) + " bytes";
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads into the `size` bytes at `buffer` until they are full or the file ends; the count
// read, or the errno of a failing read.
daw::Expected<std::size_t, int> read_into(int fd, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, buffer + done, size - done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return daw::Unexpected(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

ProjectDocumentBytes ProjectDocumentBytes::copy_of(std::string_view text) {
  ProjectDocumentBytes bytes;
  bytes.reserve(text.size());
  std::memcpy(bytes.block_.get(), text.data(), text.size());
  bytes.size_ = text.size();
  return bytes;
}

void ProjectDocumentBytes::reserve(std::size_t capacity) {
  if (block_ != nullptr && capacity <= capacity_) return;
  daw::json::Block block = daw::json::allocate_block(capacity + daw::json::kParsePadding);
  if (size_ != 0) std::memcpy(block.get(), block_.get(), size_);
  block_ = std::move(block);
  capacity_ = capacity;
}

daw::Result<daw::json::Document> ProjectDocumentBytes::parse() && {
  reserve(size_);  // an empty value has no block yet
  const std::size_t size = std::exchange(size_, 0);
  capacity_ = 0;
  return daw::json::Document::parse_in_place(std::move(block_), size);
}

daw::Result<ProjectDocumentBytes> read_project_document_file(const std::string& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return daw::fail(daw::system_error_text(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return daw::fail(daw::system_error_text(errno));
  const auto size = static_cast<std::uint64_t>(info.st_size < 0 ? 0 : info.st_size);
  if (size > MAX_PROJECT_DOCUMENT_BYTES) return daw::fail(size_error(size));

  // The reported size is only a hint (pipes report 0, files may grow): reading goes on to the
  // end, but never past one byte more than the cap.
  constexpr std::size_t kReadLimit = MAX_PROJECT_DOCUMENT_BYTES + 1;
  constexpr std::size_t kGrowth = std::size_t{1} << 20;
  ProjectDocumentBytes bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  while (bytes.size_ < kReadLimit) {
    if (bytes.size_ == bytes.capacity_) {
      // Full as reported: a small read tells the end from a file that grew.
      char probe[64 * 1024];
      auto read = read_into(file.get(), probe, std::min(sizeof probe, kReadLimit - bytes.size_));
      if (!read) return daw::fail(daw::system_error_text(read.error()));
      if (*read == 0) break;
      bytes.reserve(std::min(kReadLimit, std::max(bytes.capacity_ * 2, kGrowth)));
      std::memcpy(bytes.block_.get() + bytes.size_, probe, *read);
      bytes.size_ += *read;
      continue;
    }
    const std::size_t room = bytes.capacity_ - bytes.size_;
    auto read = read_into(file.get(), bytes.block_.get() + bytes.size_, room);
    if (!read) return daw::fail(daw::system_error_text(read.error()));
    bytes.size_ += *read;
    if (*read < room) break;  // the end of the file
  }
  if (bytes.size_ > MAX_PROJECT_DOCUMENT_BYTES) {
    return daw::fail("Project document exceeds the " + std::to_string(MAX_PROJECT_DOCUMENT_BYTES) +
                     " byte maximum");
  }
  return bytes;
}

namespace {

// Steps on the parsed document, up to the typed project; the document is dropped on return.
daw::Status read_document(daw::Result<daw::json::Document> parsed,
                          std::span<const ProjectMigrationDevice> inventory,
                          LoadProjectResult& result) {
  if (!parsed) return daw::fail(std::move(parsed).error());
  daw::json::Document& document = *parsed;

  const std::uint64_t version = document_format_version(document.root());
  if (version > CURRENT_PROJECT_FORMAT_VERSION) return daw::fail(newer_format_error(version));
  if (daw::Status sizes = check_document_ara_archive_sizes(document.root()); !sizes) return sizes;
  // Edits never change a value in place, so the root as parsed stays what it was.
  const daw::json::Value snapshot = document.root();

  if (version <= kLastLegacyViewStateFormat) {
    result.legacy_view_state = read_legacy_view_state(document.root());
  }
  if (version <= kLastClipsKeyFormat) upgrade_track_kinds_and_clip_lists(document);
  if (version <= kLastTrackClipsFormat) move_track_clips_into_arrangement(document);
  project::repair_render_contract_versions(document);
  if (version <= kLastLegacyRoutingFormat) {
    auto migrated = migrate_v10_to_v11(document, snapshot, inventory);
    if (!migrated) return daw::fail(std::move(migrated).error());
    result.device_routing_patch = std::move(migrated->patch);
    result.diagnostics = std::move(migrated->diagnostics);
  }
  for (auto& warning : ara_archive_shape_warnings(document.root())) {
    result.diagnostics.push_back(std::move(warning));
  }

  auto project = daw::json::read_buffered<project::Project>(document.root());
  if (!project) return daw::fail(std::move(project).error());
  result.project = std::move(project).value();
  return {};
}

// The text is parsed by `parse` once its size has passed the cap.
template <typename Parse>
daw::Result<LoadProjectResult> load_document(std::size_t size, Parse&& parse,
                                             std::span<const ProjectMigrationDevice> inventory) {
  if (size > MAX_PROJECT_DOCUMENT_BYTES) return daw::fail(size_error(size));
  LoadProjectResult result;
  if (daw::Status read = read_document(parse(), inventory, result); !read) {
    return daw::fail(std::move(read).error());
  }
  project::Project& project = result.project;
  if (daw::Status upgraded = upgrade_project_model(project); !upgraded) {
    return daw::fail(std::move(upgraded).error());
  }
  if (daw::Status checked = check_midi_processor_limit(project.model.tracks); !checked) {
    return daw::fail(std::move(checked).error());
  }
  if (daw::Status checked = check_clip_kinds_match_tracks(project.model); !checked) {
    return daw::fail(std::move(checked).error());
  }
  if (daw::Status checked = check_input_port_ids(project.model.tracks); !checked) {
    return daw::fail(std::move(checked).error());
  }
  sanitize_routing_cycles(project.model);
  return result;
}

}  // namespace

daw::Result<LoadProjectResult> load_project_document(
    ProjectDocumentBytes&& bytes, std::span<const ProjectMigrationDevice> inventory) {
  ProjectDocumentBytes owned = std::move(bytes);
  return load_document(
      owned.size(), [&] { return std::move(owned).parse(); }, inventory);
}

daw::Result<LoadProjectResult> load_project_document(
    std::string_view text, std::span<const ProjectMigrationDevice> inventory) {
  return load_document(
      text.size(), [&] { return daw::json::Document::parse(text); }, inventory);
}

daw::Result<LoadProjectResult> load_project_from_path(std::string path,
                                                      std::optional<Inventory> inventory) {
  const Inventory devices = std::move(inventory).value_or(Inventory{});
  auto bytes = read_project_document_file(path);
  if (!bytes) return daw::fail(std::move(bytes).error());
  return load_project_document(std::move(bytes).value(), devices);
}

}  // namespace korvanel::persistence
