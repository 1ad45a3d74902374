/*
 * Creates the silent WAV a bridge binding plays, inside the "audio" folder beside the project
 * file. prepare_ara_bridge_media checks the binding id and rate, names the file
 * "ara-bridge/<id>.wav" and passes it to write_ara_bridge_media. That function validates both
 * paths, makes sure each folder on the way is a real directory, creating missing ones, and reuses
 * an existing byte-identical file. Otherwise the bytes go to a new temporary file beside the
 * target, which is written, fsynced, closed and renamed over it. Failures travel as
 * AraBridgeMediaError and become a reply code and text at the end.
 */
#include "korvanel/ara/bridge_media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "daw/core/os_error.h"
#include "daw/core/utf8.h"

namespace korvanel::ara {
namespace {

namespace fs = std::filesystem;
using Error = AraBridgeMediaError;

// write_ara_bridge_media refuses rates above kMaxHeaderRate, or whose 8 bytes per frame exceed
// kMaxDataBytes, before bridge_media_wav computes 8 * rate in 32 bits.
constexpr std::uint64_t kMaxHeaderRate = 536870911;
constexpr std::uint64_t kMaxDataBytes = 4294967251;

Error invalid_project_path(std::string reason) {
  return {Error::Kind::InvalidProjectPath, std::move(reason), 0};
}
// Paths go through daw::make_valid_utf8, so the detail text is valid UTF-8 whatever bytes the path
// holds.
Error unsafe_relative(const fs::path& path) {
  return {Error::Kind::UnsafeRelativePath, daw::make_valid_utf8(path.string()), 0};
}
Error unsafe_destination(const fs::path& path) {
  return {Error::Kind::UnsafeDestinationPath, daw::make_valid_utf8(path.string()), 0};
}
// The detail reads "<operation> <path>: <system text>", and text() returns it unchanged.
Error filesystem(std::string_view operation, const fs::path& path, int error) {
  return {Error::Kind::Filesystem,
          std::string(operation) + " " + daw::make_valid_utf8(path.string()) + ": " +
              daw::os_error_text(error),
          0};
}

// Least significant byte first, as the WAV fields are stored. Example: 16 becomes 10 00.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
// Four bytes, least significant first. Example: 384000 becomes 00 DC 05 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
  }
}
// Appends the tag's characters with no terminator; every tag used here has four characters.
void put_tag(std::vector<std::uint8_t>& out, std::string_view tag) {
  out.insert(out.end(), tag.begin(), tag.end());
}

// Rejects empty, "." and ".." components and any with a root name or root directory, so joining
// the parts onto a base cannot climb out of it or replace it.
bool is_normal_component(const fs::path& part) {
  return !part.empty() && part != "." && part != ".." && !part.has_root_name() &&
         !part.has_root_directory();
}

// A real folder there afterwards: an existing entry must be one (not a link); a missing one
// is created alone, and one created by someone else meanwhile is accepted.
daw::Expected<void, Error> ensure_bridge_media_folder(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return daw::Unexpected(unsafe_destination(folder));
  }
  // Any lstat failure other than absence is reported, not treated as a missing folder.
  if (errno != ENOENT) return daw::Unexpected(filesystem("inspect bridge media directory", folder, errno));
  // EEXIST is accepted because another process may create the folder between the two calls; the
  // second lstat then decides whether what exists is a real directory and not a link or file.
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    return daw::Unexpected(filesystem("create bridge media directory", folder, errno));
  }
  if (::lstat(folder.c_str(), &info) != 0) {
    return daw::Unexpected(filesystem("inspect bridge media directory", folder, errno));
  }
  if (!S_ISDIR(info.st_mode)) return daw::Unexpected(unsafe_destination(folder));
  return {};
}

