#include "daw/audio_graph/decoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "daw/core/saturating.h"
#include "daw/core/thread_role.h"
#include "decode_limits.h"
#include "media_input.h"
#include "sample_conversion.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

namespace daw::audio_graph {

std::uint64_t decode_reserve_frames(std::uint64_t declared_frames, std::uint64_t input_bytes,
                                    std::uint64_t max_frames) {
  const std::uint64_t with_margin =
      saturating_add<std::uint64_t>(declared_frames, declared_frames / 32 + 8192);
  return std::min({with_margin, max_frames,
                   saturating_mul(kMaxReservedFramesPerByte, input_bytes), kMaxReservedFrames});
}

namespace {

Unexpected<DecodeError> decode_failure(std::string message) {
  return Unexpected(DecodeError::decode(std::move(message)));
}

struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

// The track to decode: the first audio stream the container lists. Other streams (cover
// pictures, video) are never decoded.
AVStream* default_track(AVFormatContext& format) {
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    if (format.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return format.streams[i];
  }
  return nullptr;
}

Expected<CodecContextPtr, std::string> build_decoder(const AVCodecParameters& params) {
  if (!is_accepted_codec(params.codec_id)) {
    return fail(std::string("unsupported codec: ") + avcodec_get_name(params.codec_id));
  }
  const AVCodec* codec = avcodec_find_decoder(params.codec_id);
  if (codec == nullptr) {
    return fail(std::string("no decoder for ") + avcodec_get_name(params.codec_id));
  }
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return fail("out of memory");
  int result = avcodec_parameters_to_context(context.get(), &params);
  if (result < 0) return fail(av_error_text(result));
  // Encoder delay and padding stay in the output: the skip counts that containers attach to
  // packets are only reported on the frames, never applied.
  context->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
  // No checksum verification; one thread, so frames come out as packets go in.
  context->err_recognition = 0;
  context->thread_count = 1;
  result = avcodec_open2(context.get(), codec, nullptr);
  if (result < 0) return fail(av_error_text(result));
  return context;
}

// The container's length in frames, for reserving the output once. Some room is added for
// what the length leaves out (encoder delay and padding, estimates from the bit rate).
std::uint64_t expected_frames(const AVStream& track, std::uint32_t sample_rate,
                              std::size_t input_bytes, std::uint64_t max_frames) {
  if (track.duration == AV_NOPTS_VALUE || track.duration <= 0) return 0;
  const std::int64_t frames =
      av_rescale_q(track.duration, track.time_base, AVRational{1, static_cast<int>(sample_rate)});
  if (frames <= 0) return 0;
  return decode_reserve_frames(static_cast<std::uint64_t>(frames), input_bytes, max_frames);
}

class TrackDecoder {
 public:
  static constexpr std::size_t kScratchFrames = 1024;

  enum class Step { kMore, kEnded };

  TrackDecoder(AVCodecContext& decoder, AVFrame& frame, bool mono, std::uint64_t max_frames,
               std::vector<float>& samples)
      : decoder_(decoder), frame_(frame), mono_(mono), max_frames_(max_frames), samples_(samples) {}

  // Feeds one packet (nullptr drains the decoder) and appends every buffer it yields.
  Expected<Step, DecodeError> decode(const AVPacket* packet) {
    int result = avcodec_send_packet(&decoder_, packet);
    // A damaged packet is dropped: it contributes no frames.
    if (result == AVERROR_INVALIDDATA) return Step::kMore;
    if (result == AVERROR_EOF) return Step::kEnded;
    if (result < 0) return decode_failure("decode: " + av_error_text(result));
    for (;;) {
      result = avcodec_receive_frame(&decoder_, &frame_);
      if (result == AVERROR(EAGAIN)) return Step::kMore;
      if (result == AVERROR_EOF) return Step::kEnded;
      // The rest of a damaged packet is dropped; the decoder goes on with what follows.
      if (result == AVERROR_INVALIDDATA) continue;
      if (result < 0) return decode_failure("decode: " + av_error_text(result));
      auto appended = append(frame_);
      av_frame_unref(&frame_);
      if (!appended) return decode_failure(std::move(appended).error());
    }
  }

