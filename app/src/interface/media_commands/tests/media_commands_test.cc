// The audio folder and project media commands through the dispatcher, on real folders of the
// harness's own data, resource and local folders.

#include "korvanel/interface/media_commands/media_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "command_harness.h"
#include "daw/core/json/command_arguments.h"
#include "daw/core/sha256.h"
#include "korvanel/audio/media/collect_all_and_save.h"
#include "korvanel/audio/media/media_collect_copy.h"
#include "korvanel/project/default_project.h"
#include "recording_emitter.h"
#include "scratch_dir.h"

namespace korvanel::interface::media_commands {
namespace {

namespace fs = std::filesystem;
using korvanel::testing::CommandHarness;
using korvanel::testing::ScratchDir;

// Wraps the path in double quotes the way a JSON string answer appears; nothing in the path is
// escaped.
std::string quoted(const fs::path& path) {
  return "\"" + path.string() + "\"";
}

std::string missing(std::string_view command, std::string_view key) {
  // Builds the expected error text with the same library helpers the argument parser uses.
  return daw::json::argument_error_text(command, key, daw::json::missing_key_error(command, key));
}

class MediaCommands : public ::testing::Test {
 protected:
  fs::path root() { return harness_.app().root(); }
  fs::path app_audio() { return root() / "data/audio"; }
  // Creates missing parent folders and writes the bytes in binary mode. It returns the path so
  // calls can be chained.
  fs::path write(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }
  bool logged(std::string_view line) {
    // Only a whole log line that matches exactly counts.
    const auto lines = harness_.app().log_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  CommandHarness harness_;
};

TEST_F(MediaCommands, FolderCommandsAnswerTheirFolders) {
  // app_audio_dir creates the folder when asked; factory_audio_dir only answers its path and never
  // creates it.
  EXPECT_FALSE(fs::exists(app_audio()));
  EXPECT_EQ(harness_.call("app_audio_dir", "{}").json(), quoted(app_audio()));
  EXPECT_TRUE(fs::is_directory(app_audio()));
  EXPECT_EQ(harness_.call("factory_audio_dir", "{}").json(),
            quoted(root() / "resources/resources/audio"));
  EXPECT_FALSE(fs::exists(root() / "resources/resources"));
  // The project folder is the parent of the project file, with "audio" appended; an empty path has
  // no parent and is an error.
  EXPECT_EQ(
      harness_.call("project_audio_dir", R"({"projectPath":"/music/song/song.korvanel"})").json(),
      "\"/music/song/audio\"");
  EXPECT_EQ(harness_.call("project_audio_dir", R"({"projectPath":""})").error(),
            "project path has no parent");

  // Once the app data folder fails to resolve, each of the three commands that depend on it
  // returns that error text unchanged.
  harness_.app().fail_app_data_dir("unknown path");
  for (const auto& [command, arguments] :
       {std::pair{"app_audio_dir", "{}"}, std::pair{"recordings_scan_unused", R"({"refs":[]})"},
        std::pair{"recordings_delete_files", R"({"paths":["recordings/a.wav"]})"}}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(harness_.call(command, arguments).error(), "unknown path");
  }
}

TEST_F(MediaCommands, BadArgumentsAreRefusedBeforeAnythingIsTouched) {
  write(app_audio() / "recordings/a.wav", "take");
  struct Case {
    std::string_view command;
    std::string_view arguments;
    std::string error;
  };
  const Case cases[] = {
      {"project_audio_dir", "{}", missing("project_audio_dir", "projectPath")},
      {"project_audio_dir", R"({"projectPath":7})",
       "invalid args `projectPath` for command `project_audio_dir`: invalid type: integer `7`, "
       "expected a string"},
      {"recordings_scan_unused", "{}", missing("recordings_scan_unused", "refs")},
      {"recordings_scan_unused", R"({"refs":{"source":"app","path":"a.wav"}})",
       "invalid args `refs` for command `recordings_scan_unused`: invalid type: map, expected a "
       "sequence"},
      {"recordings_delete_files", "{}", missing("recordings_delete_files", "paths")},
      {"recordings_delete_files", R"({"paths":"recordings/a.wav"})",
       "invalid args `paths` for command `recordings_delete_files`: invalid type: string "
       "\"recordings/a.wav\", expected a sequence"},
      {"recordings_delete_files", R"({"paths":["recordings/a.wav",3]})",
       "invalid args `paths` for command `recordings_delete_files`: invalid type: integer `3`, "
       "expected a string"},
      {"project_media_scan_missing", R"({"projectPath":"/p/p.korvanel"})",
       missing("project_media_scan_missing", "refs")},
      {"project_media_scan_missing", R"({"refs":[],"projectPath":5})",
       "invalid args `projectPath` for command `project_media_scan_missing`: invalid type: "
       "integer `5`, expected a string"},
      {"project_media_inspect_relink_candidate", R"({"path":"/x.wav"})",
       missing("project_media_inspect_relink_candidate", "fileRef")},
      {"project_media_inspect_relink_candidate", R"({"fileRef":{"source":"app","path":"a.wav"}})",
       missing("project_media_inspect_relink_candidate", "path")},
      {"project_media_inspect_relink_candidate", R"({"fileRef":{"path":"a.wav"},"path":"/x"})",
       "invalid args `fileRef` for command `project_media_inspect_relink_candidate`: missing "
       "field `source`"},
      {"project_media_collect", R"({"refs":[]})", missing("project_media_collect", "projectPath")},
      {"project_media_collect", R"({"projectPath":"/p/p.korvanel"})",
       missing("project_media_collect", "refs")},
  };
  // Each case must be rejected with its exact parse error.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::string(c.arguments));
    const auto answer = harness_.call(c.command, c.arguments);
    EXPECT_TRUE(answer.rejected());
    EXPECT_EQ(answer.error(), c.error);
  }
  // Afterwards the only entry under the audio folder is still "recordings" holding a.wav, and
  // nothing was logged, so no case touched any files.
  EXPECT_TRUE(fs::exists(app_audio() / "recordings/a.wav"));
  EXPECT_EQ(std::distance(fs::directory_iterator(app_audio()), fs::directory_iterator()), 1);
  EXPECT_TRUE(harness_.app().log_lines().empty());
}

TEST_F(MediaCommands, RecordingsScanAndDeleteNeverLeaveTheRecordingsFolder) {
  const fs::path recordings = app_audio() / "recordings";
  write(recordings / "old.wav", "old");
  write(recordings / "LOUD.WAV", "loud");
  write(recordings / "used.wav", "used");
  write(recordings / "notes.txt", "notes");
  write(root() / "elsewhere/x.wav", "theirs");
  write(root() / "elsewhere/deep/y.wav", "theirs");
  // A symlink inside recordings that points outside it, so a path going through it is inside by
  // name only.
  fs::create_directory_symlink(root() / "elsewhere", recordings / "linked");

  const auto scanned = harness_.call("recordings_scan_unused",
                                     R"({"refs":[{"source":"app","path":"recordings/used.wav"}]})");
  ASSERT_TRUE(scanned.resolved()) << scanned.error();
  // The scan matches the .wav extension in any letter case (LOUD.WAV) and reports sizes in bytes
  // ("old" is 3). Referenced files and other extensions are left out.
  EXPECT_NE(scanned.json().find(R"("path":"recordings/old.wav","sizeBytes":3)"), std::string::npos)
      << scanned.json();
  EXPECT_NE(scanned.json().find(R"("path":"recordings/LOUD.WAV","sizeBytes":4)"),
            std::string::npos);
  EXPECT_EQ(scanned.json().find("used.wav"), std::string::npos);
  EXPECT_EQ(scanned.json().find("notes.txt"), std::string::npos);

  const std::string abs = (root() / "elsewhere/x.wav").string();
  // Of the seven paths only recordings/old.wav is deleted, hence "1". Five are refused as unsafe
  // (a `..` step, an absolute path, another folder and two paths through the link). gone.wav is
  // attempted and fails with the OS error.
  const auto deleted = harness_.call(
      "recordings_delete_files",
      R"({"paths":["recordings/old.wav","recordings/../elsewhere/x.wav",")" + abs +
          R"(","other/x.wav","recordings/linked/x.wav","recordings/linked/deep/y.wav",)"
          R"("recordings/gone.wav"]})");
  EXPECT_EQ(deleted.json(), "1");
  EXPECT_FALSE(fs::exists(recordings / "old.wav"));
  EXPECT_TRUE(fs::exists(root() / "elsewhere/x.wav"));
  EXPECT_TRUE(fs::exists(root() / "elsewhere/deep/y.wav"));
  for (const std::string& refused :
       {std::string("recordings/../elsewhere/x.wav"), abs, std::string("other/x.wav"),
        std::string("recordings/linked/x.wav"), std::string("recordings/linked/deep/y.wav")}) {
    EXPECT_TRUE(logged("[project-media] refuse to delete unsafe path: " + refused)) << refused;
  }
  EXPECT_TRUE(logged("[project-media] delete failed: " + (recordings / "gone.wav").string() +
                     " \u2014 No such file or directory (os error 2)"));

