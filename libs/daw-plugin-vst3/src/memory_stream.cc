/*
 * Implements a VST3 byte stream over an in-memory vector behind contents_, whose lock() can fail;
 * when it does, each call returns kInvalidArgument or an empty result. The position may sit past
 * the end: reads there return zero bytes, and writes zero-fill the gap first. bytes() copies the
 * contents, while take() moves them out and rewinds.
 */
#include "daw/plugin_vst3/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace daw::vst3 {

MemoryStream::MemoryStream(std::span<const std::uint8_t> bytes) {
  auto contents = contents_.lock();
  (*contents)->bytes.assign(bytes.begin(), bytes.end());
}

tresult MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead) noexcept {
  // A null buffer or a negative count is rejected before locking.
  if (buffer == nullptr || numBytes < 0) return kInvalidArgument;
  auto contents = contents_.lock();
  if (!contents) return kInvalidArgument;
  Contents& c = **contents;
  // The available count is zero once the position is at or past the end. For example, with size 10
  // and position 12, a read succeeds with zero bytes.
  const std::uint64_t available = c.position < c.bytes.size() ? c.bytes.size() - c.position : 0;
  // The copy is capped by both the bytes remaining and the request. For example, 10 bytes at
  // position 4 with numBytes 100 copies 6.
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(available, numBytes));
  if (count > 0) std::memcpy(buffer, c.bytes.data() + c.position, count);
  c.position += count;
  if (numBytesRead != nullptr) *numBytesRead = static_cast<int32>(count);
  return kResultOk;
}

tresult MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) noexcept {
  if (buffer == nullptr || numBytes < 0) return kInvalidArgument;
  auto contents = contents_.lock();
  if (!contents) return kInvalidArgument;
  Contents& c = **contents;
  // The end is computed in 64 bits. For example, position 10 and numBytes 5 give end 15, so a
  // 12-byte vector grows to 15.
  const std::uint64_t end = c.position + static_cast<std::uint64_t>(numBytes);
  // A plug-in that seeks far past the end and writes would otherwise take the host down
  // with the allocation failure.
  if (end > std::numeric_limits<std::size_t>::max() / 2) return kOutOfMemory;
  try {
    // The vector only grows, and any gap between the old size and the position is filled with
    // zeros.
    if (end > c.bytes.size()) c.bytes.resize(static_cast<std::size_t>(end), 0);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (const std::length_error&) {
    return kOutOfMemory;
  }
  // A zero-length write skips memcpy but still moves the position to end, which equals the current
  // position.
  if (numBytes > 0) std::memcpy(c.bytes.data() + c.position, buffer, std::size_t(numBytes));
  c.position = end;
  if (numBytesWritten != nullptr) *numBytesWritten = numBytes;
  return kResultOk;
}

tresult MemoryStream::seek(int64 pos, int32 mode, int64* result) noexcept {
  auto contents = contents_.lock();
  if (!contents) return kInvalidArgument;
  Contents& c = **contents;
  int64 base = 0;
  // Any other mode value is rejected, and the position is left unchanged.
  switch (mode) {
    case kIBSeekSet:
      base = 0;
      break;
    case kIBSeekCur:
      base = static_cast<int64>(c.position);
      break;
    case kIBSeekEnd:
      base = static_cast<int64>(c.bytes.size());
      break;
    default:
      return kInvalidArgument;
  }
  int64 target = 0;
  // Overflowing or negative targets are rejected, while targets past the end are allowed. For
  // example, with size 100, kIBSeekEnd and pos -10 give 90.
  if (__builtin_add_overflow(base, pos, &target) || target < 0) return kInvalidArgument;
  c.position = static_cast<std::uint64_t>(target);
  if (result != nullptr) *result = target;
  return kResultOk;
}

tresult MemoryStream::tell(int64* pos) noexcept {
  if (pos == nullptr) return kInvalidArgument;
  auto contents = contents_.lock();
  if (!contents) return kInvalidArgument;
  *pos = static_cast<int64>((*contents)->position);
  return kResultOk;
}

// Returns a copy; the stream's bytes and position are unchanged.
std::vector<std::uint8_t> MemoryStream::bytes() {
  auto contents = contents_.lock();
  if (!contents) return {};
  return (*contents)->bytes;
}

std::optional<std::vector<std::uint8_t>> MemoryStream::take() {
  auto contents = contents_.lock();
  if (!contents) return std::nullopt;
  (*contents)->position = 0;
  // The stream is left empty at position 0, so a later read returns nothing.
  return std::exchange((*contents)->bytes, {});
}

}  // namespace daw::vst3
