/*
 * Renders small generated projects through the offline mixdown and reads the result back for
 * checks. Tests write stereo float WAV sources into a per-fixture scratch folder with `source`,
 * place them as clips with `audio_clip` and `add_audio_clip`, then call `render` or
 * `render_samples`. Each render builds one OfflineRenderRequest from the fixture's shared plug-in
 * host, PCM cache loader, cancel flag and progress log, and writes to `output()`. `read_float_wav`
 * turns that file into interleaved floats, so tests compare single samples against gains worked
 * out by hand, most often scaled by `centre_pan_factor()`.
 */
#pragma once

// Small generated projects rendered through the offline mixdown: stereo float WAV sources in
// a scratch folder, clips on audio tracks, the test plug-in host, and the rendered file read
// back as samples.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "daw/audio_graph/float_wav_writer.h"
#include "korvanel/audio/media/clip_command_services.h"
#include "korvanel/audio/cache/audio_pcm_cache.h"
#include "korvanel/project/project.h"
#include "korvanel/runtime/mixdown/offline_render.h"
#include "project_builders.h"
#include "scratch_dir.h"
#include "test_plugin_host.h"
#include "test_plugins.h"

namespace korvanel::runtime::mixdown::testing {

using korvanel::playback::testing::ProjectBuilder;
using korvanel::testing::ScratchDir;
using korvanel::testing::TestPluginHost;

// The mixer's constant-power factor of a centred track on each side.
inline float centre_pan_factor() {
  // Cosine of π/4, about 0.70711. With pan 0 the mixer's angle (pan + 1)·π/4 lands here, so left
  // and right get the same factor. A unity clip at the centre therefore renders as its source
  // times this value.
  return std::cos(0.7853982f);
}

struct WavSamples {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::vector<float> samples;  // interleaved
  // Counts whole frames only: 48000 interleaved stereo samples give 24000 frames. A failed or
  // short read leaves channels at 0, which yields 0 frames instead of a division by zero.
  std::size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

// Reads a file our float WAV writer wrote (its 68-byte header, then the samples).
inline WavSamples read_float_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The whole file is read into memory. A missing or unreadable file gives no bytes and so the
  // empty WavSamples below.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  WavSamples wav;
  if (bytes.size() < daw::audio_graph::kFloatWavHeaderBytes) return wav;
  // Bytes 22 and 24 are the channel count and sample rate fields of a standard WAV fmt chunk,
  // copied in host byte order.
  std::memcpy(&wav.channels, bytes.data() + 22, 2);
  std::memcpy(&wav.sample_rate, bytes.data() + 24, 4);
  // Everything after the header is taken as 4-byte floats, with no further chunk parsing. A
  // trailing partial float is dropped, e.g. 68 + 10 bytes gives 2 samples.
  const std::size_t count = (bytes.size() - daw::audio_graph::kFloatWavHeaderBytes) / 4;
  wav.samples.resize(count);
  std::memcpy(wav.samples.data(), bytes.data() + daw::audio_graph::kFloatWavHeaderBytes,
              count * 4);
  return wav;
}

// `frames` stereo frames: left a slow ramp, right a sine, both well inside ±1.
inline std::vector<float> test_signal(std::size_t frames, float scale = 0.5f, double phase = 0.0) {
  std::vector<float> samples(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    samples[2 * i] = scale * static_cast<float>(std::sin(0.001 * static_cast<double>(i) + phase));
    samples[2 * i + 1] =
        scale * static_cast<float>(std::sin(0.05 * static_cast<double>(i) + 1.0 + phase));
  }
  return samples;
}

inline std::vector<float> constant_signal(std::size_t frames, float value) {
  return std::vector<float>(2 * frames, value);
}

inline project::AudioClip audio_clip(std::string id, const std::filesystem::path& file,
                                     double start_beat, double length_beats) {
  project::AudioClip clip;
  clip.id = std::move(id);
  clip.start_beat = start_beat;
  clip.length_beats = length_beats;
  clip.audio_file.source = "absolute";
  clip.audio_file.path = file.string();
  return clip;
}

// Finds the clip list of `track_id` in the first arrangement, or appends an empty one when the
// track has none yet. The model must hold at least one arrangement, since front() is used
// unchecked.
inline project::ArrangementClipsForTrack& clips_of(project::ProjectModel& model,
                                                   std::string_view track_id) {
  for (auto& entry : model.arrangements.front().clips_by_track) {
    if (entry->track_id == track_id) return entry.mutate();
  }
  project::ArrangementClipsForTrack entry;
  entry.track_id = std::string(track_id);
  model.arrangements.front().clips_by_track.emplace_back(std::move(entry));
  return model.arrangements.front().clips_by_track.back().mutate();
}

inline project::TrackPlugin plugin_slot(std::string id, std::string class_id,
                                        bool bypassed = false) {
  project::TrackPlugin slot;
  slot.id = std::move(id);
  // The test host is offered plug-ins by class id. For example, plugin_slot("e", "gain-half") gets
  // path "/test/gain-half.vst3" with class id "gain-half" and resolves to the 0.5 gain effect.
  slot.identifier = daw::plugin::Vst3PluginIdentifier{"/test/" + class_id + ".vst3", class_id};
  slot.bypassed = bypassed;
  return slot;
}

template <typename T>
T& track_of(project::ProjectModel& model, std::string_view id) {
  for (auto& track : model.tracks) {
    // Only a track whose variant holds T counts, so an id shared with another kind of track is
    // skipped. When nothing matches, the lookup throws instead of returning a reference.
    if (auto* typed = std::get_if<T>(&track); typed != nullptr && typed->id == id) return *typed;
  }
  throw std::runtime_error("no such track");
}

class MixdownTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kRate = 48000;

