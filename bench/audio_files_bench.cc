// Audio files: decoding whole files and converting them to the engine's rate, the work of
// a PCM cache miss.

#include <benchmark/benchmark.h>
#include <soxr.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "daw/audio_graph/decoder.h"
#include "daw/audio_graph/resampler.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

// Decoding: 60 s of stereo at 44.1 kHz, encoded once on first use through FFmpeg (libmp3lame
// at 192 kbit/s, FLAC at 16 bits; a two-tone signal with a little noise, so that FLAC has real
// work), then decoded from memory as a whole file, the way the PCM cache decodes.

namespace {

constexpr int kDecodeRate = 44100;
constexpr int kDecodeSeconds = 60;

// An encoded test file, or why there is none.
struct EncodedFile {
  std::vector<std::uint8_t> bytes;
  std::string error;
};

// Writes the signal through the named encoder into a temporary file of `container` (so that
// the muxer can complete its header as it would on disk) and returns the file's bytes.

EncodedFile encode_test_file(const char* container, const char* encoder_name,
                             AVSampleFormat sample_format, std::int64_t bit_rate) {
  EncodedFile result;
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder_name);
  if (codec == nullptr) {
    result.error = std::string("encoder not available: ") + encoder_name;
    return result;
  }
  std::string path =
      (std::filesystem::temp_directory_path() / "korvanel_bench_XXXXXX").string() + "." + container;
  const int fd = mkstemps(path.data(), static_cast<int>(std::string(container).size() + 1));
  if (fd < 0) {
    result.error = "cannot create a temporary file";
    return result;
  }
  close(fd);

  AVFormatContext* output = nullptr;
  avformat_alloc_output_context2(&output, nullptr, container, path.c_str());
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVStream* stream = output != nullptr ? avformat_new_stream(output, nullptr) : nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  bool ok = output != nullptr && context != nullptr && stream != nullptr && frame != nullptr &&
            packet != nullptr;
  if (ok) {
    context->sample_rate = kDecodeRate;
    context->sample_fmt = sample_format;
    context->bit_rate = bit_rate;
    context->time_base = AVRational{1, kDecodeRate};
    av_channel_layout_default(&context->ch_layout, 2);
    if ((output->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
      context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    ok = avcodec_open2(context, codec, nullptr) >= 0 &&
         avcodec_parameters_from_context(stream->codecpar, context) >= 0 &&
         avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
    stream->time_base = context->time_base;
  }
  ok = ok && avformat_write_header(output, nullptr) >= 0;

  auto drain = [&] {
    while (avcodec_receive_packet(context, packet) >= 0) {
      av_packet_rescale_ts(packet, context->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (av_interleaved_write_frame(output, packet) < 0) ok = false;
    }
  };
  std::uint32_t noise = 12345;
  const std::int64_t total = std::int64_t{kDecodeRate} * kDecodeSeconds;
  // Frames of the encoder's own size; any size suits an encoder that names none.
  const int chunk = context != nullptr && context->frame_size > 0 ? context->frame_size : 4096;
  for (std::int64_t start = 0; ok && start < total; start += chunk) {
    frame->nb_samples = static_cast<int>(std::min<std::int64_t>(chunk, total - start));
    frame->format = sample_format;
    frame->sample_rate = kDecodeRate;
    av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
    if (av_frame_get_buffer(frame, 0) < 0) {
      ok = false;
      break;
    }
    for (int i = 0; i < frame->nb_samples; ++i) {
      const double t = static_cast<double>(start + i) / kDecodeRate;
      for (int channel = 0; channel < 2; ++channel) {
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.02;
        const double tone =
            0.4 * std::sin(2.0 * std::numbers::pi * (channel == 0 ? 440.0 : 1234.5) * t);
        const double value = tone + hiss;
        if (sample_format == AV_SAMPLE_FMT_FLTP) {
          reinterpret_cast<float*>(frame->extended_data[channel])[i] = static_cast<float>(value);
        } else {  // AV_SAMPLE_FMT_S16, interleaved
          reinterpret_cast<std::int16_t*>(frame->data[0])[2 * i + channel] =
              static_cast<std::int16_t>(std::lrint(value * 32767.0));
        }
      }
    }
    frame->pts = start;
    ok = avcodec_send_frame(context, frame) >= 0;
    av_frame_unref(frame);
    drain();
  }
  if (ok) {
    avcodec_send_frame(context, nullptr);
    drain();
    ok = av_write_trailer(output) >= 0;
  }
  if (output != nullptr && output->pb != nullptr) avio_closep(&output->pb);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  avformat_free_context(output);

  if (ok) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    std::FILE* file = error ? nullptr : std::fopen(path.c_str(), "rb");
    result.bytes.resize(file != nullptr ? size : 0);
    if (file == nullptr || std::fread(result.bytes.data(), 1, result.bytes.size(), file) != size) {
      result.error = "cannot read the encoded file back";
    }
    if (file != nullptr) std::fclose(file);
  } else {
    result.error = std::string("encoding with ") + encoder_name + " failed";
  }
  std::remove(path.c_str());
  return result;
}

void run_decode(benchmark::State& state, const EncodedFile& file, const char* extension) {
  if (!file.error.empty()) {
    state.SkipWithError(file.error.c_str());
    return;
  }
  auto warm_up = daw::audio_graph::decode_audio_file(extension, file.bytes);
  if (!warm_up) {
    state.SkipWithError(warm_up.error().fmt().c_str());
    return;
  }
  const auto frames = static_cast<std::int64_t>(warm_up->samples.size() / 2);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::uint8_t> bytes = file.bytes;  // the decoder consumes its input
    state.ResumeTiming();
    auto decoded = daw::audio_graph::decode_audio_file(extension, std::move(bytes));
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(state.iterations() * frames);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.bytes.size()));
}

