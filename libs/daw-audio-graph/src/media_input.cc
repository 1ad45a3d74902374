/*
 * Opens audio held in memory as an FFmpeg container, letting through only a fixed set of container
 * formats and codecs. open wraps the byte vector in a custom AVIOContext whose read and seek
 * callbacks work on bytes_ and position_, probes the format, rejects anything outside the accepted
 * list and WAV data without a RIFF/WAVE header, then opens the container under format and codec
 * whitelists and reads stream info. The object owns the IO context, its buffer and the format
 * context; the callbacks reach it through the opaque pointer, so it must keep one address, which
 * the unique_ptr provides.
 */
#include "media_input.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "daw/core/saturating.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace daw::audio_graph {
namespace {

// Demuxer names as FFmpeg spells them; "matroska,webm" is one demuxer.
constexpr std::array<std::string_view, 5> kAcceptedContainers = {"wav", "flac", "mp3", "ogg",
                                                                 "matroska,webm"};
// Passed to FFmpeg as format_whitelist when the container is opened; the check after probing uses
// kAcceptedContainers instead.
constexpr const char* kContainerWhitelist = "wav,flac,mp3,ogg,matroska";

// Searched linearly by is_accepted_codec, which also filters the decoder whitelist.
constexpr std::array kAcceptedCodecs = {
    AV_CODEC_ID_PCM_S8,    AV_CODEC_ID_PCM_U8,        AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S16BE,
    AV_CODEC_ID_PCM_U16LE, AV_CODEC_ID_PCM_U16BE,     AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S24BE,
    AV_CODEC_ID_PCM_U24LE, AV_CODEC_ID_PCM_U24BE,     AV_CODEC_ID_PCM_S32LE, AV_CODEC_ID_PCM_S32BE,
    AV_CODEC_ID_PCM_U32LE, AV_CODEC_ID_PCM_U32BE,     AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_PCM_F32BE,
    AV_CODEC_ID_PCM_F64LE, AV_CODEC_ID_PCM_F64BE,     AV_CODEC_ID_PCM_ALAW,  AV_CODEC_ID_PCM_MULAW,
    AV_CODEC_ID_ADPCM_MS,  AV_CODEC_ID_ADPCM_IMA_WAV, AV_CODEC_ID_FLAC,      AV_CODEC_ID_MP3,
    AV_CODEC_ID_VORBIS,
};

// FFmpeg logs to stderr by default; our callers report failures themselves.
void silence_ffmpeg_log() {
  // A function-local static initialises once, so the level is set a single time even across
  // threads.
  static const bool silenced = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)silenced;
}

// The names of every decoder of an accepted codec, for the stream analysis that FFmpeg runs
// while opening the container: it must not open any other decoder.
const std::string& decoder_whitelist() {
  static const std::string names = [] {
    std::string list;
    void* iterator = nullptr;
    // Walks every codec in this FFmpeg build once, keeping decoders whose id is accepted; several
    // decoders sharing one id are all listed.
    while (const AVCodec* codec = av_codec_iterate(&iterator)) {
      if (!av_codec_is_decoder(codec) || !is_accepted_codec(codec->id)) continue;
      if (!list.empty()) list += ',';
      list += codec->name;
    }
    return list;
  }();
  return names;
}

bool is_accepted_container(const AVInputFormat* format) {
  return std::find(kAcceptedContainers.begin(), kAcceptedContainers.end(),
                   std::string_view(format->name)) != kAcceptedContainers.end();
}

// FFmpeg's WAV reader also takes RIFX, RF64 and BW64; only RIFF/WAVE is accepted here.
bool is_riff_wave(const std::vector<std::uint8_t>& bytes) {
  // Bytes 4 to 7 hold the chunk size and are not checked; fewer than 12 bytes is rejected.
  return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
         std::memcmp(bytes.data() + 8, "WAVE", 4) == 0;
}

}  // namespace

std::string av_error_text(int error) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  // Falls back to the bare number when FFmpeg has no text for the code.
  if (av_strerror(error, text.data(), text.size()) < 0) {
    std::snprintf(text.data(), text.size(), "error %d", error);
  }
  return text.data();
}

bool is_accepted_codec(AVCodecID id) {
  return std::find(kAcceptedCodecs.begin(), kAcceptedCodecs.end(), id) != kAcceptedCodecs.end();
}

