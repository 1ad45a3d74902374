/*
 * Writes 32-bit IEEE float samples into a WAV file with an extensible-format header, streaming
 * them to disk as they arrive. create opens the file and writes the full header with both size
 * fields at zero; write gathers small pieces in a 16384-sample buffer and sends large ones
 * straight to the file; finalize flushes, patches the two size fields in place with pwrite, syncs
 * and closes. All of these share one heap-held State, whose fd of -1 marks a writer that is
 * finished or never opened. Samples reach the file in little-endian byte order whatever the host's
 * order.
 */
#include "daw/audio_graph/float_wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "daw/core/system_error_text.h"

namespace daw::audio_graph {
namespace {

// Only pure little- or big-endian hosts are handled; write_samples picks its path from this.
static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT as it lies in the file.
constexpr std::uint8_t kIeeeFloatSubFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr std::size_t kBufferSamples = 16384;  // 64 KiB

// Little-endian store, low byte first: 0xFFFE becomes FE FF.
void put_u16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

// Little-endian store, least significant byte first: 40 becomes 28 00 00 00.
void put_u32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Writes all of `bytes` at the file position; the count actually written goes to `done`.
Status write_all(int fd, const std::uint8_t* bytes, std::size_t size, std::uint64_t& done) {
  // Loops because write may take only part of the buffer; EINTR retries, and a zero return is
  // reported as EIO so the loop cannot spin. `done` grows after every partial write, so after a
  // failure it still holds what reached the file.
  while (size > 0) {
    const ::ssize_t count = ::write(fd, bytes, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (count == 0) return fail(system_error_text(EIO));
    done += static_cast<std::uint64_t>(count);
    bytes += count;
    size -= static_cast<std::size_t>(count);
  }
  return {};
}

// Same loop as write_all but at an explicit offset, which leaves the file position untouched;
// finalize uses it to patch fields inside the header.
Status pwrite_all(int fd, const std::uint8_t* bytes, std::size_t size, ::off_t offset) {
  while (size > 0) {
    const ::ssize_t count = ::pwrite(fd, bytes, size, offset);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (count == 0) return fail(system_error_text(EIO));
    bytes += count;
    size -= static_cast<std::size_t>(count);
    offset += count;
  }
  return {};
}

}  // namespace

std::array<std::uint8_t, kFloatWavHeaderBytes> float_wav_header(std::uint16_t channels,
                                                                std::uint32_t sample_rate,
                                                                std::uint32_t data_bytes) {
  // Zero channels are treated as one, matching what create stores.
  const std::uint16_t c = std::max<std::uint16_t>(channels, 1);
  // One mask bit per channel, low bit first: 2 channels give 0x3; from 18 channels on, the mask
  // stays at 18 bits set.
  const std::uint32_t mask = c >= 18 ? 0x3FFFFu : (1u << c) - 1u;
  std::array<std::uint8_t, kFloatWavHeaderBytes> h{};
  std::memcpy(&h[0], "RIFF", 4);
  // Sizes above the limit only come from callers of this function, never from the writer.
  put_u32(&h[4], data_bytes > 0xFFFF'FFFFu - 60 ? 0xFFFF'FFFFu : data_bytes + 60);
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  // A 40-byte fmt body with format tag 0xFFFE (extensible), then channels and sample rate.
  put_u32(&h[16], 40);
  put_u16(&h[20], 0xFFFE);
  put_u16(&h[22], c);
  put_u32(&h[24], sample_rate);
  // Computed in 64 bits before narrowing, e.g. 48000 Hz stereo gives 48000 * 2 * 4 = 384000.
  put_u32(&h[28], static_cast<std::uint32_t>(std::uint64_t{sample_rate} * c * 4));
  // Block align is one frame: four bytes per channel.
  put_u16(&h[32], static_cast<std::uint16_t>(c * 4u));
  put_u16(&h[34], 32);
  // Extension size 22, then 32 valid bits, the channel mask and the sub-format GUID.
  put_u16(&h[36], 22);
  put_u16(&h[38], 32);
  put_u32(&h[40], mask);
  std::memcpy(&h[44], kIeeeFloatSubFormat, 16);
  std::memcpy(&h[60], "data", 4);
  put_u32(&h[64], data_bytes);
  return h;
}

// sample_count counts what write accepted, including samples still buffered or lost to a failed
// write, while bytes_on_disk counts only bytes the system actually took.
struct FloatWavWriter::State {
  int fd = -1;
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 0;
  std::uint64_t sample_count = 0;   // accepted by write()
  std::uint64_t bytes_on_disk = 0;  // sample bytes the system took
  bool failed = false;
  std::vector<float> buffer;

  // A writer dropped without finalize still gets its sizes patched and its file closed; the
  // resulting status is discarded.
  ~State() {
    if (fd >= 0) static_cast<void>(finalize());
  }

  Status flush_buffer() {
    if (buffer.empty()) return {};
    const Status written = write_samples(buffer.data(), buffer.size());
    // The buffer empties even when the write failed; `failed` then blocks every later write.
    buffer.clear();
    return written;
  }

  Status write_samples(const float* samples, std::size_t count) {
    // On little-endian hosts the floats' memory already has the file's byte order, so no copy is
    // made.
    if constexpr (std::endian::native == std::endian::little) {
      Status written = write_all(fd, reinterpret_cast<const std::uint8_t*>(samples),
                                 count * sizeof(float), bytes_on_disk);
      if (!written) failed = true;
      return written;
    } else {
      // Big-endian hosts copy each float's bit pattern into little-endian bytes first.
      std::vector<std::uint8_t> bytes(count * 4);
      for (std::size_t i = 0; i < count; ++i)
        put_u32(&bytes[4 * i], std::bit_cast<std::uint32_t>(samples[i]));
      Status written = write_all(fd, bytes.data(), bytes.size(), bytes_on_disk);
      if (!written) failed = true;
      return written;
    }
  }

