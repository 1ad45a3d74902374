/*
 * Writes a stereo float WAV to a hidden temporary file beside the target and moves it into place
 * on commit. create makes the target's folder, picks a unique temporary name and opens the writer
 * there; write appends samples; commit finalizes the writer, renames the temporary file over the
 * target and syncs the folder. A failed commit, an explicit discard, or destruction before commit
 * removes the temporary file. The target path is only ever reached by that rename.
 */
#include "korvanel/runtime/mixdown/mixdown_output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "daw/core/system_error_text.h"

namespace korvanel::runtime::mixdown {
namespace {

// Shared by every output file in the process. Together with the pid it keeps the temporary names
// of concurrent exports apart.
std::atomic<std::uint64_t> next_temporary{0};

void sync_folder(const std::filesystem::path& folder) {
  // An empty folder means a relative target in the current directory. Syncing the directory makes
  // the rename's new entry durable.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the file is in place; only the rename's durability is at stake
  (void)::fsync(fd);
  (void)::close(fd);
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

// Example: target "out/mix.wav", pid 4321, counter 0 gives "out/.mix.wav.korvanel-4321-0.tmp".
// Keeping it in the same folder keeps the rename on one filesystem.
std::filesystem::path mixdown_temporary_path(const std::filesystem::path& target) {
  const std::uint64_t n = next_temporary.fetch_add(1);
  std::string name = "." + target.filename().string() + ".korvanel-" +
                     std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
  return target.parent_path() / name;
}

daw::Result<MixdownOutputFile> MixdownOutputFile::create(const std::filesystem::path& target,
                                                         std::uint32_t sample_rate) {
  const std::filesystem::path folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      return daw::fail("create export dir " + folder.string() + ": " +
                       daw::system_error_text(error.value()));
    }
  }
  std::filesystem::path temporary = mixdown_temporary_path(target);
  auto writer = daw::audio_graph::FloatWavWriter::create(temporary, 2, sample_rate,
                                                         daw::audio_graph::WavCreateMode::exclusive);
  // The error names the target rather than the hidden temporary path.
  if (!writer) return daw::fail("create wav " + target.string() + ": " + writer.error());
  return MixdownOutputFile(target, std::move(temporary), std::move(*writer));
}

MixdownOutputFile::MixdownOutputFile(std::filesystem::path target, std::filesystem::path temporary,
                                     daw::audio_graph::FloatWavWriter writer)
    : target_(std::move(target)), temporary_(std::move(temporary)), writer_(std::move(writer)) {}

// Nulling the source's writer and clearing its path means the moved-from object's destructor
// removes nothing the new owner holds.
MixdownOutputFile::MixdownOutputFile(MixdownOutputFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      writer_(std::move(other.writer_)) {
  other.writer_.reset();
  other.temporary_.clear();
}

MixdownOutputFile::~MixdownOutputFile() {
  discard();
}

daw::Status MixdownOutputFile::write(std::span<const float> samples) {
  // After commit or discard the writer is gone, so later writes fail instead of touching a closed
  // file.
  if (!writer_) return daw::fail("write wav: file closed");
  if (auto written = writer_->write(samples); !written) {
    return daw::fail("write wav: " + written.error());
  }
  return {};
}

daw::Status MixdownOutputFile::commit() {
  if (!writer_) return daw::fail("finalize wav: file closed");
  auto finalized = writer_->finalize();
  // The writer is released before the rename, so the file is closed when it moves.
  writer_.reset();
  if (!finalized) {
    discard();
    return daw::fail("finalize wav: " + finalized.error());
  }
  // std::rename replaces an existing target, such as an earlier export or a placeholder file.
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    discard();
    return daw::fail("finalize wav: rename to " + target_.string() + ": " +
                     daw::system_error_text(error));
  }
  // An empty temporary path marks the file as committed, so the destructor's discard only drops
  // the writer.
  temporary_.clear();
  // A failed sync is ignored: the file is already in place.
  sync_folder(target_.parent_path());
  return {};
}

void MixdownOutputFile::discard() noexcept {
  writer_.reset();  // a dropped writer closes its file
  if (!temporary_.empty()) {
    remove_quietly(temporary_);
    temporary_.clear();
  }
}

}  // namespace korvanel::runtime::mixdown
