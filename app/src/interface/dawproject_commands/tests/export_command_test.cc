// The export command through the dispatcher: arguments decoded, the job run on a blocking
// worker, the warnings answered.

#include "korvanel/interface/dawproject_commands/export_command.h"

#include <gtest/gtest.h>

#include "command_harness.h"
#include "daw/core/json/io.h"
#include "export_test_support.h"

namespace korvanel::interface::dawproject_commands {

using namespace korvanel::dawproject;
namespace {

using namespace korvanel::dawproject::testing;

// The dispatch table holds only the export command, declared under "dawproject".
const auto kRows = korvanel::testing::test_table<1>(
    {interface::dispatch::declared<kExportProjectDawproject>("dawproject")});

TEST(ExportProjectDawprojectCommand, AnswersWarningsAndWritesThePackage) {
  korvanel::testing::CommandHarness harness(kRows);
  ScratchDir dir("dawproject-command");
  // The WAV sits in song/audio, beside the song/song.korvanel passed as sourceProjectPath, where
  // its "project" reference is looked up.
  const fs::path wav = make_wav(dir / "song/audio/take.wav");
  project::Project p = base_project("Cmd");
  project::AudioTrack track;
  track.id = "a1";
  track.name = "Audio";
  track.color = "#ffffff";
  p.model.tracks.emplace_back(track);
  project::AudioClip clip = audio_clip("late", "project", "take.wav");
  // A negative source offset is clamped by the export and reported as the reply's only warning.
  clip.source_offset_samples = -10;
  clips_of(p, "a1").audio_clips.push_back(clip);

  const fs::path target = dir / "out.dawproject";
  const auto answer = harness.call("export_project_dawproject",
                                   R"({"path":")" + target.string() + R"(","sourceProjectPath":")" +
                                       (dir / "song/song.korvanel").string() + R"(","project":)" +
                                       daw::json::to_compact(p) + "}");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  EXPECT_EQ(answer.json(),
            R"({"warnings":["audio clip late negative source offset was clamped"]})");
  // The packaged audio entry is named with the first 16 characters of the file's sha256sum before
  // the original name.
  const std::string entry = "audio/" + sha256sum(wav).substr(0, 16) + "-take.wav";
  // The package must hold exactly project.xml, metadata.xml and the one audio entry, in that
  // order.
  EXPECT_EQ(check_package(target),
            (std::vector<std::string>{"project.xml", "metadata.xml", entry}));
}

TEST(ExportProjectDawprojectCommand, RejectsWithTheJobsText) {
  korvanel::testing::CommandHarness harness(kRows);
  // A bare file name has no parent folder, so the job refuses it, and a null sourceProjectPath is
  // accepted on the way.
  const auto answer =
      harness.call("export_project_dawproject",
                   R"({"path":"bare.dawproject","sourceProjectPath":null,"project":)" +
                       daw::json::to_compact(base_project("Cmd")) + "}");
  ASSERT_TRUE(answer.rejected());
  // The job's text is answered without the worker prefix.
  EXPECT_EQ(answer.error(), "export path has no parent");
}

}  // namespace
}  // namespace korvanel::interface::dawproject_commands
