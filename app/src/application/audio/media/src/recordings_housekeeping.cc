#include "korvanel/audio/media/recordings_housekeeping.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "daw/core/log.h"
#include "daw/core/utf8.h"

namespace korvanel::audio::media {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordingsPrefix = "recordings/";
constexpr std::string_view kLogPrefix = "[project-media] ";

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool has_wav_ending(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view ending = name.substr(name.size() - 4);
  constexpr std::string_view wav = ".wav";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = ending[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != wav[i]) return false;
  }
  return true;
}

std::uint64_t epoch_ms(fs::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

daw::Result<fs::path> app_audio_dir(const AppFolderResolver& resolver) {
  auto data = resolver.app_data_folder();
  if (!data) return daw::fail(std::move(data).error());
  return *data / "audio";
}

}  // namespace

std::vector<std::string_view> collect_recordings_refs(
    const std::vector<project::AudioFileRef>& refs) {
  std::vector<std::string_view> paths;
  for (const project::AudioFileRef& ref : refs) {
    if (ref.path.size() > 10 && ref.path.starts_with(kRecordingsPrefix)) paths.push_back(ref.path);
  }
  return paths;
}

std::vector<UnreferencedRecording> scan_unused_recordings(
    const fs::path& audio_dir, const std::vector<project::AudioFileRef>& refs) {
  std::vector<UnreferencedRecording> unused;
  std::error_code error;
  fs::directory_iterator entries(audio_dir / "recordings", error);
  if (error) return unused;
  const std::vector<std::string_view> protecting = collect_recordings_refs(refs);
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    if (!entry.is_regular_file(error) || error) {
      error.clear();
      continue;
    }
    const std::string name = entry.path().filename().string();
    if (!daw::is_valid_utf8(name) || !has_wav_ending(name)) continue;
    std::string path = std::string(kRecordingsPrefix) + name;
    if (std::find(protecting.begin(), protecting.end(), path) != protecting.end()) continue;
    const std::uintmax_t size = entry.file_size(error);
    if (error) {
      error.clear();
      continue;
    }
    const fs::file_time_type modified = entry.last_write_time(error);
    if (error) {
      error.clear();
      continue;
    }
    unused.push_back(UnreferencedRecording{std::move(path), size, epoch_ms(modified)});
  }
  std::stable_sort(unused.begin(), unused.end(),
                   [](const UnreferencedRecording& a, const UnreferencedRecording& b) {
                     return a.modified_epoch_ms > b.modified_epoch_ms;
                   });
  return unused;
}

bool is_safe_recording_path(std::string_view path) {
  if (path.empty() || is_separator(path.front()) || path.find('\0') != std::string_view::npos) {
    return false;
  }
  if (path.size() <= 10 || !path.starts_with(kRecordingsPrefix)) return false;
  std::size_t begin = 0;
  while (begin < path.size()) {
    std::size_t end = begin;
    while (end < path.size() && !is_separator(path[end]))
      ++end;
    if (path.substr(begin, end - begin) == "..") return false;
    begin = end + 1;
  }
  return true;
}

std::uint64_t delete_recordings_safely(const fs::path& audio_dir,
                                       const std::vector<std::string>& paths) {
  std::uint64_t deleted = 0;
  for (const std::string& path : paths) {
    if (!is_safe_recording_path(path)) {
      daw::log_line(kLogPrefix, "refuse to delete unsafe path: " + path);
      continue;
    }
    const fs::path target = audio_dir / fs::path(path);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(target, error);
    if (!error && fs::is_directory(status)) error = std::make_error_code(std::errc::is_a_directory);
    if (!error && !fs::remove(target, error) && !error) {
      error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (error) {
      daw::log_line(kLogPrefix, "delete failed: " + target.string() + " \u2014 " + error.message());
      continue;
    }
    ++deleted;
  }
  return deleted;
}

daw::Result<std::vector<UnreferencedRecording>> recordings_scan_unused_body(
    const AppFolderResolver& resolver, const std::vector<project::AudioFileRef>& refs) {
  auto audio = app_audio_dir(resolver);
  if (!audio) return daw::fail(std::move(audio).error());
  return scan_unused_recordings(*audio, refs);
}

daw::Result<std::uint64_t> recordings_delete_files_body(const AppFolderResolver& resolver,
                                                        const std::vector<std::string>& paths) {
  auto audio = app_audio_dir(resolver);
  if (!audio) return daw::fail(std::move(audio).error());
  return delete_recordings_safely(*audio, paths);
}

}  // namespace korvanel::audio::media
