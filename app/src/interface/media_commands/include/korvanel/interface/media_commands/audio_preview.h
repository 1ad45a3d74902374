#pragma once

// The audio preview read: a whole audio file handed to the page as raw bytes, for its own
// player. The name is checked before anything is touched, the size before anything is read.

#include <cstdint>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/interface/dispatch/reply_writer.h"

namespace korvanel::interface::media_commands {

inline constexpr std::uint64_t kMaxPreviewBytes = 268435456;  // 256 MiB

// In this order: an extension (any letter case) of wav, mp3, flac, ogg, aif or aiff; the
// metadata, following links; a regular file; at most kMaxPreviewBytes; then the bytes.
daw::Result<dispatch::RawBytes> read_audio_preview_file(const std::string& path);

}  // namespace korvanel::interface::media_commands
