/*
 * Exports a hand-built project with export_dawproject_job and imports the package back with
 * import_dawproject_job. It then checks that the tempo, tracks, MIDI notes, audio clips with fades
 * and warps, and plug-in states all come back. The project is built with the export tests'
 * helpers. The import writes its audio into a separate app-audio folder, so the test can check
 * where the copied file ends up and that no other folder is left there.
 */
#include <gtest/gtest.h>

#include "../../dawproject_export/tests/export_test_support.h"
#include "korvanel/dawproject/dawproject_export.h"
#include "korvanel/dawproject/dawproject_import.h"

namespace korvanel::dawproject {
namespace {

using namespace korvanel::dawproject::testing;

// Clips of the track at position `track` in the first imported arrangement; at() throws when
// either index is out of range.
const project::ArrangementClipsForTrack& imported_clips(const project::Project& p,
                                                        std::size_t track) {
  return *p.model.arrangements.at(0).clips_by_track.at(track);
}

// A project of every kind our export writes: MIDI, audio with fades and warps, an instrument
// with presets, tempo automation.
TEST(DawprojectImportRoundTrip, OurPackagesImportIntoTheExpectedProject) {
  ScratchDir dir("dawproject-round-trip");
  const fs::path kick = make_wav(dir / "song/audio/kick.wav", 48000, 2, 0.25);
  project::Project p = base_project("Round");
  p.model.bpm = 100.0f;
  p.model.time_signature = {3, 4};
  // Two step tempo points; the import must return both, with 140 bpm at beat 8.
  p.model.tempo_map = {{"t0", 0.0, 100.0, daw::TempoCurve::step},
                       {"t1", 8.0, 140.0, daw::TempoCurve::step}};

  project::MidiTrack midi;
  midi.id = "m1";
  midi.name = "Bass";
  midi.color = "#112233";
  midi.mute = true;
  midi.gain_db = -6.0f;
  midi.pan = -0.5f;
  p.model.tracks.emplace_back(midi);
  project::MidiClip clip;
  clip.id = "c1";
  clip.start_beat = 4.0;
  clip.length_beats = 8.0;
  clip.name = "Riff";
  // The second note is pitch 64, velocity 64, starting at beat 1.5, all checked after the import.
  clip.notes = {{"n1", 60, 127, 0.0, 1.0}, {"n2", 64, 64, 1.5, 0.5}};
  clips_of(p, "m1").midi_clips.emplace_back(clip);

  project::AudioTrack audio;
  audio.id = "a1";
  audio.name = "Drums";
  audio.color = "#ff8800";
  audio.solo = true;
  p.model.tracks.emplace_back(audio);
  project::AudioClip a = audio_clip("ac1", "project", "kick.wav");
  a.start_beat = 2.0;
  a.source_offset_samples = 4800;
  a.fade_in_samples = 480;
  a.fade_out_samples = 960;
  a.warp = project::AudioClipWarp{};
  a.warp->mode = project::WarpMode::markers;
  // The second marker maps source frame 24000 to beat 2.0, and both values must survive the round
  // trip.
  a.warp->markers = std::vector<project::AudioWarpMarker>{{"w1", 0, 0.0}, {"w2", 24000, 2.0}};
  clips_of(p, "a1").audio_clips.push_back(a);
  // A second clip of the same file: after import both clips must hold the same audio file record,
  // and the file must be stored once.
  project::AudioClip again = audio_clip("ac2", "project", "kick.wav");
  again.start_beat = 8.0;
  clips_of(p, "a1").audio_clips.push_back(again);

  project::InstrumentTrack keys;
  keys.id = "i1";
  keys.name = "Keys";
  keys.color = "#123456";
  project::TrackPlugin instrument;
  instrument.id = "inst";
  instrument.identifier = daw::plugin::Vst3PluginIdentifier{"/x.vst3", std::string(32, 'A')};
  instrument.state_base64 = "AAECAw==";
  instrument.controller_state_base64 = "BAU=";
  instrument.display_name = "Synth";
  keys.instrument = instrument;
  // The effect copies the instrument and then drops its controller state, so the import must keep
  // that state absent instead of filling it in.
  project::TrackPlugin effect = instrument;
  effect.id = "fx";
  effect.bypassed = true;
  effect.controller_state_base64.reset();
  keys.effects.push_back(effect);
  p.model.tracks.emplace_back(keys);

  project::AudioFolders folders;
  folders.project_file = dir / "song/song.korvanel";
  const fs::path package = dir / "round.dawproject";
  auto exported = export_dawproject_job(package, p, folders);
  ASSERT_TRUE(exported.has_value()) << exported.error();

  const fs::path app_audio = dir / "app-audio";
  auto result = import_dawproject_job(package, app_audio);
  ASSERT_TRUE(result.has_value()) << result.error();
  const project::Project& got = result->load.project;
  const DawprojectImportReport& report = result->report;
  // The message is built only when the expectation fails, so front() is reached only when there is
  // a warning to show.
  EXPECT_TRUE(report.warnings.empty()) << report.warnings.front();
  EXPECT_EQ(report.imported_tracks, 3u);
  EXPECT_EQ(report.imported_midi_clips, 1u);
  EXPECT_EQ(report.imported_notes, 2u);
  EXPECT_EQ(report.imported_audio_clips, 2u);
  // Two states: one from the instrument and one from the effect.
  EXPECT_EQ(report.imported_plugin_states, 2u);

  EXPECT_FLOAT_EQ(got.model.bpm, 100.0f);
  EXPECT_EQ(got.model.time_signature, (daw::TimeSignature{3, 4}));
  ASSERT_EQ(got.model.tempo_map.size(), 2u);
  EXPECT_EQ(got.model.tempo_map[1].beat, 8.0);
  EXPECT_EQ(got.model.tempo_map[1].bpm, 140.0);
  EXPECT_EQ(got.model.active_arrangement_id, "arr-main");
  EXPECT_TRUE(result->load.diagnostics.empty());

  ASSERT_EQ(got.model.tracks.size(), 3u);
  const auto& bass = std::get<project::MidiTrack>(got.model.tracks[0]);
  EXPECT_EQ(bass.name, "Bass");
  EXPECT_EQ(bass.color, "#112233");
  EXPECT_TRUE(bass.mute);
  // Compared with a tolerance, because gain and pan pass through the package and may not come back
  // bit-exact.
  EXPECT_NEAR(bass.gain_db, -6.0f, 1e-4);
  EXPECT_NEAR(bass.pan, -0.5f, 1e-6);
  // The imported id is 36 characters long, so it is not the exported "m1".
  EXPECT_EQ(bass.id.size(), 36u);
  const auto& midi_clip = *imported_clips(got, 0).midi_clips.at(0);
  EXPECT_EQ(midi_clip.start_beat, 4.0);
  EXPECT_EQ(midi_clip.length_beats, 8.0);
  EXPECT_EQ(midi_clip.name, "Riff");
  ASSERT_EQ(midi_clip.notes.size(), 2u);
  EXPECT_EQ(midi_clip.notes[1].pitch, 64);
  EXPECT_EQ(midi_clip.notes[1].velocity, 64);
  EXPECT_EQ(midi_clip.notes[1].start_beat, 1.5);

  const auto& drums = std::get<project::AudioTrack>(got.model.tracks[1]);
  EXPECT_TRUE(drums.solo);
  const auto& audio_clips = imported_clips(got, 1).audio_clips;
  ASSERT_EQ(audio_clips.size(), 2u);
  EXPECT_EQ(audio_clips[0].start_beat, 2.0);
  EXPECT_EQ(audio_clips[0].source_offset_samples, 4800);
  EXPECT_EQ(audio_clips[0].fade_in_samples, 480u);
  EXPECT_EQ(audio_clips[0].fade_out_samples, 960u);
  ASSERT_TRUE(audio_clips[0].warp.has_value());
  ASSERT_EQ(audio_clips[0].warp->markers->size(), 2u);
  EXPECT_EQ(audio_clips[0].warp->markers->at(1).source_frame, 24000u);
  EXPECT_EQ(audio_clips[0].warp->markers->at(1).beat, 2.0);
  const std::string hash = sha256sum(kick);
  // Imported audio is recorded with source "app" and with the content hash of the original WAV.
  EXPECT_EQ(audio_clips[0].audio_file.source, "app");
  EXPECT_EQ(audio_clips[0].audio_file.hash, hash);
  EXPECT_EQ(audio_clips[1].audio_file, audio_clips[0].audio_file);
  const fs::path stored = app_audio / audio_clips[0].audio_file.path;
  EXPECT_EQ(sha256sum(stored), hash);
  // The copy lands in a folder named after the imported project's extras id.
  EXPECT_EQ(stored.parent_path(), app_audio / "imports" / got.extras.id);
  // One file, no staging folder left.
  EXPECT_EQ(ScratchDir::read(stored).size(), fs::file_size(kick));
  // Only that one folder may be under imports, which shows the import left no staging folder
  // behind.
  std::vector<std::string> imports;
  for (const auto& entry : fs::directory_iterator(app_audio / "imports"))
    imports.push_back(entry.path().filename());
  EXPECT_EQ(imports, std::vector<std::string>{got.extras.id});

  const auto& synth = std::get<project::InstrumentTrack>(got.model.tracks[2]);
  ASSERT_TRUE(synth.instrument.has_value());
  EXPECT_EQ(synth.instrument->state_base64, "AAECAw==");
  EXPECT_EQ(synth.instrument->controller_state_base64, "BAU=");
  EXPECT_EQ(synth.instrument->display_name, "Synth");
  // The class id of 32 'A' characters must come back unchanged.
  EXPECT_EQ(std::get<daw::plugin::Vst3PluginIdentifier>(synth.instrument->identifier).class_id,
            std::string(32, 'A'));
  ASSERT_EQ(synth.effects.size(), 1u);
  EXPECT_TRUE(synth.effects[0].bypassed);
  // The effect's controller state, dropped before export, must still be absent.
  EXPECT_FALSE(synth.effects[0].controller_state_base64.has_value());
}

}  // namespace
}  // namespace korvanel::dawproject
