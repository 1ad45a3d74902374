// Live clip registration and audio capture at session scale. Registration: 500 clips of
// decoded audio (the PCM cache already holds the file) compiled into sources and installed as
// mixer nodes on the fake device, until the audio thread has taken every command, against
// the source compile alone, the part no registration can skip. Capture: 16 stereo takes at
// 96 kHz fed through their rings, drained by their workers and written as take files.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/float_wav_writer.h"
#include "daw/core/log.h"
#include "daw/core/sample_ring.h"
#include "korvanel/audio/clip/clip_player_factory.h"
#include "korvanel/audio/clip/clip_player_setup.h"
#include "korvanel/interface/clip_jobs/clip_registration_jobs.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/recording/capture_worker.h"
#include "korvanel/recording/take_files.h"

namespace {

namespace fs = std::filesystem;
using korvanel::interface::clip_jobs::ClipRegistrationServices;

constexpr std::uint32_t kRate = 48000;
constexpr int kClips = 500;
constexpr std::size_t kClipFrames = 48000;  // one second

fs::path scratch_folder(const char* label) {
  const fs::path folder = fs::temp_directory_path() / (std::string("korvanel-bench-") + label +
                                                       "-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  return folder;
}

fs::path clip_file(const fs::path& folder) {
  const fs::path path = folder / "clip.wav";
  std::vector<float> samples(kClipFrames * 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.25f * std::sin(static_cast<float>(i) * 0.001f);
  auto writer = daw::audio_graph::FloatWavWriter::create(path, 2, kRate);
  (void)writer->write(samples);
  (void)writer->finalize();
  return path;
}

void drain_reclaimed(korvanel::runtime::AudioEngineState& engine) {
  auto slot = engine.runtime_slot().lock();
  if (slot && **slot) (void)(**slot)->drain_reclaimed();
}

korvanel::protocol::RegisterAudioClipInput clip_input(int i, const fs::path& wav) {
  korvanel::protocol::RegisterAudioClipInput input;
  input.clip_id = "clip-" + std::to_string(i);
  input.track_id = "track-" + std::to_string(i % 16);
  input.audio_file = {"absolute", wav.string(), std::nullopt};
  input.start_beat = 2.0 * i;
  input.length_beats = 2.0;
  input.fade_in_samples = 256;
  input.fade_out_samples = 256;
  input.bpm = 120.0f;
  return input;
}

void BM_ClipRegister_korvanel(benchmark::State& state) {
  daw::LogCapture quiet;
  const fs::path folder = scratch_folder("register");
  const fs::path wav = clip_file(folder);
  daw::audio_device::FakeDeviceOptions options;
  options.devices = {
      {"Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {kRate}, true}};
  options.periods = {256};
  auto backend = std::make_shared<daw::audio_device::FakeAudioBackend>(options);
  daw::mixer::MeterRegistry meters;
  korvanel::audio::cache::PcmCache cache;
  ClipRegistrationServices services{korvanel::runtime::AudioEngineState(
      [backend]() -> daw::Expected<std::unique_ptr<daw::audio_device::AudioBackend>,
                                   daw::AudioEngineError> {
        return std::make_unique<daw::audio_device::FakeAudioBackend>(*backend);
      })};
  services.meters = &meters;
  services.pcm_cache = &cache;
  if (!services.engine.start()) {
    state.SkipWithError("engine did not start");
    return;
  }
  const std::uint64_t generation =
      korvanel::interface::clip_jobs::clip_generation(services.engine);
  std::vector<korvanel::protocol::RegisterAudioClipInput> inputs;
  for (int i = 0; i < kClips; ++i)
    inputs.push_back(clip_input(i, wav));
  // Decoded once, and the first-touch faults of the engine's tables taken.
  for (const auto& input : inputs) {
    while (!korvanel::interface::clip_jobs::register_audio_clip_job(input, services, generation)) {
      drain_reclaimed(services.engine);
      std::this_thread::yield();
    }
  }

  for (auto _ : state) {
    {
      // They arrive together: one plan for all of them, sent when the hold goes.
      const auto hold = services.engine.hold_registration_plans();
      for (const auto& input : inputs) {
        // A full queue means the audio thread is behind: take back what it displaced (the
        // engine thread's part), let it catch up, then register again.
        while (!korvanel::interface::clip_jobs::register_audio_clip_job(input, services,
                                                                        generation)) {
          drain_reclaimed(services.engine);
          std::this_thread::yield();
        }
        drain_reclaimed(services.engine);
      }
    }
    while (!services.engine.flush_registration_plan()) {
      drain_reclaimed(services.engine);
      std::this_thread::yield();
    }
    // Installed once two more callbacks ran after the plan went.
    const std::size_t seen = backend->last_stream()->callbacks();
    (void)backend->last_stream()->wait_for_callbacks(seen + 2, std::chrono::seconds(10));
  }
  state.SetItemsProcessed(state.iterations() * kClips);
  {
    auto slot = services.engine.runtime_slot().lock();
    if (slot) (**slot).reset();
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_ClipRegister_korvanel)->Name("BM_ClipRegister/korvanel")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClipRegister_compile_only(benchmark::State& state) {
  const fs::path folder = scratch_folder("compile");
  const fs::path wav = clip_file(folder);
  korvanel::audio::cache::PcmCache cache;
  auto pcm = cache.get_or_decode(wav.string(), korvanel::audio::cache::PcmTarget{kRate, false});
  if (!pcm) {
    state.SkipWithError("decode failed");
    return;
  }
  const daw::TempoMap tempo = daw::TempoMap::constant(120.0);
  std::vector<korvanel::project::AudioClip> clips;
  for (int i = 0; i < kClips; ++i) {
    korvanel::project::AudioClip clip;
    clip.id = "clip-" + std::to_string(i);
    clip.start_beat = 2.0 * i;
    clip.length_beats = 2.0;
    clip.fade_in_samples = 256;
    clip.fade_out_samples = 256;
    clips.push_back(clip);
  }
  for (auto _ : state) {
    for (const auto& clip : clips) {
      auto source = korvanel::audio::clip::compile_clip_player(
          korvanel::audio::clip::make_clip_player_setup(clip, *pcm, tempo, kRate), tempo, false);
      benchmark::DoNotOptimize(source);
    }
  }
  state.SetItemsProcessed(state.iterations() * kClips);
  fs::remove_all(folder);
}
BENCHMARK(BM_ClipRegister_compile_only)->Name("BM_ClipRegister/compile-only")->Unit(benchmark::kMillisecond)->UseRealTime();

// 16 producers at 96 kHz stereo each feed two seconds into their rings in 512-frame blocks,
// paced to the ring's drain, while their workers drain; the takes go to files.
void BM_Capture16_korvanel(benchmark::State& state) {
  daw::LogCapture quiet;
  constexpr int kTracks = 16;
  constexpr std::uint32_t kCaptureRate = 96000;
  constexpr std::size_t kBlock = 512;
  constexpr std::size_t kBlocks = 2 * kCaptureRate / kBlock;
  const fs::path folder = scratch_folder("capture");
  std::vector<float> block(kBlock * 2, 0.125f);
  std::uint64_t dropped = 0;
  for (auto _ : state) {
    std::vector<daw::SampleRing::Producer> producers;
    std::vector<korvanel::recording::CaptureWorker> workers;
    for (int t = 0; t < kTracks; ++t) {
      // A mixer capture ring at 96 kHz.
      auto [producer, consumer] = daw::SampleRing::create(65536);
      producers.push_back(std::move(producer));
      auto worker = korvanel::recording::spawn_capture_worker(
          "track-" + std::to_string(t), std::move(consumer), {2, 0, 2, kCaptureRate}, 0.0, 0, {});
      workers.push_back(std::move(*worker));
    }
    for (std::size_t b = 0; b < kBlocks; ++b) {
      for (auto& producer : producers) {
        while (producer.refresh() < block.size())
          std::this_thread::yield();
        producer.write(block, 2);
      }
    }
    std::vector<korvanel::recording::CapturedTake> takes;
    for (auto& worker : workers) {
      auto take = korvanel::recording::join_capture_worker(worker);
      dropped += take->dropped_frames;
      takes.push_back(std::move(*take));
    }
    korvanel::recording::wav_writer_main(std::move(takes), folder, {});
    fs::remove_all(folder / "recordings");
  }
  state.counters["dropped_frames"] = static_cast<double>(dropped);
  state.SetItemsProcessed(state.iterations() * kTracks * kBlocks * kBlock);
  fs::remove_all(folder);
}
BENCHMARK(BM_Capture16_korvanel)->Name("BM_Capture16/korvanel")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
