#include "korvanel/recording/take_files.h"

#include <fcntl.h>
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

daw::Result<WrittenTake> write_take_wav(const CapturedTake& take,
                                        const std::filesystem::path& base_folder,
                                        std::string_view stem) {
  const std::uint16_t channels = std::max<std::uint16_t>(take.channel_count, 1);
  if (take.samples.size() < channels) return daw::fail("empty take for track " + take.track_id);

  const std::filesystem::path folder = base_folder / kRecordingsFolder;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return daw::fail("create " + folder.string() + ": " + error.message());

  const std::string file_name = std::string(stem) + ".wav";
  const std::filesystem::path target = folder / file_name;
  // Written under a name of its own and renamed only once complete and synced, so no
  // half-written file ever carries the take's name. The name still ends in ".wav", so a
  // leftover of a failed write shows among the unused recordings and can be deleted there.
  const std::filesystem::path partial = folder / (std::string(stem) + ".partial.wav");

  auto writer = daw::audio_graph::FloatWavWriter::create(partial, channels, take.sample_rate);
  if (!writer) return daw::fail("create wav " + target.string() + ": " + writer.error());
  if (auto written = writer->write(take.samples); !written) {
    return daw::fail("write wav " + target.string() + ": " + written.error());
  }
  if (auto finished = writer->finalize(); !finished) {
    return daw::fail("finalize wav " + target.string() + ": " + finished.error());
  }
  if (::rename(partial.c_str(), target.c_str()) != 0) {
    return daw::fail("finalize wav " + target.string() + ": " + daw::system_error_text(errno));
  }
  sync_folder(folder);

  WrittenTake written;
  written.track_id = take.track_id;
  written.absolute_path = target;
  written.relative_path = std::string(kRecordingsFolder) + "/" + file_name;
  written.frames = take.samples.size() / channels;
  written.start_beats = take.start_beats;
  written.start_sample = take.start_sample;
  written.sample_rate = take.sample_rate;
  written.channel_count = channels;
  written.truncated = take.truncated;
  return written;
}

void wav_writer_main(std::vector<CapturedTake> takes, const std::filesystem::path& base_folder,
                     const WrittenTakeSink& written) {
  // One reading for the batch: takes written in one millisecond still get distinct names.
  const std::uint64_t batch_millis = unix_millis_now();
  for (std::size_t i = 0; i < takes.size(); ++i) {
    CapturedTake& take = takes[i];
    if (take.samples.empty()) {
      daw::log_line(kLogPrefix, "skip empty take: track=" + take.track_id);
      continue;
    }
    const std::string stem =
        take_file_stem(take.track_id, static_cast<TakeNumber>(batch_millis) + i);
    auto result = write_take_wav(take, base_folder, stem);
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
