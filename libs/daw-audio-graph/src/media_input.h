#pragma once

// One file's bytes as a seekable FFmpeg stream, with the container opened over it. Only the
// containers and codecs the decoder accepts are let through FFmpeg's whitelists.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daw/core/expected.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace daw::audio_graph {

// FFmpeg's text for an AVERROR code.
std::string av_error_text(int error);

// True for the codecs the decoder builds a decoder for.
bool is_accepted_codec(AVCodecID id);

class MediaInput {
 public:
  // Read buffer of the stream FFmpeg reads through.
  static constexpr int kIoBufferBytes = 65536;

  // Detects the container (the hint is a file extension, lower case, without the dot), reads
  // its header and the stream parameters. The error text is the reason, without a prefix.
  static Expected<std::unique_ptr<MediaInput>, std::string> open(
      const std::optional<std::string>& extension_hint, std::vector<std::uint8_t> bytes);

  ~MediaInput();
  MediaInput(const MediaInput&) = delete;
  MediaInput& operator=(const MediaInput&) = delete;

  AVFormatContext* format() const { return format_; }
  std::size_t size_bytes() const { return bytes_.size(); }

 private:
  explicit MediaInput(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  static int read(void* opaque, std::uint8_t* buffer, int size);
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence);

  std::vector<std::uint8_t> bytes_;
  std::int64_t position_ = 0;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
};

}  // namespace daw::audio_graph