  // "recordings" itself a link to a folder of someone else's files: they all survive.
  fs::rename(recordings, app_audio() / "kept");
  write(root() / "theirs/take.wav", "theirs");
  fs::create_directory_symlink(root() / "theirs", recordings);
  EXPECT_EQ(harness_.call("recordings_delete_files", R"({"paths":["recordings/take.wav"]})").json(),
            "0");
  EXPECT_TRUE(fs::exists(root() / "theirs/take.wav"));
  EXPECT_TRUE(logged("[project-media] refuse to delete unsafe path: recordings/take.wav"));
}

TEST_F(MediaCommands, MissingMediaRelinkAndCollect) {
  write(app_audio() / "loops/drum.wav", "DRUM");
  const fs::path project = root() / "songs/song/song.korvanel";
  write(project, "{}");
  const std::string project_json = "\"projectPath\":" + quoted(project);

  // drum.wav exists, so it is not listed. The two gone.wav references, one with a hash, come back
  // as one entry without the hash. v.wav is listed because audio/v.wav has not been written yet.
  const auto missing_refs = harness_.call(
      "project_media_scan_missing",
      R"({"refs":[{"source":"app","path":"loops/drum.wav"},{"source":"app","path":"gone.wav"},)"
      R"({"source":"app","path":"gone.wav","hash":"ab"},{"source":"project","path":"v.wav"}],)" +
          project_json + "}");
  EXPECT_EQ(missing_refs.json(),
            R"([{"source":"app","path":"gone.wav"},{"source":"project","path":"v.wav"}])");
  // Never saved: a "project" reference is missing whatever lies on disk.
  write(project.parent_path() / "audio/v.wav", "V");
  // With a null projectPath the project reference is missing even though audio/v.wav now exists.
  EXPECT_EQ(harness_
                .call("project_media_scan_missing",
                      R"({"refs":[{"source":"project","path":"v.wav"}],"projectPath":null})")
                .json(),
            R"([{"source":"project","path":"v.wav"}])");

  const fs::path candidate = write(root() / "found/drum.wav", "DRUM");
  const std::string hash = daw::sha256_hex("DRUM");
  std::string upper = hash;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  struct Case {
    std::string file_ref;
    std::string_view kind;
  };
  // Same basename gives "basename" and a different name with no hash gives "mismatch". A matching
  // lowercase hash gives "hash". The uppercase hash yields "mismatch" despite the equal basename,
  // so a hash that fails its case-sensitive comparison outranks the name.
  for (const Case& c :
       {Case{R"({"source":"app","path":"loops/drum.wav"})", "basename"},
        Case{R"({"source":"app","path":"loops/snare.wav"})", "mismatch"},
        Case{R"({"source":"app","path":"x.wav","hash":")" + hash + "\"}", "hash"},
        Case{R"({"source":"app","path":"drum.wav","hash":")" + upper + "\"}", "mismatch"}}) {
    SCOPED_TRACE(c.file_ref);
    const auto inspected =
        harness_.call("project_media_inspect_relink_candidate",
                      R"({"fileRef":)" + c.file_ref + R"(,"path":)" + quoted(candidate) + "}");
    // The answer echoes the reference and the path, along with the lowercase hash of the
    // candidate's bytes and its 4-byte size.
    EXPECT_EQ(inspected.json(), R"({"missingRef":)" + c.file_ref + R"(,"path":)" +
                                    quoted(candidate) + R"(,"contentHash":")" + hash +
                                    R"(","sizeBytes":4,"matchKind":")" + std::string(c.kind) +
                                    "\"}");
  }
  // A candidate that does not exist is answered with the OS error text alone.
  EXPECT_EQ(harness_
                .call("project_media_inspect_relink_candidate",
                      R"({"fileRef":{"source":"app","path":"a.wav"},"path":")" +
                          (root() / "nothing.wav").string() + "\"}")
                .error(),
            "No such file or directory");

  const auto collected = harness_.call(
      "project_media_collect",
      "{" + project_json +
          R"(,"refs":[{"source":"app","path":"loops/drum.wav"},{"source":"absolute","path":")" +
          candidate.string() + R"("},{"source":"app","path":"../escape.wav"}]})");
  // Only the app reference comes back, copied to the same relative path under the project's audio
  // folder; the absolute file and the `..` path produce no entry.
  EXPECT_EQ(collected.json(), R"([{"from":{"source":"app","path":"loops/drum.wav"},)"
                              R"("to":{"source":"project","path":"loops/drum.wav"}}])");
  EXPECT_EQ(ScratchDir::read(project.parent_path() / "audio/loops/drum.wav"), "DRUM");
}