  // Runs once: after fd becomes -1 a later call returns success without doing anything.
  Status finalize() {
    if (fd < 0) return {};
    // After a failed write the file lacks samples the caller handed over: say so again.
    Status outcome = failed ? Status(fail("an earlier write failed")) : flush_buffer();
    buffer.clear();
    // Whole samples only: a torn last write leaves no half sample counted.
    const auto data_bytes = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(bytes_on_disk / 4 * 4, kMaxFloatWavDataBytes));
    const auto header = float_wav_header(channels, sample_rate, data_bytes);
    // Only the RIFF size at offset 4 and the data size at offset 64 change; the rest was written
    // by create with the same channels and rate.
    Status sizes = pwrite_all(fd, &header[4], 4, 4);
    if (sizes) sizes = pwrite_all(fd, &header[64], 4, 64);
    // The first error wins; a size-patch failure replaces only a success.
    if (outcome && !sizes) outcome = std::move(sizes);
    // Data reaches storage before success is reported; skipped once anything has failed.
    if (outcome && ::fdatasync(fd) != 0) outcome = fail(system_error_text(errno));
    // The descriptor is closed on every path, but a close error only replaces a success.
    if (::close(fd) != 0 && outcome) outcome = fail(system_error_text(errno));
    fd = -1;
    // Checked after closing, so the file is still completed; e.g. 5 samples at 2 channels are
    // reported as a partial frame.
    if (outcome && sample_count % channels != 0) {
      outcome =
          fail("sample count " + std::to_string(sample_count) +
               " is not a whole number of frames of " + std::to_string(channels) + " channels");
    }
    return outcome;
  }
};

FloatWavWriter::FloatWavWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
FloatWavWriter::FloatWavWriter(FloatWavWriter&& other) noexcept = default;
FloatWavWriter& FloatWavWriter::operator=(FloatWavWriter&& other) noexcept = default;
FloatWavWriter::~FloatWavWriter() = default;

Result<FloatWavWriter> FloatWavWriter::create(const std::filesystem::path& path,
                                              std::uint16_t channels, std::uint32_t sample_rate,
                                              WavCreateMode mode) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  // Exclusive mode fails if the file exists; otherwise an existing file is truncated.
  flags |= mode == WavCreateMode::exclusive ? O_EXCL : O_TRUNC;
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return fail(system_error_text(errno));
  auto state = std::make_unique<State>();
  state->fd = fd;
  state->channels = std::max<std::uint16_t>(channels, 1);
  state->sample_rate = sample_rate;
  // The header goes out with a data size of 0, so the file has its final layout from the start and
  // finalize only patches sizes.
  const auto header = float_wav_header(state->channels, sample_rate, 0);
  std::uint64_t header_written = 0;
  if (Status written = write_all(fd, header.data(), header.size(), header_written); !written) {
    ::close(fd);
    // Resets fd so the State destructor does not finalize an already closed descriptor.
    state->fd = -1;
    return fail(std::move(written).error());
  }
  state->buffer.reserve(kBufferSamples);
  return FloatWavWriter(std::move(state));
}

Status FloatWavWriter::write(std::span<const float> samples) {
  State& s = *state_;
  if (s.fd < 0) return fail("the WAV file is already finished");
  if (s.failed) return fail("an earlier write failed");
  // sample_count never exceeds kMaxFloatWavDataBytes / 4, so the subtraction cannot wrap, and
  // comparing this way avoids overflowing the sum.
  if (samples.size() > (kMaxFloatWavDataBytes / 4) - s.sample_count) {
    return fail("the data would pass the 4 GiB size limit of a WAV file");
  }
  // Counted before any write, so samples whose write fails still count as accepted.
  s.sample_count += samples.size();
  // Small pieces gather in the buffer; a large one goes to the file straight from the
  // caller's memory once the buffer is out of the way.
  if (s.buffer.size() + samples.size() <= kBufferSamples) {
    s.buffer.insert(s.buffer.end(), samples.begin(), samples.end());
    // A buffer that fills exactly is written at once.
    if (s.buffer.size() == kBufferSamples) return s.flush_buffer();
    return {};
  }
  // Example: 10000 buffered plus 8000 arriving exceed 16384, so the 10000 go out and the 8000
  // start a new buffer; a piece of 16384 or more skips the buffer.
  if (Status flushed = s.flush_buffer(); !flushed) return flushed;
  if (samples.size() >= kBufferSamples) return s.write_samples(samples.data(), samples.size());
  s.buffer.insert(s.buffer.end(), samples.begin(), samples.end());
  return {};
}

Status FloatWavWriter::finalize() {
  return state_->finalize();
}

std::uint16_t FloatWavWriter::channels() const {
  return state_->channels;
}
std::uint32_t FloatWavWriter::sample_rate() const {
  return state_->sample_rate;
}
std::uint64_t FloatWavWriter::samples_written() const {
  return state_->sample_count;
}
std::uint64_t FloatWavWriter::frames_written() const {
  // Floor division: a trailing partial frame is not counted.
  return state_->sample_count / state_->channels;
}

Status write_float_wav_file(const std::filesystem::path& path, std::uint16_t channels,
                            std::uint32_t sample_rate, std::span<const float> samples,
                            WavCreateMode mode) {
  auto writer = FloatWavWriter::create(path, channels, sample_rate, mode);
  if (!writer) return fail(std::move(writer).error());
  // If write fails, the writer's destructor still finalizes the file, and that status is lost.
  if (Status written = writer->write(samples); !written) return written;
  return writer->finalize();
}

}  // namespace daw::audio_graph
