#include "korvanel/recording/take_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <span>
#include <utility>

#include "daw/audio_api/audio_engine_error.h"
#include "daw/audio_graph/float_wav_writer.h"
#include "daw/core/file_name_sanitizers.h"
#include "daw/core/log.h"
#include "daw/core/system_error_text.h"

namespace korvanel::recording {
namespace {

constexpr char kLogPrefix[] = "[audio-capture] ";
constexpr char kRecordingsFolder[] = "recordings";

std::string decimal(TakeNumber n) {
  char digits[40];
  std::size_t at = sizeof digits;
  do {
    digits[--at] = static_cast<char>('0' + static_cast<int>(n % 10));
    n /= 10;
  } while (n != 0);
  return std::string(digits + at, sizeof digits - at);
}

// Makes the rename itself last; a folder that cannot be synced leaves the file in place all
// the same, so this is best effort.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  static_cast<void>(::fsync(fd));
  ::close(fd);
}

std::uint64_t unix_millis_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
}

}  // namespace

std::string take_file_stem(std::string_view track_id, TakeNumber n) {
  std::string stem = "rec-" + decimal(n) + "-";
  daw::sanitize_file_name_component(track_id, stem);
  return stem;
}

namespace {

// Past this many names in use after a take's own number, the folder is not ours to fill.
constexpr int kMaxNameTries = 1000;

std::filesystem::path take_path(const std::filesystem::path& folder, std::string_view stem) {
  return folder / (std::string(stem) + ".wav");
}

// Written under a name of its own and renamed only once complete and synced, so no
// half-written file ever carries a take's name. The name still ends in ".wav", so a leftover
// of a failed write shows among the unused recordings and can be deleted there.
std::filesystem::path partial_path(const std::filesystem::path& folder, std::string_view stem) {
  return folder / (std::string(stem) + ".partial.wav");
}

daw::Result<std::filesystem::path> recordings_folder(const std::filesystem::path& base_folder) {
  const std::filesystem::path folder = base_folder / kRecordingsFolder;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return daw::fail("create " + folder.string() + ": " + error.message());
  return folder;
}

bool name_in_use(const std::filesystem::path& folder, std::string_view stem) {
  std::error_code error;
  return std::filesystem::symlink_status(take_path(folder, stem), error).type() !=
             std::filesystem::file_type::not_found ||
         std::filesystem::symlink_status(partial_path(folder, stem), error).type() !=
             std::filesystem::file_type::not_found;
}

// The take's samples as the complete file at `partial`; errors name `target`.
daw::Status write_partial(const CapturedTake& take, const std::filesystem::path& partial,
                          const std::filesystem::path& target) {
  const std::uint16_t channels = std::max<std::uint16_t>(take.channel_count, 1);
  auto writer = daw::audio_graph::FloatWavWriter::create(partial, channels, take.sample_rate);
  if (!writer) return daw::fail("create wav " + target.string() + ": " + writer.error());
  if (auto written = writer->write(take.samples); !written) {
    return daw::fail("write wav " + target.string() + ": " + written.error());
  }
  if (auto finished = writer->finalize(); !finished) {
    return daw::fail("finalize wav " + target.string() + ": " + finished.error());
  }
  return {};
}

// Gives the complete file its name; never replaces a file that already has it (errno
// EEXIST then).
bool place_without_replacing(const std::filesystem::path& partial,
                             const std::filesystem::path& target) {
  return ::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
}

WrittenTake written_take(const CapturedTake& take, const std::filesystem::path& target) {
  const std::uint16_t channels = std::max<std::uint16_t>(take.channel_count, 1);
  WrittenTake written;
  written.track_id = take.track_id;
  written.absolute_path = target;
  written.relative_path = std::string(kRecordingsFolder) + "/" + target.filename().string();
  written.frames = take.samples.size() / channels;
  written.start_beats = take.start_beats;
  written.start_sample = take.start_sample;
  written.mark = take.mark;
  written.sample_rate = take.sample_rate;
  written.channel_count = channels;
  written.truncated = take.truncated;
  written.latency = take.latency;
  return written;
}

}  // namespace

daw::Result<WrittenTake> write_take_wav(const CapturedTake& take,
                                        const std::filesystem::path& base_folder,
                                        std::string_view stem) {
  const std::uint16_t channels = std::max<std::uint16_t>(take.channel_count, 1);
  if (take.samples.size() < channels) return daw::fail("empty take for track " + take.track_id);
  auto folder = recordings_folder(base_folder);
  if (!folder) return daw::fail(folder.error());
  const std::filesystem::path target = take_path(*folder, stem);
  if (auto written = write_partial(take, partial_path(*folder, stem), target); !written) {
    return daw::fail(written.error());
  }
  if (!place_without_replacing(partial_path(*folder, stem), target)) {
    return daw::fail("finalize wav " + target.string() + ": " + daw::system_error_text(errno));
  }
  sync_folder(*folder);
  return written_take(take, target);
}

daw::Result<WrittenTake> write_numbered_take_wav(const CapturedTake& take,
                                                 const std::filesystem::path& base_folder,
                                                 TakeNumber& n) {
  const std::uint16_t channels = std::max<std::uint16_t>(take.channel_count, 1);
  if (take.samples.size() < channels) return daw::fail("empty take for track " + take.track_id);
  auto folder = recordings_folder(base_folder);
  if (!folder) return daw::fail(folder.error());
  for (int tries = 0; tries < kMaxNameTries && name_in_use(*folder, take_file_stem(take.track_id, n));
       ++tries) {
    ++n;
  }
  const std::string stem = take_file_stem(take.track_id, n);
  const std::filesystem::path partial = partial_path(*folder, stem);
  if (auto written = write_partial(take, partial, take_path(*folder, stem)); !written) {
    return daw::fail(written.error());
  }
  // A name taken while the file was written moves the take on to the next number.
  for (int tries = 0;; ++tries) {
    const std::filesystem::path target = take_path(*folder, take_file_stem(take.track_id, n));
    if (place_without_replacing(partial, target)) {
      sync_folder(*folder);
      return written_take(take, target);
    }
    if (errno != EEXIST || tries + 1 >= kMaxNameTries) {
      return daw::fail("finalize wav " + target.string() + ": " + daw::system_error_text(errno));
    }
    ++n;
  }
}

void wav_writer_main(std::vector<CapturedTake> takes, const std::filesystem::path& base_folder,
                     const WrittenTakeSink& written) {
  // One reading for the batch: takes written in one millisecond still get distinct names.
  // A name already in use (another batch of the same millisecond) raises the number; a
  // later take never goes below a number an earlier one took.
  const std::uint64_t batch_millis = unix_millis_now();
  TakeNumber next = batch_millis;
  for (std::size_t i = 0; i < takes.size(); ++i) {
    CapturedTake& take = takes[i];
    if (take.samples.empty()) {
      daw::log_line(kLogPrefix, "skip empty take: track=" + take.track_id);
      continue;
    }
    TakeNumber n = std::max(next, static_cast<TakeNumber>(batch_millis) + i);
    auto result = write_numbered_take_wav(take, base_folder, n);
    next = n + 1;
    // The samples are on disk (or lost); free them before the next take is written.
    std::vector<float>().swap(take.samples);
    if (!result) {
      // The file errors are the audio engine's input/output kind.
      daw::log_line(kLogPrefix, "wav write failed: track=" + take.track_id + ": " +
                                    daw::AudioEngineError::io(result.error()).to_string());
      continue;
    }
    if (written) written(std::move(result).value());
  }
}

}  // namespace korvanel::recording
