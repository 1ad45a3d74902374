#include "daw/audio_graph/wav_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "daw/core/system_error_text.h"

namespace daw::audio_graph {
namespace {

// The GUID tail shared by the PCM and float sub-formats; the first two bytes are the tag.
constexpr std::uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr std::uint16_t kTagPcm = 0x0001;
constexpr std::uint16_t kTagFloat = 0x0003;
constexpr std::uint16_t kTagExtensible = 0xFFFE;

std::uint16_t u16_at(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32_at(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

class FileReader {
 public:
  explicit FileReader(const std::filesystem::path& path) : path_(path) {}
  ~FileReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  Status open() {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return fail("open " + path_.string() + ": " + system_error_text(errno));
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return read_failure(errno);
    if (S_ISDIR(info.st_mode)) return read_failure(EISDIR);
    size_ = static_cast<std::uint64_t>(std::max<::off_t>(info.st_size, 0));
    return {};
  }

  std::uint64_t size() const { return size_; }

  // Reads up to `count` bytes at `offset`; how many came back goes to `got`.
  Status read_at(std::uint64_t offset, std::uint8_t* out, std::size_t count, std::size_t& got) {
    got = 0;
    while (got < count) {
      const ::ssize_t n = ::pread(fd_, out + got, count - got, static_cast<::off_t>(offset + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return read_failure(errno);
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return {};
  }

  Unexpected<std::string> invalid(const std::string& what) const {
    return fail(path_.string() + ": " + what);
  }

 private:
  Unexpected<std::string> read_failure(int error) const {
    return fail("read " + path_.string() + ": " + system_error_text(error));
  }

  const std::filesystem::path& path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

std::string hex_tag(std::uint16_t tag) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(tag));
  return text;
}

// Fills the format fields of `header` from a fmt chunk of `size` bytes, or says what is wrong.
std::optional<std::string> parse_fmt(const std::uint8_t* fmt, std::uint32_t size,
                                     WavHeader& header) {
  if (size < 16) return "fmt chunk too short";
  std::uint16_t tag = u16_at(fmt);
  header.channels = u16_at(fmt + 2);
  header.sample_rate = u32_at(fmt + 4);
  header.block_align = u16_at(fmt + 12);
  header.bits_per_sample = u16_at(fmt + 14);
  if (tag == kTagExtensible) {
    if (size < 40 || u16_at(fmt + 16) < 22) return "extensible fmt chunk too short";
    const std::uint16_t valid_bits = u16_at(fmt + 18);
    if (valid_bits > header.bits_per_sample) return "valid bits above the container's bits";
    if (std::memcmp(fmt + 26, kSubFormatTail, sizeof kSubFormatTail) != 0) {
      return "unsupported WAV sub-format";
    }
    header.extensible = true;
    tag = u16_at(fmt + 24);
  }
  const std::uint16_t bits = header.bits_per_sample;
  if (tag == kTagPcm) {
    header.format = WavSampleFormat::integer_pcm;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
      return "unsupported PCM sample size of " + std::to_string(bits) + " bits";
    }
  } else if (tag == kTagFloat) {
    header.format = WavSampleFormat::ieee_float;
    if (bits != 32 && bits != 64) {
      return "unsupported float sample size of " + std::to_string(bits) + " bits";
    }
  } else {
    return header.extensible ? std::string("unsupported WAV sub-format")
                             : "unsupported WAV format tag " + hex_tag(tag);
  }
  if (header.channels == 0) return "no channels";
  if (header.sample_rate == 0) return "sample rate 0";
  if (header.block_align != header.channels * (bits / 8)) {
    return "block align " + std::to_string(header.block_align) + " does not fit " +
           std::to_string(header.channels) + " channels of " + std::to_string(bits) + " bits";
  }
  return std::nullopt;
}

}  // namespace

Result<WavHeader> read_wav_header(const std::filesystem::path& path) {
  FileReader file(path);
  if (Status opened = file.open(); !opened) return fail(std::move(opened).error());

  std::array<std::uint8_t, 12> riff{};
  std::size_t got = 0;
  if (Status read = file.read_at(0, riff.data(), riff.size(), got); !read) {
    return fail(std::move(read).error());
  }
  if (got < riff.size() || std::memcmp(&riff[0], "RIFF", 4) != 0 ||
      std::memcmp(&riff[8], "WAVE", 4) != 0) {
    return file.invalid("not a RIFF/WAVE file");
  }

  WavHeader header;
  bool have_fmt = false;
  bool have_data = false;
  std::uint64_t offset = 12;
  // Chunks in any order; anything besides fmt and data (LIST, fact, PEAK, ...) is passed.
  while (offset + 8 <= file.size() && !(have_fmt && have_data)) {
    std::array<std::uint8_t, 8> chunk{};
    if (Status read = file.read_at(offset, chunk.data(), chunk.size(), got); !read) {
      return fail(std::move(read).error());
    }
    if (got < chunk.size()) break;
    const std::uint32_t size = u32_at(&chunk[4]);
    const std::uint64_t body = offset + 8;
    if (std::memcmp(&chunk[0], "fmt ", 4) == 0 && !have_fmt) {
      std::array<std::uint8_t, 40> fmt{};
      const std::size_t wanted = std::min<std::size_t>(size, fmt.size());
      if (Status read = file.read_at(body, fmt.data(), wanted, got); !read) {
        return fail(std::move(read).error());
      }
      if (got < wanted) return file.invalid("fmt chunk cut short");
      if (auto wrong = parse_fmt(fmt.data(), size, header)) return file.invalid(*wrong);
      have_fmt = true;
    } else if (std::memcmp(&chunk[0], "data", 4) == 0 && !have_data) {
      header.data_offset = body;
      header.data_bytes = std::min<std::uint64_t>(size, file.size() - body);
      have_data = true;
    }
    // Chunks are padded to an even length.
    offset = body + size + (size & 1u);
  }
  if (!have_fmt) return file.invalid("no fmt chunk");
  if (!have_data) return file.invalid("no data chunk");
  header.frame_count = header.data_bytes / header.block_align;
  return header;
}

}  // namespace daw::audio_graph