 private:
  Expected<void, std::string> append(const AVFrame& frame) {
    if (frame.nb_samples <= 0) return {};
    const int channels = frame.ch_layout.nb_channels;
    if (channels <= 0 || frame.extended_data == nullptr) {
      return fail("decode: decoded buffer has no channels");
    }
    const auto frames = static_cast<std::size_t>(frame.nb_samples);
    const std::size_t start = samples_.size();
    if (start / 2 + frames > max_frames_) {
      return fail("decoded audio exceeds " + std::to_string(max_frames_) + " frames");
    }
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const int right_channel = channels >= 2 ? 1 : 0;
    const std::size_t stride = planar ? 1 : static_cast<std::size_t>(channels);
    // Converted through a small scratch block and appended from there, so that the output
    // is written once rather than zero-filled first.
    auto write = [&](auto type_tag, auto convert) {
      using T = decltype(type_tag);
      const auto* left = reinterpret_cast<const T*>(frame.extended_data[0]);
      const auto* right = planar ? reinterpret_cast<const T*>(frame.extended_data[right_channel])
                                 : left + right_channel;
      for (std::size_t done = 0; done < frames; done += kScratchFrames) {
        const std::size_t count = std::min(kScratchFrames, frames - done);
        write_stereo_frames(left + done * stride, right + done * stride, stride, count, mono_,
                            convert, scratch_.data());
        samples_.insert(samples_.end(), scratch_.begin(), scratch_.begin() + 2 * count);
      }
    };

    try {
      return append_converted(format, write);
    } catch (const std::bad_alloc&) {
      samples_.resize(start);
      return fail("out of memory for the decoded audio");
    }
  }

  template <typename Write>
  Expected<void, std::string> append_converted(AVSampleFormat format, Write& write) {
    switch (av_get_packed_sample_fmt(format)) {
      case AV_SAMPLE_FMT_U8:
        // Signed 8-bit codes arrive re-centred as unsigned ones; the value is the same.
        write(std::uint8_t{}, [](std::uint8_t v) { return unsigned8_to_float(v); });
        return {};
      case AV_SAMPLE_FMT_S16:
        // Unsigned 16-bit codes arrive re-centred too: (v - 32768) / 32767 either way.
        write(std::int16_t{}, [](std::int16_t v) { return signed16_to_float(v); });
        return {};
      case AV_SAMPLE_FMT_S32:
        if (decoder_.bits_per_raw_sample > 16 && decoder_.bits_per_raw_sample <= 24) {
          // 24-bit (and narrower) sources come left-aligned in 32 bits.
          write(std::int32_t{}, [](std::int32_t v) { return signed24_to_float(v >> 8); });
        } else if (decoder_.codec_id == AV_CODEC_ID_PCM_U32LE ||
                   decoder_.codec_id == AV_CODEC_ID_PCM_U32BE) {
          write(std::int32_t{}, [](std::int32_t v) {
            return unsigned32_to_float(static_cast<std::uint32_t>(v) ^ 0x80000000u);
          });
        } else {
          write(std::int32_t{}, [](std::int32_t v) { return signed32_to_float(v); });
        }
        return {};
      case AV_SAMPLE_FMT_FLT:
        write(float{}, [](float v) { return v; });
        return {};
      case AV_SAMPLE_FMT_DBL:
        write(double{}, [](double v) { return float64_to_float(v); });
        return {};
      default: {
        const char* name = av_get_sample_fmt_name(format);
        return fail(std::string("decode: unsupported sample format ") +
                    (name != nullptr ? name : "(none)"));
      }
    }
  }