// Cancels the collect-all job through the page's command from its first progress event.
class CancellingEmitter final : public daw::PageEventEmitter {
 public:
  explicit CancellingEmitter(CommandHarness& harness) : harness_(harness) {}
  // Cancels only on the first progress event, through the page's command and from the job's own
  // thread. Later progress events are counted but trigger nothing, and every emit reports success.
  daw::Status emit(std::string_view name, std::string_view) override {
    if (name == "project:collect-progress" && progress_++ == 0) {
      cancel_answer_ = harness_.call("project_media_cancel_collect", "{}").json();
    }
    return {};
  }
  std::string cancel_answer_;
  int progress_ = 0;

 private:
  CommandHarness& harness_;
};

TEST_F(MediaCommands, CancelStopsACollectAllInFlightAndIsForgottenOtherwise) {
  // Sent while nothing runs: answered, and the next collect does not see it.
  EXPECT_EQ(harness_.call("project_media_cancel_collect", "{}").json(), "null");

  // A default project with four app-folder clips on one track of its first arrangement, each
  // pointing at a real file.
  project::Project document = project::new_default_project();
  project::ArrangementClipsForTrack clips;
  clips.track_id = "track-audio";
  for (int i = 0; i < 4; ++i) {
    const std::string name = "loops/take-" + std::to_string(i) + ".wav";
    write(app_audio() / name, "TAKE" + std::to_string(i));
    project::AudioClip clip;
    clip.id = "clip-" + std::to_string(i);
    clip.length_beats = 4.0;
    clip.audio_file = {"app", name, std::nullopt};
    clips.audio_clips.push_back(std::move(clip));
  }
  document.model.arrangements.at(0).clips_by_track.emplace_back(std::move(clips));

  // Stands in for project rendering and always succeeds with "{}".
  const auto render = [](const project::Project&) -> daw::Result<std::string> {
    return std::string("{}");
  };
  protocol::CollectAllAndSaveArgs args{(root() / "out/song/song.korvanel").string(), std::nullopt,
                                       document};
  // The forgotten cancel: this collect runs to its end.
  const auto first =
      audio::media::project_media_collect_all_and_save_body(harness_.app(), args, render, nullptr);
  ASSERT_TRUE(first) << first.error();

  args.target_project_path = (root() / "out/other/other.korvanel").string();
  CancellingEmitter events(harness_);
  // Starts as a distinct failure, so a job that never assigns a result cannot pass as a cancel.
  daw::Result<protocol::CollectMediaResult> second = daw::fail(std::string("not run"));
  // The collect runs on its own thread, and the emitter calls back into the harness from it; the
  // join makes the test wait for the end.
  std::thread job([&] {
    second = audio::media::project_media_collect_all_and_save_body(harness_.app(), args, render,
                                                                   &events);
  });
  job.join();
  EXPECT_EQ(events.cancel_answer_, "null");
  EXPECT_EQ(events.progress_, 1);
  // The cancel sent at the first progress event must end the collect with exactly this error.
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "collect cancelled");
  // The cancelled collect leaves no target folder behind.
  EXPECT_FALSE(fs::exists(root() / "out/other"));
  // Clears the process-wide cancel flag so later tests start uncancelled.
  audio::media::media_collect_cancel_flag().store(false);
}

}  // namespace
}  // namespace korvanel::interface::media_commands
