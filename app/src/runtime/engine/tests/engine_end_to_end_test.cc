// The engine end to end: a project with a MIDI track on an external port, an instrument track
// and an audio track with a WAV clip is loaded through a transport command with reply and
// played by the engine thread, with the audio runtime on the fake output device and the MIDI
// output worker on a recording MIDI library. The test steps the device period by period between
// the engine's turns, so every frame is exact while the engine keeps its own pace.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/midi/midi_message.h"
#include "engine_end_to_end_support.h"
#include "daw/mixer/strip_state.h"
#include "korvanel/audio/cache/audio_pcm_cache.h"
#include "korvanel/interface/clip_jobs/clip_registration_jobs.h"
#include "korvanel/playback/playback_view.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/engine/engine.h"
#include "project_builders.h"
#include "scratch_dir.h"
#include "stepped_fake_device.h"
#include "test_plugins.h"

namespace korvanel::runtime {
namespace {

using daw::midi::MidiMessage;
using playback::testing::make_audio_track;
using playback::testing::make_instrument_track;
using playback::testing::make_midi_clip;
using playback::testing::make_midi_track;
using playback::testing::make_note;
using playback::testing::ProjectBuilder;
using testing::SentMidi;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kPeriod = 512;  // the runtime's default buffer
constexpr std::size_t kClipFrames = 4800;
constexpr float kClipGainDb = -6.0f;

struct Delivered {
  std::uint64_t frame = 0;  // from the start of playback
  MidiMessage message;
  bool operator==(const Delivered&) const = default;
};

// 120 bpm up to beat 2, then 90 bpm: a quarter is 24000 frames, then 32000.
ProjectBuilder fixture_project(const std::filesystem::path& wav) {
  ProjectBuilder builder;
  builder.model().length_bars = 4;
  builder.model().tempo_map = {{"", 0.0, 120.0, daw::TempoCurve::step},
                               {"", 2.0, 90.0, daw::TempoCurve::step}};
  builder.add_track(make_midi_track("m", 2, "ext"));
  builder.add_track(make_instrument_track("i"));
  builder.add_track(make_audio_track("a"));
  // The last notes of both still sound when the transport stops at beat 4.25.
  builder.add_midi_clip("m", make_midi_clip("mc", 0.0, 8.0,
                                            {make_note(64, 0.25, 1.0, 90), make_note(67, 2.25, 0.5),
                                             make_note(71, 3.5, 2.0, 70)}));
  builder.add_midi_clip("i", make_midi_clip("ic", 0.0, 8.0,
                                            {make_note(60, 0.5, 0.5), make_note(62, 2.5, 0.25, 80),
                                             make_note(65, 3.75, 2.0, 60)}));
  project::AudioClip clip;
  clip.id = "ac";
  clip.start_beat = 3.0;
  clip.length_beats = 0.25;  // 8000 frames: longer than the file's 4800
  clip.audio_file = {"absolute", wav.string(), std::nullopt};
  clip.gain_db = kClipGainDb;
  builder.arrangement().clips_by_track[2].mutate().audio_clips.push_back(clip);
  return builder;
}

// Events collected from the engine thread.
class EventLog {
 public:
  BackendEventSink sink() {
    return [this](BackendEvent event) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    };
  }
  // The statuses of the snapshots the page was sent, in order, repeats folded.
  std::vector<daw::transport::TransportStatus> snapshot_statuses() {
    std::lock_guard lock(mutex_);
    std::vector<daw::transport::TransportStatus> statuses;
    for (const BackendEvent& event : events_) {
      const auto* changed = std::get_if<backend_event::TransportSnapshotChanged>(&event);
      if (changed == nullptr) continue;
      if (statuses.empty() || statuses.back() != changed->snapshot.status) {
        statuses.push_back(changed->snapshot.status);
      }
    }
    return statuses;
  }

 private:
  std::mutex mutex_;
  std::vector<BackendEvent> events_;
};

class EngineEndToEnd : public ::testing::Test {
 protected:
  void play_periods(std::uint32_t periods) { device_.play_periods(periods); }
  void wait_for_a_whole_turn() { testing::wait_for_a_whole_turn(engine_); }
  void transport(TransportCommand command) {
    testing::transport_and_wait(engine_, std::move(command));
  }

