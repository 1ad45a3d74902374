// Packages as other programs write them: hand-written project.xml files that validate against
// the public schema, zipped here with the audio they name.

#include <gtest/gtest.h>

#include "korvanel/dawproject/dawproject_import.h"
#include "package_test_support.h"
#include "run_tool.h"

namespace korvanel::dawproject {
namespace {

using namespace korvanel::dawproject::testing;

using korvanel::testing::run_tool;

// A mono 16-bit WAV file of `frames` frames of a ramp; the import copies bytes, never decodes.
std::string wav_bytes(std::uint32_t rate, std::uint32_t frames) {
  std::string out = "RIFF";
  const auto u32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const auto u16 = [&out](std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  u32(36 + frames * 2);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(frames * 2);
  for (std::uint32_t i = 0; i < frames; ++i)
    u16(static_cast<std::uint16_t>(i * 7));
  return out;
}

fs::path reference_path(std::string_view name) {
  return fs::path(KORVANEL_TEST_DATA_DIR) / "reference" / name;
}

std::string schema_verdict(const fs::path& document) {
  const fs::path schema =
      fs::path(KORVANEL_TEST_DATA_DIR) / "../../../dawproject_export/tests/data/schema/Project.xsd";
  const auto lint =
      run_tool({"xmllint", "--noout", "--nonet", "--schema", schema.string(), document.string()});
  return lint.exit_code == 0 ? std::string() : lint.output;
}

TEST(DawprojectReferencePackages, OtherProgramsPackageInSecondsAndDecibels) {
  const fs::path xml = reference_path("other_program.project.xml");
  ASSERT_EQ(schema_verdict(xml), "");
  ScratchDir dir("dawproject-reference");
  const std::string take = wav_bytes(44100, 22050);
  const fs::path package = dir / "other.dawproject";
  write_zip(package,
            {ZipEntrySpec("project.xml", read_bytes(xml)), ZipEntrySpec("audio/take.wav", take)});

  auto result = import_dawproject_job(package, dir / "audio");
  ASSERT_TRUE(result.has_value()) << result.error();
  const project::Project& p = result->load.project;
  EXPECT_EQ(result->report.warnings,
            (std::vector<std::string>{"ClapPlugin device was not imported",
                                      "AuPlugin device was not imported",
                                      "Lanes reference unknown track: master"}));
  EXPECT_FLOAT_EQ(p.model.bpm, 90.0f);
  EXPECT_EQ(p.model.time_signature, (daw::TimeSignature{6, 8}));

  // The folder and the track inside it, one flat list in document order; the master is left out.
  ASSERT_EQ(p.model.tracks.size(), 3u);
  EXPECT_EQ(std::get<project::MidiTrack>(p.model.tracks[0]).name, "Band");
  const auto& keys = std::get<project::InstrumentTrack>(p.model.tracks[1]);
  EXPECT_EQ(keys.name, "Keys");
  EXPECT_FALSE(keys.instrument.has_value());
  EXPECT_TRUE(keys.effects.empty());
  EXPECT_FLOAT_EQ(keys.gain_db, -6.0f);
  EXPECT_FLOAT_EQ(keys.pan, -0.5f);
  EXPECT_TRUE(keys.solo);
  const auto& vox = std::get<project::AudioTrack>(p.model.tracks[2]);
  EXPECT_FLOAT_EQ(vox.gain_db, 3.0f);

  // 90 bpm: a second is a beat and a half.
  const auto& arrangement = p.model.arrangements.at(0);
  const auto& chords = *arrangement.clips_by_track.at(1)->midi_clips.at(0);
  EXPECT_DOUBLE_EQ(chords.start_beat, 3.0);
  EXPECT_DOUBLE_EQ(chords.length_beats, 6.0);
  ASSERT_EQ(chords.notes.size(), 2u);
  EXPECT_DOUBLE_EQ(chords.notes[1].start_beat, 3.0);  // the clip's content is in beats
  EXPECT_EQ(chords.notes[0].velocity, 102);
  const auto& vocal = arrangement.clips_by_track.at(2)->audio_clips.at(0);
  EXPECT_DOUBLE_EQ(vocal.start_beat, 6.0);
  EXPECT_DOUBLE_EQ(vocal.length_beats, 3.0);
  EXPECT_EQ(vocal.source_offset_samples, 22050);
  EXPECT_EQ(read_bytes(dir / "audio" / vocal.audio_file.path), take);
  EXPECT_EQ(result->report.imported_audio_clips, 1u);
  EXPECT_EQ(result->report.imported_notes, 2u);
}

}  // namespace
}  // namespace korvanel::dawproject