void BM_DecodeMp3Korvanel(benchmark::State& state) {
  static const EncodedFile file = encode_test_file("mp3", "libmp3lame", AV_SAMPLE_FMT_FLTP, 192000);
  run_decode(state, file, "mp3");
}

void BM_DecodeFlacKorvanel(benchmark::State& state) {
  static const EncodedFile file = encode_test_file("flac", "flac", AV_SAMPLE_FMT_S16, 0);
  run_decode(state, file, "flac");
}

}  // namespace

BENCHMARK(BM_DecodeMp3Korvanel)->Name("BM_DecodeMp3/korvanel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFlacKorvanel)->Name("BM_DecodeFlac/korvanel")->Unit(benchmark::kMillisecond);

// Resampling: 10 s of stereo at 44.1 kHz converted to 48 kHz as one whole-file call, the
// way the PCM cache converts; libsoxr at its high quality is the reference. Target: the high
// quality at least at the reference's speed, as the median of repetitions.
// BM_ResampleHighRates/<korvanel|soxr>/<from>/<to> repeats the pair for rates whose
// converters take other paths: a whole step (2:1), few phases (22.05 and 32 kHz up) and a
// step with more phases than the sinc kernel keeps filters for (48 kHz to 47,999 Hz).

namespace {

constexpr std::uint32_t kResampleFrom = 44100;
constexpr std::uint32_t kResampleTo = 48000;
constexpr std::uint32_t kResampleSeconds = 10;

// Two unrelated tones, so that neither channel is trivially predictable.
std::vector<float> make_resample_input(std::uint32_t rate) {
  const std::size_t frames = std::size_t{kResampleSeconds} * rate;
  std::vector<float> out(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    out[2 * i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * t));
    out[2 * i + 1] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1234.5 * t));
  }
  return out;
}

void run_korvanel(benchmark::State& state, std::uint32_t from, std::uint32_t to,
                  bool high_quality) {
  const std::vector<float> input = make_resample_input(from);
  auto warm_up = daw::audio_graph::resample_pcm(input, from, to, high_quality);
  if (!warm_up) {
    state.SkipWithError(warm_up.error().fmt().c_str());
    return;
  }
  for (auto _ : state) {
    auto output = daw::audio_graph::resample_pcm(input, from, to, high_quality);
    benchmark::DoNotOptimize(output);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (input.size() / 2)));
}

void run_soxr(benchmark::State& state, std::uint32_t from, std::uint32_t to) {
  const std::vector<float> input = make_resample_input(from);
  const std::size_t frames = input.size() / 2;
  const auto out_frames =
      static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * to / from));
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  auto convert = [&] {
    std::vector<float> output(2 * out_frames);
    std::size_t done = 0;
    const soxr_error_t error =
        soxr_oneshot(from, to, 2, input.data(), frames, nullptr, output.data(), out_frames, &done,
                     &io, &quality, nullptr);
    if (error != nullptr) state.SkipWithError(error);
    return output;
  };
  benchmark::DoNotOptimize(convert());  // warm-up
  for (auto _ : state) {
    auto output = convert();
    benchmark::DoNotOptimize(output);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}

void BM_ResampleFastKorvanel(benchmark::State& state) {
  run_korvanel(state, kResampleFrom, kResampleTo, false);
}
void BM_ResampleHighKorvanel(benchmark::State& state) {
  run_korvanel(state, kResampleFrom, kResampleTo, true);
}
void BM_ResampleHighSoxr(benchmark::State& state) {
  run_soxr(state, kResampleFrom, kResampleTo);
}

void BM_ResampleHighRatesKorvanel(benchmark::State& state) {
  run_korvanel(state, static_cast<std::uint32_t>(state.range(0)),
               static_cast<std::uint32_t>(state.range(1)), true);
}
void BM_ResampleHighRatesSoxr(benchmark::State& state) {
  run_soxr(state, static_cast<std::uint32_t>(state.range(0)),
           static_cast<std::uint32_t>(state.range(1)));
}

void resample_rate_pairs(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"", ""})
      ->Args({96000, 48000})
      ->Args({22050, 48000})
      ->Args({32000, 44100})
      ->Args({48000, 47999})
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_ResampleFastKorvanel)->Name("BM_ResampleFast/korvanel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleHighKorvanel)->Name("BM_ResampleHigh/korvanel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleHighSoxr)->Name("BM_ResampleHigh/soxr")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleHighRatesKorvanel)
    ->Name("BM_ResampleHighRates/korvanel")
    ->Apply(resample_rate_pairs);
BENCHMARK(BM_ResampleHighRatesSoxr)->Name("BM_ResampleHighRates/soxr")->Apply(resample_rate_pairs);