  korvanel::testing::SteppedFakeDevice device_{{kPeriod, kRate, std::size_t{kPeriod} * 400, true}};
  Engine engine_;
};

TEST_F(EngineEndToEnd, AProjectLoadedWithReplyPlaysEveryTrackAtItsFrames) {
  korvanel::testing::ScratchDir scratch("engine-e2e");
  const std::filesystem::path wav = scratch / "clip.wav";
  const std::vector<float> wav_samples = testing::write_test_wav(wav, kClipFrames);
  ProjectBuilder builder = fixture_project(wav);
  const daw::TempoMap tempo_map = builder.tempo_map();

  // The audio engine on the fake device, with the note-recording instrument at the node of
  // plug-in "synth", as the plug-in layer adds it.
  AudioEngineState audio(device_.backend_factory());
  ASSERT_TRUE(audio.start());
  const auto notes = testing::insert_note_recorder(audio);
  // The device plays the set-up before the engine starts.
  play_periods(2);

  testing::RecordingMidiLibrary midi;
  EventLog events;
  engine_.start({events.sink(), std::nullopt, audio, [&midi] { return midi.make_backend(); }});
  transport(transport_command::LoadProjectAndSeek{
      project::Project{builder.model(), {}}, 0.0});
  // The page then registers the audio clip as register_audio_clip does, through its job.
  {
    const project::AudioClip& clip = builder.arrangement().clips_by_track[2]->audio_clips[0];
    protocol::RegisterAudioClipInput input;
    input.clip_id = clip.id;
    input.track_id = "a";
    input.audio_file = clip.audio_file;
    input.start_beat = clip.start_beat;
    input.length_beats = clip.length_beats;
    input.gain_db = clip.gain_db;
    input.tempo_map = builder.model().tempo_map;
    input.bpm = 120.0f;
    audio::cache::PcmCache pcm_cache;
    interface::clip_jobs::ClipRegistrationServices services{audio, nullptr, &pcm_cache};
    const daw::Status registered = interface::clip_jobs::register_audio_clip_job(
        input, services, interface::clip_jobs::clip_generation(audio));
    ASSERT_TRUE(registered) << registered.error();
  }
  // What the load and the registration queued for the audio thread plays out while stopped.
  play_periods(2);
  const std::uint64_t calls_before_play = notes->calls.load();
  const std::size_t periods_before_play = device_.stream()->callbacks();

  transport(transport_command::Play{});
  // Beat 4.25: 2 s and then 2.25 quarters at 90 bpm.
  const std::uint64_t stop_frame = tempo_map.quarters_to_samples(4.25, kRate);
  std::uint64_t played = 0;
  while (played < stop_frame) {
    // A turn renders one buffer and one turn ahead of where the device stands: two periods
    // (1024 frames) are covered.
    play_periods(2);
    played += 2 * kPeriod;
    wait_for_a_whole_turn();
  }
  transport(transport_command::Stop{});
  play_periods(4);
  engine_.take_and_stop();
  device_.open();
  {
    auto runtime = audio.runtime_slot().lock();
    ASSERT_TRUE(runtime);
    (**runtime).reset();
  }

  // The instrument: each note at the frame the tempo map gives, and the held one ended.
  std::vector<Delivered> delivered;
  for (const auto& entry : notes->delivered) {
    if (entry.call < calls_before_play) continue;
    delivered.push_back(
        {(entry.call - calls_before_play) * kPeriod + entry.event.frame_offset, entry.event.message});
  }
  auto at = [&](double beats) { return tempo_map.quarters_to_samples(beats, kRate); };
  ASSERT_GE(delivered.size(), 6u);
  const std::vector<Delivered> scheduled(delivered.begin(), delivered.begin() + 5);
  EXPECT_EQ(scheduled, (std::vector<Delivered>{{at(0.5), MidiMessage::note_on(0, 60, 100)},
                                               {at(1.0), MidiMessage::note_off(0, 60, 0)},
                                               {at(2.5), MidiMessage::note_on(0, 62, 80)},
                                               {at(2.75), MidiMessage::note_off(0, 62, 0)},
                                               {at(3.75), MidiMessage::note_on(0, 65, 60)}}));
  int sounding = 0;
  for (const Delivered& d : delivered) {
    if (d.message.kind == daw::midi::MidiMessageKind::NoteOn && d.message.data2 > 0) ++sounding;
    if (d.message.kind == daw::midi::MidiMessageKind::NoteOff ||
        (d.message.kind == daw::midi::MidiMessageKind::NoteOn && d.message.data2 == 0)) {
      --sounding;
    }
  }
  EXPECT_EQ(sounding, 0) << "a note still sounds after stop";

  // The external port: the note bytes in order, the held note ended at stop.
  EXPECT_EQ(midi.sent_to("ext"), (std::vector<SentMidi>{{"ext", {0x92, 64, 90}},
                                                        {"ext", {0x82, 64, 0}},
                                                        {"ext", {0x92, 67, 100}},
                                                        {"ext", {0x82, 67, 0}},
                                                        {"ext", {0x92, 71, 70}},
                                                        {"ext", {0x82, 71, 0}}}));

  // The output: the clip's samples times its gain from its start, silence elsewhere. The
  // clip's node carries its track's strip: centre pan by the constant-power law.
  const std::vector<float> output = device_.stream()->recorded();
  const std::size_t origin = periods_before_play * kPeriod;
  const std::uint64_t clip_start = at(3.0);
  daw::mixer::StripState centre;
  centre.pan = 0.0f;
  centre.apply_constant_power_pan();
  const float gain = std::pow(10.0f, kClipGainDb / 20.0f);
  ASSERT_GE(output.size(), 2 * (origin + stop_frame));
  std::size_t wrong = 0;
  for (std::uint64_t frame = 0; frame < stop_frame; ++frame) {
    for (std::size_t side = 0; side < 2; ++side) {
      const std::uint64_t in_clip = frame - clip_start;
      const float expected = frame >= clip_start && in_clip < kClipFrames
                                 ? wav_samples[2 * in_clip + side] * gain *
                                       (side == 0 ? centre.pan_left : centre.pan_right)
                                 : 0.0f;
      const float got = output[2 * (origin + frame) + side];
      if (std::abs(got - expected) > 1e-5f && wrong++ < 8) {
        ADD_FAILURE() << "frame " << frame << " side " << side << ": " << got << " != "
                      << expected;
      }
    }
  }
  EXPECT_EQ(wrong, 0u);

  // The page saw the transport play and stop.
  using daw::transport::TransportStatus;
  EXPECT_EQ(events.snapshot_statuses(),
            (std::vector<TransportStatus>{TransportStatus::Stopped, TransportStatus::Playing,
                                          TransportStatus::Stopped}));

  // The device thread: nothing allocated, freed or locked over the whole run.
  const korvanel::testing::SteppedFakeDevice::GuardCounts& guard = device_.guard_counts();
  EXPECT_EQ(guard.allocations, 0u) << guard.report;
  EXPECT_EQ(guard.deallocations, 0u) << guard.report;
  EXPECT_EQ(guard.locks, 0u) << guard.report;
  EXPECT_EQ(guard.exceptions, 0u) << guard.report;
}

}  // namespace
}  // namespace korvanel::runtime
