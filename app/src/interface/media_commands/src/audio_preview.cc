/*
 * Reads a preview file whole into raw bytes for the page. It first checks, cheapest first, that
 * the extension is supported, that the path is a regular file and that its size is within
 * kMaxPreviewBytes. An unsupported name is refused without touching the disk. read_to_end applies
 * the limit again while reading, because the file may grow after stat.
 */
#include "korvanel/interface/media_commands/audio_preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "daw/core/os_error.h"
#include "korvanel/audio/media/audio_clip_commands.h"

namespace korvanel::interface::media_commands {
namespace {

// Reads the open file to its end; a file that grew past the limit since its size was checked
// is refused rather than cut.
daw::Result<std::string> read_to_end(int fd, std::uint64_t expected, const std::string& path) {
  std::string bytes;
  // Reserving the stat size avoids regrowth in the usual case; a file that shrank just ends early
  // with fewer bytes.
  bytes.reserve(static_cast<std::size_t>(expected));
  // One 64 KiB stack buffer serves every read call.
  char buffer[65536];
  for (;;) {
    const ::ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // A read interrupted by a signal is retried rather than reported as a failure.
      if (errno == EINTR) continue;
      return daw::fail("read " + path + ": " + daw::os_error_text(errno));
    }
    if (got == 0) return bytes;
    // The limit is checked before appending, so bytes never holds more than kMaxPreviewBytes; a
    // file of exactly that size is accepted.
    if (bytes.size() + static_cast<std::size_t>(got) > kMaxPreviewBytes) {
      return daw::fail("preview file exceeds the 256 MB safety limit");
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

daw::Result<dispatch::RawBytes> read_audio_preview_file(const std::string& path) {
  if (!audio::media::is_supported_audio_extension(std::filesystem::path(path))) {
    return daw::fail("preview supports wav/mp3/flac/ogg/aif/aiff only");
  }
  // stat rather than lstat, so a symbolic link is judged by its target.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return daw::fail("read metadata " + path + ": " + daw::os_error_text(errno));
  }
  // Directories and other non-regular entries are refused before open, for example a folder named
  // folder.wav.
  if (!S_ISREG(info.st_mode)) return daw::fail("preview source is not a file: " + path);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kMaxPreviewBytes) return daw::fail("preview file exceeds the 256 MB safety limit");

  // O_CLOEXEC keeps the descriptor out of any child process started while it is open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return daw::fail("read " + path + ": " + daw::os_error_text(errno));
  auto bytes = read_to_end(fd, size, path);
  ::close(fd);
  // The descriptor is already closed here on both paths, so the error can be returned at once.
  if (!bytes) return daw::fail(std::move(bytes).error());
  return dispatch::RawBytes{std::move(bytes).value()};
}

}  // namespace korvanel::interface::media_commands