  AVCodecContext& decoder_;
  AVFrame& frame_;
  const bool mono_;
  const std::uint64_t max_frames_;
  std::vector<float>& samples_;
  std::array<float, 2 * kScratchFrames> scratch_;
};

}  // namespace

DecodeError decode_input_too_large(std::uint64_t bytes, std::uint64_t limit) {
  return DecodeError::decode("input of " + std::to_string(bytes) + " bytes exceeds " +
                             std::to_string(limit) + " bytes");
}

Expected<DecodedAudio, DecodeError> decode_audio_file(std::optional<std::string> extension_hint,
                                                      std::vector<std::uint8_t> bytes) {
  return decode_audio_file_with_limits(std::move(extension_hint), std::move(bytes), DecodeLimits{});
}

Expected<DecodedAudio, DecodeError> decode_audio_file_with_limits(
    std::optional<std::string> extension_hint, std::vector<std::uint8_t> bytes,
    const DecodeLimits& limits) {
  expect_off_audio_thread("decode an audio file");
  if (bytes.size() > limits.max_input_bytes) {
    return Unexpected(decode_input_too_large(bytes.size(), limits.max_input_bytes));
  }
  auto opened = MediaInput::open(extension_hint, std::move(bytes));
  if (!opened) return decode_failure("probe failed: " + opened.error());
  const std::unique_ptr<MediaInput> input = std::move(opened).value();
  AVFormatContext& format = *input->format();

  AVStream* track = default_track(format);
  if (track == nullptr) return decode_failure("no default track");
  const AVCodecParameters& params = *track->codecpar;
  if (params.sample_rate <= 0) return decode_failure("no sample rate");
  const auto sample_rate = static_cast<std::uint32_t>(params.sample_rate);
  // An undeclared channel count (0) is not mono: the decoded buffers decide.
  const bool mono = params.ch_layout.nb_channels == 1;

  auto built = build_decoder(params);
  if (!built) return decode_failure("decoder build: " + built.error());
  const CodecContextPtr decoder = std::move(built).value();

  for (unsigned i = 0; i < format.nb_streams; ++i) {
    if (format.streams[i] != track) format.streams[i]->discard = AVDISCARD_ALL;
  }
  const std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  const std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  if (!packet || !frame) return decode_failure("out of memory");

  DecodedAudio audio;
  audio.sample_rate = sample_rate;
  audio.channels = 2;
  try {
    audio.samples.reserve(
        2 * expected_frames(*track, sample_rate, input->size_bytes(), limits.max_frames));
  } catch (const std::bad_alloc&) {
    // Only an estimate; the samples grow as they are decoded.
  }

  TrackDecoder track_decoder(*decoder, *frame, mono, limits.max_frames, audio.samples);
  for (;;) {
    const int result = av_read_frame(&format, packet.get());
    if (result < 0) {
      // Input that ends inside the stream ends the stream; decoding keeps what came before.
      if (result == AVERROR_EOF || avio_feof(format.pb)) break;
      return decode_failure("read packet: " + av_error_text(result));
    }
    if (packet->stream_index != track->index) {
      av_packet_unref(packet.get());
      continue;
    }
    auto step = track_decoder.decode(packet.get());
    av_packet_unref(packet.get());
    if (!step) return Unexpected(std::move(step).error());
    if (*step == TrackDecoder::Step::kEnded) break;
  }
  // Whatever the decoder still holds.
  auto drained = track_decoder.decode(nullptr);
  if (!drained) return Unexpected(std::move(drained).error());
  // A track that declares no channel count has it set on the decoder by its first buffer.
  const int source_channels = params.ch_layout.nb_channels > 0 ? params.ch_layout.nb_channels
                                                               : decoder->ch_layout.nb_channels;
  audio.source_channels = static_cast<std::uint16_t>(
      std::clamp(source_channels, 0, int{std::numeric_limits<std::uint16_t>::max()}));

  // Growth and estimates may leave much unused room; the samples live long in the cache.
  if (audio.samples.capacity() - audio.samples.size() > audio.samples.size() / 8) {
    audio.samples.shrink_to_fit();
  }
  return audio;
}

}  // namespace daw::audio_graph