// Nothing there, or something that a rename may replace: no folder and no link.
daw::Expected<void, Error> inspect_bridge_media_destination(const fs::path& file) {
  struct stat info {};
  // A missing file passes: the comparison treats it as not identical, and publishing creates it.
  if (::lstat(file.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return daw::Unexpected(filesystem("inspect bridge media destination", file, errno));
  }
  // A link is refused even when it points to a regular file, and so is a directory, which the
  // rename could not replace with a file.
  if (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) {
    return daw::Unexpected(unsafe_destination(file));
  }
  return {};
}

// Owns one descriptor and closes it on destruction. close() sets it to -1 so the destructor does
// not close it again, and returns ::close's result so a failing close can be reported.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }
  int get() const { return fd_; }
  int close() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Reads into `out` until end of file or `capacity` bytes; false with errno on failure.
bool read_up_to(int fd, std::vector<std::uint8_t>& out, std::size_t capacity) {
  // The buffer is sized to `capacity` up front and shrunk to what arrived; EINTR retries, and end
  // of file stops early.
  out.resize(capacity);
  std::size_t filled = 0;
  while (filled < capacity) {
    const ssize_t got = ::read(fd, out.data() + filled, capacity - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  out.resize(filled);
  return true;
}

// True when the file holds exactly `wav`; a missing file or another content is false.
daw::Expected<bool, Error> compare_existing_bridge_media(const fs::path& file,
                                                         const std::vector<std::uint8_t>& wav) {
  // O_NOFOLLOW: a link slipped in after the inspection is refused, not read through.
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  // ENOENT means the file vanished after the inspection and counts as not identical; with
  // O_NOFOLLOW a link fails with another errno and is reported.
  if (fd.get() < 0) {
    if (errno == ENOENT) return false;
    return daw::Unexpected(filesystem("read existing bridge media", file, errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return daw::Unexpected(filesystem("read existing bridge media", file, errno));
  }
  // Type and size are checked on the open descriptor first, so a special file or one of another
  // length is rejected without reading it.
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != wav.size()) {
    return false;
  }
  std::vector<std::uint8_t> existing;
  // Reading one byte past the expected size catches a file that grew after fstat: the extra byte
  // makes `existing` longer than `wav` and the comparison false.
  if (!read_up_to(fd.get(), existing, wav.size() + 1)) {
    return daw::Unexpected(filesystem("read existing bridge media", file, errno));
  }
  return existing == wav;
}

fs::path temporary_path(const fs::path& file) {
  // Shared by every call in the process, so two writes of the same file get different names, and
  // the process id separates processes. Example: "b1.wav" in process 4242 with counter 0 gives
  // ".b1.wav.tmp-4242-0".
  static std::atomic<std::uint64_t> counter{0};
  const std::string name = file.filename().string();
  // A file name that is not valid UTF-8 is replaced by a fixed one; only the target's parent
  // folder is kept.
  const std::string shown = daw::is_valid_utf8(name) ? name : std::string("ara-bridge.wav");
  return file.parent_path() /
         ("." + shown + ".tmp-" + std::to_string(::getpid()) + "-" +
          std::to_string(counter.fetch_add(1)));
}

// Loops because write may store fewer bytes than asked; EINTR retries, and any other error returns
// false with errno set.
bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(put);
  }
  return true;
}

daw::Expected<void, Error> publish_bridge_media(const fs::path& file,
                                                const std::vector<std::uint8_t>& wav) {
  const fs::path temporary = temporary_path(file);
  // O_EXCL refuses an existing file and O_NOFOLLOW a link, so the bytes go into a newly created
  // file.
  FileDescriptor fd(::open(temporary.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (fd.get() < 0) {
    return daw::Unexpected(filesystem("create temporary bridge media", temporary, errno));
  }
  // errno is saved first because close and unlink may change it; the unlink keeps a failed step
  // from leaving the temporary file behind.
  const auto give_up = [&](std::string_view operation, const fs::path& path) {
    const int error = errno;
    fd.close();
    ::unlink(temporary.c_str());  // best effort; the step's failure is what counts
    return daw::Unexpected(filesystem(operation, path, error));
  };
  if (!write_all(fd.get(), wav)) return give_up("write temporary bridge media", temporary);
  // The data is flushed to disk before the rename, so the file that gets the final name already
  // has its contents stored.
  if (::fsync(fd.get()) != 0) return give_up("sync temporary bridge media", temporary);
  if (fd.close() != 0) return give_up("sync temporary bridge media", temporary);
  // rename replaces a regular file at the target in one step, so readers see either the old file
  // or the whole new one.
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    return give_up("publish bridge media", file);
  }
  return {};
}

// Case-insensitive over ASCII: CON, PRN, AUX, NUL, and COM or LPT followed by one digit from 1 to
// 9. Example: "Com3" is reserved, "com0" and "console" are not.
bool is_reserved_device_name(std::string_view id) {
  std::string lower(id);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) &&
         lower[3] >= '1' && lower[3] <= '9';
}

}  // namespace

// Unsafe destinations report as invalid_project_path, and unsafe relative paths as
// invalid_binding_id, since prepare_ara_bridge_media builds the relative path from the binding id.
AraBridgeMediaErrorCode AraBridgeMediaError::code() const {
  switch (kind) {
    case Kind::InvalidProjectPath:
    case Kind::UnsafeDestinationPath:
      return AraBridgeMediaErrorCode::invalid_project_path;
    case Kind::UnsafeRelativePath:
      return AraBridgeMediaErrorCode::invalid_binding_id;
    case Kind::InvalidSampleRate:
      return AraBridgeMediaErrorCode::invalid_sample_rate;
    case Kind::Filesystem:
      break;
  }
  return AraBridgeMediaErrorCode::filesystem;
}

// Filesystem errors already hold their full message in detail, so it is returned as is.
std::string AraBridgeMediaError::text() const {
  switch (kind) {
    case Kind::InvalidProjectPath:
      return "invalid project path: " + detail;
    case Kind::UnsafeRelativePath:
      return "unsafe project media relative path: " + detail;
    case Kind::UnsafeDestinationPath:
      return "unsafe project media destination path: " + detail;
    case Kind::InvalidSampleRate:
      return "invalid bridge media sample rate: " + std::to_string(sample_rate);
    case Kind::Filesystem:
      break;
  }
  return detail;
}

// Eight bytes per frame, two 32-bit float channels, for one second of frames. Example: 48000 gives
// data_bytes 384000, a RIFF size of 384036 and 384044 bytes in all. The product is computed in 32
// bits, so a rate must pass write_ara_bridge_media's check before it reaches here.
std::vector<std::uint8_t> bridge_media_wav(std::uint32_t sample_rate) {
  const std::uint32_t data_bytes = 8 * sample_rate;
  std::vector<std::uint8_t> wav;
  wav.reserve(44 + std::size_t{data_bytes});
  put_tag(wav, "RIFF");
  put_u32(wav, 36 + data_bytes);
  put_tag(wav, "WAVE");
  put_tag(wav, "fmt ");
  put_u32(wav, 16);
  put_u16(wav, 3);  // IEEE float
  put_u16(wav, 2);
  put_u32(wav, sample_rate);
  // The byte rate equals data_bytes because the file lasts exactly one second.
  put_u32(wav, data_bytes);
  put_u16(wav, 8);
  put_u16(wav, 32);
  put_tag(wav, "data");
  put_u32(wav, data_bytes);
  // Samples are zero-filled, and an all-zero 32-bit float is 0.0, so the data is silence.
  wav.resize(44 + std::size_t{data_bytes}, 0);
  return wav;
}

bool is_valid_bridge_binding_id(std::string_view binding_id) {
  // Length is counted in bytes; with only ASCII accepted, that equals characters.
  if (binding_id.empty() || binding_id.size() > kMaxBridgeBindingIdBytes) return false;
  for (const char c : binding_id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return !is_reserved_device_name(binding_id);
}

daw::Expected<AraBridgeMediaReply, AraBridgeMediaErrorReply> prepare_ara_bridge_media(
    const std::filesystem::path& project_path, std::string_view binding_id,
    std::optional<std::uint32_t> sample_rate) {
  if (!is_valid_bridge_binding_id(binding_id)) {
    return daw::Unexpected(AraBridgeMediaErrorReply{
        AraBridgeMediaErrorCode::invalid_binding_id,
        "ARA binding ID must be 1..=" + std::to_string(kMaxBridgeBindingIdBytes) +
            " ASCII letters, digits, '-' or '_', and not a reserved device name"});
  }
  // An absent rate means 48000. The inclusive 8000..384000 range is narrower than what
  // write_ara_bridge_media accepts, which sets no lower limit.
  const std::uint32_t rate = sample_rate.value_or(kDefaultBridgeSampleRate);
  if (rate < kMinBridgeSampleRate || rate > kMaxBridgeSampleRate) {
    return daw::Unexpected(AraBridgeMediaErrorReply{
        AraBridgeMediaErrorCode::invalid_sample_rate,
        "ARA bridge sample rate must be between " + std::to_string(kMinBridgeSampleRate) +
            " and " + std::to_string(kMaxBridgeSampleRate) + " Hz"});
  }
  // The id check above keeps this file name a single plain component.
  const std::string file_name = std::string(binding_id) + ".wav";
  const fs::path relative = fs::path("ara-bridge") / file_name;
  auto written = write_ara_bridge_media(project_path, relative, rate);
  if (!written) {
    return daw::Unexpected(AraBridgeMediaErrorReply{written.error().code(), written.error().text()});
  }
  // The path is the full written location made valid UTF-8; the media reference names the same
  // file relative to the project's audio folder, tagged "project".
  return AraBridgeMediaReply{daw::make_valid_utf8(written->path.string()),
                             {"project", "ara-bridge/" + file_name, std::nullopt},
                             rate,
                             2,
                             rate,
                             written->reused};
}

daw::Expected<WrittenBridgeMedia, AraBridgeMediaError> write_ara_bridge_media(
    const std::filesystem::path& project_path, const std::filesystem::path& relative_media_path,
    std::uint32_t sample_rate) {
  // The path must be absolute and name a file other than "." or "..", with no ".." anywhere, so
  // parent_path cannot step upward.
  if (!project_path.is_absolute()) {
    return daw::Unexpected(invalid_project_path("an absolute project file path is required"));
  }
  const fs::path file_name = project_path.filename();
  bool normalized = !file_name.empty() && file_name != "." && file_name != "..";
  for (const auto& part : project_path) {
    if (part == "..") normalized = false;
  }
  if (!normalized) {
    return daw::Unexpected(invalid_project_path(
        "the project file path must be normalized and include a file name"));
  }
  const fs::path project_folder = project_path.parent_path();
  if (project_folder.empty()) {
    return daw::Unexpected(invalid_project_path("the project file path has no parent directory"));
  }
  bool relative_ok = !relative_media_path.empty() && relative_media_path.is_relative();
  for (const auto& part : relative_media_path) {
    if (!is_normal_component(part)) relative_ok = false;
  }
  if (!relative_ok) return daw::Unexpected(unsafe_relative(relative_media_path));
  // Rates beyond what the header fields can hold are refused here, since the caller may pass any
  // 32-bit rate.
  if (sample_rate > kMaxHeaderRate || 8 * std::uint64_t{sample_rate} > kMaxDataBytes) {
    return daw::Unexpected(Error{Error::Kind::InvalidSampleRate, {}, sample_rate});
  }

  const std::vector<std::uint8_t> wav = bridge_media_wav(sample_rate);
  const fs::path audio_folder = project_folder / "audio";
  const fs::path media_file = audio_folder / relative_media_path;
  // Checks audio and then each folder of the relative path, creating missing ones, and finally the
  // target itself. Nothing under audio is entered until it is confirmed to be a directory.
  const auto check_places = [&]() -> daw::Expected<void, Error> {
    if (auto ok = ensure_bridge_media_folder(audio_folder); !ok) return ok;
    fs::path folder = audio_folder;
    for (const auto& part : relative_media_path.parent_path()) {
      if (!is_normal_component(part)) return daw::Unexpected(unsafe_relative(relative_media_path));
      folder /= part;
      if (auto ok = ensure_bridge_media_folder(folder); !ok) return ok;
    }
    return inspect_bridge_media_destination(media_file);
  };
  if (auto ok = check_places(); !ok) return daw::Unexpected(std::move(ok).error());
  // Identical bytes already in place mean nothing is written, and the result is marked reused.
  auto identical = compare_existing_bridge_media(media_file, wav);
  if (!identical) return daw::Unexpected(std::move(identical).error());
  if (*identical) return WrittenBridgeMedia{media_file, true};
  // Folders and target are checked again just before publishing, so a link or folder put there
  // during the comparison is refused.
  if (auto ok = check_places(); !ok) return daw::Unexpected(std::move(ok).error());
  if (auto ok = publish_bridge_media(media_file, wav); !ok) {
    return daw::Unexpected(std::move(ok).error());
  }
  return WrittenBridgeMedia{media_file, false};
}

}  // namespace korvanel::ara