Expected<std::unique_ptr<MediaInput>, std::string> MediaInput::open(
    const std::optional<std::string>& extension_hint, std::vector<std::uint8_t> bytes) {
  silence_ffmpeg_log();
  // The constructor is private, hence new; the object must not move afterwards because its address
  // becomes the IO context's opaque pointer.
  std::unique_ptr<MediaInput> input(new MediaInput(std::move(bytes)));

  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return fail("out of memory");
  // A read-only stream: write flag 0 and no write callback. From here on, every early return frees
  // the buffer through input's destructor.
  input->io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, input.get(), &MediaInput::read,
                                  nullptr, &MediaInput::seek);
  if (input->io_ == nullptr) {
    av_free(buffer);
    return fail("out of memory");
  }

  // The hint is a bare extension; FFmpeg matches it against the file name it is given.
  const std::string url = extension_hint ? "audio." + *extension_hint : std::string();
  const AVInputFormat* detected = nullptr;
  // The probe reads through MediaInput::read; detected is used only after a successful result.
  int result = av_probe_input_buffer2(input->io_, &detected, url.c_str(), nullptr, 0, 0);
  if (result < 0) return fail(av_error_text(result));
  if (!is_accepted_container(detected) ||
      (std::string_view(detected->name) == "wav" && !is_riff_wave(input->bytes_))) {
    // Builds made small leave out the long names.
    return fail(std::string("unsupported container: ") +
                (detected->long_name != nullptr ? detected->long_name : detected->name));
  }

  AVFormatContext* format = avformat_alloc_context();
  if (format == nullptr) return fail("out of memory");
  format->pb = input->io_;
  format->format_whitelist = av_strdup(kContainerWhitelist);
  format->codec_whitelist = av_strdup(decoder_whitelist().c_str());
  if (format->format_whitelist == nullptr || format->codec_whitelist == nullptr) {
    avformat_free_context(format);
    return fail("out of memory");
  }
  // On failure FFmpeg frees the context itself.
  result = avformat_open_input(&format, url.c_str(), detected, nullptr);
  if (result < 0) return fail(av_error_text(result));
  // Stored only after a successful open; the destructor then closes it before freeing io_.
  input->format_ = format;

  // Fills in what the header leaves open, such as the layer of an MPEG audio stream.
  result = avformat_find_stream_info(format, nullptr);
  if (result < 0) return fail(av_error_text(result));
  return input;
}

MediaInput::~MediaInput() {
  // The format context is closed first because it reads through io_; then the buffer io_ holds at
  // that moment is freed rather than the one first allocated.
  if (format_ != nullptr) avformat_close_input(&format_);
  if (io_ != nullptr) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

int MediaInput::read(void* opaque, std::uint8_t* buffer, int size) {
  auto* input = static_cast<MediaInput*>(opaque);
  const auto total = static_cast<std::int64_t>(input->bytes_.size());
  // Example: 100 bytes, position 90, size 64 copies 10 bytes; at position 100 the next call
  // returns AVERROR_EOF.
  const std::int64_t count = std::min<std::int64_t>(size, total - input->position_);
  if (count <= 0) return AVERROR_EOF;
  std::memcpy(buffer, input->bytes_.data() + input->position_, static_cast<std::size_t>(count));
  input->position_ += count;
  return static_cast<int>(count);
}

std::int64_t MediaInput::seek(void* opaque, std::int64_t offset, int whence) {
  auto* input = static_cast<MediaInput*>(opaque);
  const auto total = static_cast<std::int64_t>(input->bytes_.size());
  std::int64_t target = 0;
  // AVSEEK_FORCE is masked off, so forced seeks behave like plain ones.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      // A size query reports the total without moving the position.
      return total;
    case SEEK_SET:
      target = offset;
      break;
    case SEEK_CUR:
      target = saturating_add(input->position_, offset);
      break;
    case SEEK_END:
      target = saturating_add(total, offset);
      break;
    default:
      return AVERROR(EINVAL);
  }
  // A target equal to the size is allowed, placing the position at the end; the saturating adds
  // keep huge offsets from wrapping before this check.
  if (target < 0 || target > total) return AVERROR(EINVAL);
  input->position_ = target;
  return target;
}

}  // namespace daw::audio_graph
