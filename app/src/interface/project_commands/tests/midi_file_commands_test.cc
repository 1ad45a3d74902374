// The Standard MIDI File commands through the whole command table: a written file read back
// through the commands and by midicsv, a small project exported, argument refusals before any
// file is touched, and the bodies' errors passed through unchanged.

#include "korvanel/interface/project_commands/midi_file_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_harness.h"
#include "daw/core/json/io.h"
#include "korvanel/project/default_project.h"
#include "run_tool.h"
#include "scratch_dir.h"

namespace korvanel::interface::project_commands {
namespace {

namespace fs = std::filesystem;
using korvanel::testing::CommandHarness;
using korvanel::testing::run_tool;
using korvanel::testing::ScratchDir;
using protocol::MidiExportNote;

// Makes a JSON string literal by plain quoting, which holds only for paths without quotes or
// backslashes.
std::string quoted(const fs::path& path) {
  return "\"" + path.string() + "\"";
}

TEST(MidiFileCommands, WrittenNotesComeBackThroughReadAndMidicsvReadsTheFile) {
  CommandHarness harness;
  ScratchDir dir("midi-file-commands");
  // The folders under the target do not exist yet; the write creates them.
  const fs::path target = dir / "new/folder/song.mid";
  // Pitch 60 velocity 100 from beat 0 for 1 beat, and pitch 67 velocity 80 from beat 0.5 for 2
  // beats.
  const std::vector<MidiExportNote> notes = {{60, 100, 0, 1}, {67, 80, 0.5, 2}};
  // The tempo given as a whole number is a number all the same.
  const auto written =
      harness.call("write_midi_file", R"({"path":)" + quoted(target) + R"(,"notes":)" +
                                          daw::json::to_compact(notes) + R"(,"tempoBpm":90})");
  ASSERT_TRUE(written.resolved()) << written.error();
  EXPECT_EQ(written.json(), "null");
  // Only the target remains in the folder; nothing else is left beside it.
  EXPECT_EQ(dir.names("new/folder"), std::vector<std::string>{"song.mid"});

  const auto csv = run_tool({"midicsv", target.string()});
  ASSERT_EQ(csv.exit_code, 0) << csv.output;
  // At 480 ticks per beat the 67 starts at 0.5 × 480 = 240 and ends at (0.5 + 2) × 480 = 1200, the
  // 60 ends at 480, and the tempo is 60,000,000 / 90 ≈ 666667 µs per beat; note-offs carry
  // velocity 64 and the track ends at its last note-off.
  EXPECT_EQ(csv.output,
            "0, 0, Header, 0, 1, 480\n1, 0, Start_track\n1, 0, Tempo, 666667\n"
            "1, 0, Note_on_c, 0, 60, 100\n1, 240, Note_on_c, 0, 67, 80\n"
            "1, 480, Note_off_c, 0, 60, 64\n1, 1200, Note_off_c, 0, 67, 64\n1, 1200, End_track\n"
            "0, 0, End_of_file\n");

  const auto read = harness.call("read_midi_file", R"({"path":)" + quoted(target) + "}");
  ASSERT_TRUE(read.resolved()) << read.error();
  auto reply = daw::json::read_text<protocol::ReadMidiFileReply>(read.json());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->notes, notes);
  // The command's answer is exactly the body's result in compact JSON, so the command layer adds
  // nothing of its own.
  EXPECT_EQ(read.json(), daw::json::to_compact(*audio::midi_files::read_midi_file_body(target)));
  // rfind at position 0 is a prefix test: notes come first, and a start beat of 0 is written as an
  // integer.
  EXPECT_EQ(read.json().rfind(R"({"notes":[{"pitch":60,"velocity":100,"startBeat":0)", 0), 0u)
      << read.json();
}

TEST(MidiFileCommands, ExportsASmallProjectThatMidicsvReads) {
  CommandHarness harness;
  ScratchDir dir("export-project-midi-command");
  project::Project document = project::new_default_project();
  document.model.bpm = 120.0f;
  // One track named Lead replaces the defaults, and the first arrangement's clips are rebuilt to
  // match the new track list.
  document.model.tracks.clear();
  document.model.tracks.push_back(project::new_default_track("t1", "Lead", "#fff", 0));
  document.model.arrangements.front().clips_by_track =
      project::new_clips_by_track(document.model.tracks);
  project::MidiClip clip;
  clip.id = "c1";
  clip.start_beat = 0;
  clip.length_beats = 4;
  project::MidiNote note;
  note.pitch = 64;
  note.velocity = 90;
  note.start_beat = 1;
  note.length_beats = 0.5;
  clip.notes.push_back(note);
  document.model.arrangements.front().clips_by_track.front().mutate().midi_clips.emplace_back(clip);

  const fs::path target = dir / "export.mid";
  const auto answer = harness.call(
      "export_project_midi", R"({"path":)" + quoted(target) + R"(,"project":)" +
                                 daw::json::to_compact(document) +
                                 R"(,"options":{"sourceMode":"source","includeMuted":true}})");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  EXPECT_EQ(answer.json(), "null");
  const auto csv = run_tool({"midicsv", target.string()});
  ASSERT_EQ(csv.exit_code, 0) << csv.output;
  // The file is format 1 with 2 tracks, a tempo track and one for Lead; 500000 µs is 60,000,000 /
  // 120; the note at beat 1 starts at 480 ticks and its half beat ends at 720. Each line is
  // searched for, so other lines may appear between them.
  for (const char* expected :
       {"0, 0, Header, 1, 2, 480", "1, 0, Tempo, 500000", "2, 0, Title_t, \"Lead\"",
        "2, 480, Note_on_c, 0, 64, 90", "2, 720, Note_off_c, 0, 64, 64"}) {
    EXPECT_NE(csv.output.find(expected), std::string::npos) << expected << "\n" << csv.output;
  }

  // A folder in the way: the body's operating-system text, unchanged.
  fs::create_directories(dir / "busy.mid/inside");
  // The body is called directly for the expected text; the command must reject with exactly that
  // text.
  auto direct = audio::midi_files::export_project_midi_body(dir / "busy.mid", document, {});
  ASSERT_FALSE(direct);
  const auto refused = harness.call("export_project_midi",
                                    R"({"path":)" + quoted(dir / "busy.mid") + R"(,"project":)" +
                                        daw::json::to_compact(document) + R"(,"options":{}})");
  ASSERT_TRUE(refused.rejected());
  EXPECT_EQ(refused.error(), direct.error());
}

TEST(MidiFileCommands, ReadPassesTheParsersAndFileErrorsThrough) {
  CommandHarness harness;
  ScratchDir dir("read-midi-command");
  const fs::path not_midi = dir.write("text.mid", "hello, this is not a MIDI file");
  const fs::path missing = dir / "missing.mid";
  // Text that is not MIDI and a file that does not exist fail for different reasons; both must
  // pass through unchanged.
  for (const fs::path& path : {not_midi, missing}) {
    SCOPED_TRACE(path.string());
    auto direct = audio::midi_files::read_midi_file_body(path);
    ASSERT_FALSE(direct);
    const auto answer = harness.call("read_midi_file", R"({"path":)" + quoted(path) + "}");
    ASSERT_TRUE(answer.rejected());
    EXPECT_EQ(answer.error(), direct.error());
  }
  // A parse failure is told apart by its prefix.
  EXPECT_EQ(harness.call("read_midi_file", R"({"path":)" + quoted(not_midi) + "}")
                .error()
                .rfind("Failed to parse MIDI: ", 0),
            0u);
}

struct RefusalCase {
  const char* command;
  // A std::string because the cases are built by joining the target path and the project JSON.
  std::string arguments;
  const char* error;
};

TEST(MidiFileCommands, BadArgumentsAreRefusedBeforeAnyFileIsTouched) {
  CommandHarness harness;
  ScratchDir dir("midi-command-refusals");
  const std::string target = quoted(dir / "never.mid");
  const std::string project = daw::json::to_compact(project::new_default_project());
  // Each refusal names the first bad key in argument order, then either the missing key or the
  // decoder's reason, such as a pitch of 300 beyond the u8 range or a sourceMode other than
  // rendered or source.
  const RefusalCase cases[] = {
      {"read_midi_file", "{}",
       "invalid args `path` for command `read_midi_file`: command read_midi_file missing "
       "required key path"},
      {"write_midi_file", R"({"notes":[],"tempoBpm":120})",
       "invalid args `path` for command `write_midi_file`: command write_midi_file missing "
       "required key path"},
      {"write_midi_file", R"({"path":)" + target + R"(,"tempoBpm":120})",
       "invalid args `notes` for command `write_midi_file`: command write_midi_file missing "
       "required key notes"},
      {"write_midi_file",
       R"({"path":)" + target +
           R"(,"notes":[{"pitch":300,"velocity":1,"startBeat":0,"lengthBeats":1}],"tempoBpm":120})",
       "invalid args `notes` for command `write_midi_file`: invalid value: integer `300`, "
       "expected u8"},
      {"write_midi_file", R"({"path":)" + target + R"(,"notes":[]})",
       "invalid args `tempoBpm` for command `write_midi_file`: command write_midi_file missing "
       "required key tempoBpm"},
      {"write_midi_file", R"({"path":)" + target + R"(,"notes":[],"tempoBpm":"fast"})",
       "invalid args `tempoBpm` for command `write_midi_file`: invalid type: string \"fast\", "
       "expected f32"},
      {"export_project_midi", R"({"project":)" + project + R"(,"options":{}})",
       "invalid args `path` for command `export_project_midi`: command export_project_midi "
       "missing required key path"},
      {"export_project_midi", R"({"path":)" + target + R"(,"options":{}})",
       "invalid args `project` for command `export_project_midi`: command export_project_midi "
       "missing required key project"},
      {"export_project_midi", R"({"path":)" + target + R"(,"project":)" + project + "}",
       "invalid args `options` for command `export_project_midi`: command export_project_midi "
       "missing required key options"},
      {"export_project_midi",
       R"({"path":)" + target + R"(,"project":)" + project + R"(,"options":{"sourceMode":"live"}})",
       "invalid args `options` for command `export_project_midi`: unknown variant `live`, "
       "expected `rendered` or `source`"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.arguments);
    const auto answer = harness.call(c.command, c.arguments);
    ASSERT_TRUE(answer.rejected()) << answer.json();
    EXPECT_EQ(answer.error(), c.error);
  }
  // The scratch folder stays empty after all cases, so no body ran far enough to create the target
  // or any file beside it.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace korvanel::interface::project_commands