  // All members are built before this body runs, so `host_` is ready for the factories. Each
  // factory makes a fresh instance whenever the host instantiates that class id.
  MixdownTest() : dir_("mixdown"), cache_(1u << 28) {
    host_->offer("gain-half", [] { return std::make_unique<korvanel::testing::GainEffect>(0.5f); });
    host_->offer("gain-double",
                 [] { return std::make_unique<korvanel::testing::GainEffect>(2.0f); });
    host_->offer("synth", [] {
      return std::make_unique<korvanel::testing::NoteRecordingInstrument>(0.25f);
    });
  }

  // A stereo float WAV of `samples` at `rate` in the scratch folder.
  std::filesystem::path source(std::string name, const std::vector<float>& samples,
                               std::uint32_t rate = kRate) {
    const std::filesystem::path path = dir_ / name;
    EXPECT_TRUE(daw::audio_graph::write_float_wav_file(path, 2, rate, samples));
    return path;
  }

  // One audio track "a<index>" holding `clip`.
  project::AudioTrack& add_audio_clip(ProjectBuilder& builder, std::string track_id,
                                      project::AudioClip clip) {
    bool known = false;
    for (const auto& track : builder.model().tracks) {
      // The track is added only once, which lets several calls put clips on the same track, as the
      // crossfade test does with two clips on a1.
      if (project::track_id(track) == track_id) known = true;
    }
    if (!known) builder.add_track(korvanel::playback::testing::make_audio_track(track_id));
    clips_of(builder.model(), track_id).audio_clips.push_back(std::move(clip));
    return track_of<project::AudioTrack>(builder.model(), track_id);
  }

  OfflineClipLoader loader() {
    return [this](const project::AudioFileRef& ref, const MixdownAudioFolders& folders,
                  std::uint32_t rate) {
      // Every load goes through the fixture's shared cache, so later renders and direct loads in a
      // test reuse the same converted PCM. The lambda captures `this` and must not outlive the
      // fixture.
      return audio::media::load_audio_ref_pcm(cache_, ref, folders, rate, true);
    };
  }

  daw::Result<MixdownRenderOutcome> render(const project::ProjectModel& model,
                                           MixdownRenderOptions options = {},
                                           std::uint32_t rate = kRate, bool bounce = false) {
    // Clearing here makes `progress_` hold only this render's callbacks. The fixture's warm-up
    // then replaces any value the caller set in `options`.
    progress_.clear();
    options.warmup_seconds = warmup_seconds_;
    // `cancel_` is passed by reference and never reset here, so once a test sets it, it stays set
    // for every later render in that test.
    const OfflineRenderRequest request{
        model,   host_, folders_, rate, options, output(), cancel_,
        [this](std::uint64_t rendered, std::uint64_t total) {
          progress_.emplace_back(rendered, total);
          if (on_progress_) on_progress_(rendered, total);
        },
        bounce, loader()};
    return render_offline_mix(request);
  }

  // The rendered file's samples; fails the test when the render failed.
  WavSamples render_samples(const project::ProjectModel& model, MixdownRenderOptions options = {},
                            std::uint32_t rate = kRate) {
    auto outcome = render(model, options, rate);
    EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error());
    // The file is read even after a failed render. With no file at that path, the result is empty,
    // with zero frames.
    return read_float_wav(output());
  }

  // The output sits in an "out" subfolder, so tests can check that a failed render created no
  // folder at all.
  std::filesystem::path output() const { return dir_ / "out" / "mix.wav"; }

  ScratchDir dir_;
  audio::cache::PcmCache cache_;
  std::shared_ptr<TestPluginHost> host_ = std::make_shared<TestPluginHost>();
  MixdownAudioFolders folders_;
  std::atomic<bool> cancel_{false};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_;
  std::function<void(std::uint64_t, std::uint64_t)> on_progress_;
  double warmup_seconds_ = 0.0;
};

}  // namespace korvanel::runtime::mixdown::testing
