/*
 * Finds and deletes WAV files in the app's audio/recordings folder that no project reference uses.
 * scan_unused_recordings lists regular files there whose names are valid UTF-8 and end in .wav in
 * any letter case. It leaves out each one whose "recordings/<name>" path a reference holds, and
 * sorts the rest newest first. delete_recordings_safely accepts only relative "recordings/" paths
 * without ".." components, and removes each through remove_below, which opens folder after folder
 * with O_NOFOLLOW. Both _body functions first derive the audio folder as app_data_dir()/"audio",
 * and fail when that folder cannot be found.
 */
#include "korvanel/audio/media/recordings_housekeeping.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "daw/core/log.h"
#include "daw/core/os_error.h"
#include "daw/core/utf8.h"

namespace korvanel::audio::media {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordingsPrefix = "recordings/";
constexpr std::string_view kLogPrefix = "[project-media] ";

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// Compares the last four characters with ".wav" after lowering ASCII capitals only, so "TAKE.WAV"
// and "a.Wav" pass; a name shorter than four characters never does.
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

// Converts a file time to milliseconds since the system clock's epoch. Earlier times clamp to 0 so
// the unsigned result cannot wrap.
std::uint64_t epoch_ms(fs::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

daw::Result<fs::path> app_audio_dir(const AppBaseFolders& resolver) {
  auto data = resolver.app_data_dir();
  if (!data) return daw::fail(std::move(data).error());
  return *data / "audio";
}

// Tells whether name inside the open folder is itself a link; the stat does not follow it.
bool is_link_at(int folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Closes a descriptor when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes the held descriptor before taking the new one, so stepping down a path keeps just one
  // folder open.
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Removes the file `relative` ("recordings/…", already checked safe) below `audio_dir`,
// walking its folders one descriptor at a time without following links, so a linked
// "recordings" or sub-folder can never lead the removal elsewhere; a link as the last
// component is removed itself. Answers 0, ELOOP when a folder on the way is a link, EISDIR
// for a folder, or the failing call's errno.
int remove_below(const fs::path& audio_dir, std::string_view relative) {
  std::vector<std::string> names;
  // Splits on '/' only and drops empty pieces, so "recordings//a.wav" gives {"recordings",
  // "a.wav"}. A trailing slash leaves no empty last name, which is why names_folder records it
  // separately.
  for (std::size_t begin = 0; begin <= relative.size();) {
    std::size_t end = relative.find('/', begin);
    if (end == std::string_view::npos) end = relative.size();
    if (end > begin) names.emplace_back(relative.substr(begin, end - begin));
    begin = end + 1;
  }
  const bool names_folder = relative.ends_with('/');
  Descriptor folder(::open(audio_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return errno;
  // For a file path, every name but the last is a folder to enter; e.g. "recordings/take.wav"
  // enters only "recordings".
  const std::size_t folders = names_folder ? names.size() : names.size() - 1;
  for (std::size_t i = 0; i < folders; ++i) {
    const int next =
        ::openat(folder.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // O_NOFOLLOW makes openat refuse a link. An ENOTDIR is turned into ELOOP when the name is a
    // link, so the caller sees a link the same way every time, while a plain file in the way keeps
    // ENOTDIR.
    if (next < 0) return errno == ENOTDIR && is_link_at(folder.get(), names[i]) ? ELOOP : errno;
    folder.reset(next);
  }
  if (names_folder) return EISDIR;
  struct stat info {};
  // The last name is examined without following it. A link there is unlinked itself rather than
  // its target, and a folder is refused before unlinkat sees it.
  if (::fstatat(folder.get(), names.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (::unlinkat(folder.get(), names.back().c_str(), 0) != 0) return errno;
  return 0;
}

}  // namespace

std::vector<std::string_view> collect_recordings_refs(
    const std::vector<project::AudioFileRef>& refs) {
  std::vector<std::string_view> paths;
  for (const project::AudioFileRef& ref : refs) {
    // Keeps views into refs of the paths under "recordings/", whatever the reference's source;
    // they stay valid only while refs does.
    if (ref.path.size() > 10 && ref.path.starts_with(kRecordingsPrefix)) paths.push_back(ref.path);
  }
  return paths;
}

std::vector<UnreferencedRecording> scan_unused_recordings(
    const fs::path& audio_dir, const std::vector<project::AudioFileRef>& refs) {
  std::vector<UnreferencedRecording> unused;
  std::error_code error;
  // A missing or unreadable recordings folder gives an empty list, not an error.
  fs::directory_iterator entries(audio_dir / "recordings", error);
  if (error) return unused;
  const std::vector<std::string_view> protecting = collect_recordings_refs(refs);
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    // is_regular_file on an entry follows links, so a link to a file is listed too. Entries whose
    // type cannot be read are passed over.
    if (!entry.is_regular_file(error) || error) {
      error.clear();
      continue;
    }
    const std::string name = entry.path().filename().string();
    if (!daw::is_valid_utf8(name) || !has_wav_ending(name)) continue;
    std::string path = std::string(kRecordingsPrefix) + name;
    // Exact, case-sensitive match against each reference path: a reference "recordings/Take.wav"
    // does not protect "take.wav".
    if (std::find(protecting.begin(), protecting.end(), path) != protecting.end()) continue;
    // A file whose size or time cannot be read is left out of the list.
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
  // Stable, so files with equal times keep their directory order.
  std::stable_sort(unused.begin(), unused.end(),
                   [](const UnreferencedRecording& a, const UnreferencedRecording& b) {
                     return a.modified_epoch_ms > b.modified_epoch_ms;
                   });
  return unused;
}

// Refuses an empty path, a leading '/' or '\\', an embedded NUL, a path of 10 characters or fewer,
// one not starting with "recordings/", and any ".." component between either kind of separator. So
// "recordings\\..\\x.wav" fails while "recordings/a/b.wav" passes.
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

// Each path is handled on its own: a refused or failed path never stops the rest, and only files
// actually removed are counted.
std::uint64_t delete_recordings_safely(const fs::path& audio_dir,
                                       const std::vector<std::string>& paths) {
  std::uint64_t deleted = 0;
  for (const std::string& path : paths) {
    if (!is_safe_recording_path(path)) {
      daw::log_line(kLogPrefix, "refuse to delete unsafe path: " + path);
      continue;
    }
    const int error = remove_below(audio_dir, path);
    if (error == ELOOP) {
      // "recordings" or a folder below it is a link: its files are not ours to delete.
      daw::log_line(kLogPrefix, "refuse to delete unsafe path: " + path);
      continue;
    }
    // Any other failure, including EISDIR for a folder, is logged with the full target and the
    // path is skipped.
    if (error != 0) {
      const fs::path target = audio_dir / fs::path(path);
      daw::log_line(kLogPrefix,
                    "delete failed: " + target.string() + " \u2014 " + daw::os_error_text(error));
      continue;
    }
    ++deleted;
  }
  return deleted;
}

daw::Result<std::vector<UnreferencedRecording>> recordings_scan_unused_body(
    const AppBaseFolders& resolver, const std::vector<project::AudioFileRef>& refs) {
  auto audio = app_audio_dir(resolver);
  if (!audio) return daw::fail(std::move(audio).error());
  return scan_unused_recordings(*audio, refs);
}

daw::Result<std::uint64_t> recordings_delete_files_body(const AppBaseFolders& resolver,
                                                        const std::vector<std::string>& paths) {
  auto audio = app_audio_dir(resolver);
  if (!audio) return daw::fail(std::move(audio).error());
  return delete_recordings_safely(*audio, paths);
}

}  // namespace korvanel::audio::media
