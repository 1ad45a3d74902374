#pragma once

// The bridge media of an ARA binding: one second of stereo 32-bit float silence at a chosen
// rate, in "audio/ara-bridge/<binding id>.wav" beside the project file. An identical file is
// reused; otherwise the file is written whole to a temporary file, flushed and renamed into
// place. Links where a folder or the file should be are refused, never followed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/protocol/ara_bridge_records.h"

namespace korvanel::ara {

using protocol::AraBridgeMediaErrorCode;
using protocol::AraBridgeMediaErrorReply;
using protocol::AraBridgeMediaReply;

inline constexpr std::uint32_t kDefaultBridgeSampleRate = 48000;
inline constexpr std::uint32_t kMinBridgeSampleRate = 8000;
inline constexpr std::uint32_t kMaxBridgeSampleRate = 384000;
inline constexpr std::size_t kMaxBridgeBindingIdBytes = 128;

struct AraBridgeMediaError {
  enum class Kind : std::uint8_t {
    InvalidProjectPath,     // detail: the reason
    UnsafeRelativePath,     // detail: the relative media path
    UnsafeDestinationPath,  // detail: the path
    InvalidSampleRate,      // sample_rate
    Filesystem,             // detail: operation, path, system text
  };

  Kind kind = Kind::Filesystem;
  std::string detail;
  std::uint64_t sample_rate = 0;

  AraBridgeMediaErrorCode code() const;
  std::string text() const;
};

struct WrittenBridgeMedia {
  std::filesystem::path path;
  bool reused = false;
};

// The WAV bytes: 44-byte float header and `sample_rate` frames of stereo silence. The rate
// must already be one whose sizes fit the header's fields.
std::vector<std::uint8_t> bridge_media_wav(std::uint32_t sample_rate);

// 1..128 ASCII letters, digits, '-' or '_', and no reserved device name (kept so projects stay
// portable to systems that reserve them).
bool is_valid_bridge_binding_id(std::string_view binding_id);

daw::Expected<AraBridgeMediaReply, AraBridgeMediaErrorReply> prepare_ara_bridge_media(
    const std::filesystem::path& project_path, std::string_view binding_id,
    std::optional<std::uint32_t> sample_rate);

daw::Expected<WrittenBridgeMedia, AraBridgeMediaError> write_ara_bridge_media(
    const std::filesystem::path& project_path, const std::filesystem::path& relative_media_path,
    std::uint32_t sample_rate);

}  // namespace korvanel::ara
