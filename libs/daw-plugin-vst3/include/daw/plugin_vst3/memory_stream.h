#pragma once

// IBStream over bytes in memory, for one state transfer between host and plug-in. Every
// method takes the stream's lock; a poisoned lock answers kInvalidArgument and changes
// nothing. Positions past the end are allowed: a write there first fills the gap with zeros.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "daw/core/poison_mutex.h"
#include "daw/plugin_vst3/host_object.h"

namespace daw::vst3 {

class MemoryStream final : public HostObject<IBStream> {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::span<const std::uint8_t> bytes);

  tresult read(void* buffer, int32 numBytes, int32* numBytesRead) noexcept override;
  tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) noexcept override;
  tresult seek(int64 pos, int32 mode, int64* result) noexcept override;
  tresult tell(int64* pos) noexcept override;

  // A copy of the bytes; empty when the lock is poisoned.
  std::vector<std::uint8_t> bytes();
  // The whole content, moved out (the stream is left empty); none when the lock is poisoned.
  std::optional<std::vector<std::uint8_t>> take();

 private:
  struct Contents {
    std::vector<std::uint8_t> bytes;
    std::uint64_t position = 0;
  };
  PoisonMutex<Contents> contents_{"VST3 memory stream"};
};

}  // namespace daw::vst3
