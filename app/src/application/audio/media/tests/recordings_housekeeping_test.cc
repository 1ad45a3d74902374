/*
 * Checks the housekeeping of recorded takes. The scans list .wav files under recordings that no
 * reference uses, newest first. delete_recordings_safely removes listed paths only when
 * is_safe_recording_path accepts them and no link leads out of the recordings folder. It logs each
 * refusal and each failed delete. Tests write files with chosen modification times into scratch
 * folders or a test installation, then compare the results and the captured log lines.
 */
#include "korvanel/audio/media/recordings_housekeeping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "daw/core/log.h"
#include "media_collect_support.h"
#include "media_test_support.h"
#include "scratch_dir.h"

namespace korvanel::audio::media {
namespace {

namespace fs = std::filesystem;
using testing::ref;

// Sets the file's modification time from milliseconds since the Unix epoch, going through the
// system clock because file_clock may count from its own epoch.
void set_modified(const fs::path& file, std::int64_t epoch_ms) {
  const auto system = std::chrono::system_clock::time_point(std::chrono::milliseconds(epoch_ms));
  fs::last_write_time(file, std::chrono::file_clock::from_sys(system));
}

TEST(RecordingsHousekeeping, NoRecordingsFolderGivesAnEmptyList) {
  korvanel::testing::ScratchDir dir("recordings");
  // A missing recordings folder gives an empty list, not an error.
  EXPECT_TRUE(scan_unused_recordings(dir.path(), {}).empty());
}

TEST(RecordingsHousekeeping, UnusedTakesNewestFirst) {
  testing::Installation installation;
  const fs::path audio = installation.app_audio();
  const auto take = [&](std::string_view name, std::int64_t ms, std::string_view bytes = "x") {
    const fs::path file = audio / "recordings" / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    set_modified(file, ms);
  };
  // Left out below are used.wav, which is referenced, take.wav.bak, whose name does not end in
  // .wav, and folder.wav, a directory. new.WAV shows the extension is matched without case, and
  // .wav shows a bare extension counts as a take.
  take("old.wav", 1000, "12345");
  take("new.WAV", 3000);
  take("same-time-a.wav", 2000);
  take("same-time-b.wav", 2000);
  take("used.wav", 5000);
  take("A.wav", 4000);  // "recordings/a.wav" does not protect it
  take("take.wav.bak", 6000);
  take(".wav", 500);
  fs::create_directories(audio / "recordings/folder.wav");

  // Recordings/old.wav is a project reference with a different case and does not protect
  // recordings/old.wav in the app folder.
  const auto unused = recordings_scan_unused_body(
      installation.resolver(), {ref("app", "recordings/used.wav"), ref("app", "recordings/a.wav"),
                                ref("project", "Recordings/old.wav")});
  ASSERT_TRUE(unused) << unused.error();
  std::vector<std::string> paths;
  for (const auto& file : *unused)
    paths.push_back(file.path);
  // The six takes are ordered by time: A 4000, new 3000, the two at 2000, old 1000 and .wav 500.
  ASSERT_EQ(paths.size(), 6u);
  EXPECT_EQ(paths[0], "recordings/A.wav");
  EXPECT_EQ(paths[1], "recordings/new.WAV");
  // Equal times keep the listing order, which the system chooses.
  std::vector<std::string> same_time(paths.begin() + 2, paths.begin() + 4);
  std::sort(same_time.begin(), same_time.end());
  EXPECT_EQ(same_time,
            (std::vector<std::string>{"recordings/same-time-a.wav", "recordings/same-time-b.wav"}));
  EXPECT_EQ(paths[4], "recordings/old.wav");
  EXPECT_EQ(paths[5], "recordings/.wav");
  // Index 4 is old.wav: 5 bytes from its content 12345, and the time 1000 set above.
  EXPECT_EQ(unused->at(4).size_bytes, 5u);
  EXPECT_EQ(unused->at(4).modified_epoch_ms, 1000u);
}

TEST(RecordingsHousekeeping, OnlySafePathsAreDeleted) {
  korvanel::testing::ScratchDir dir("recordings-delete");
  dir.write("recordings/a.wav", "a");
  dir.write("recordings/b.wav", "b");
  dir.write("project.json", "keep");
  dir.write("recordings/sub/keep.wav", "keep");

  daw::LogCapture log;
  // List order matters here. recordings/./a.wav deletes a.wav, so the later plain recordings/a.wav
  // fails. recordings//b.wav is accepted and deletes b.wav.
  const std::uint64_t deleted = delete_recordings_safely(
      dir.path(),
      {"recordings/../project.json", "C:/x/recordings/a.wav", "recordings/sub/../a.wav",
       "recordings\\a.wav", "recordings/sub\\..\\a.wav", "/recordings/a.wav", "recordings/./a.wav",
       "recordings/a.wav", "recordings/", "recordings//b.wav", "recordings/missing.wav"});
  EXPECT_EQ(deleted, 2u);
  EXPECT_FALSE(fs::exists(dir / "recordings/a.wav"));
  EXPECT_FALSE(fs::exists(dir / "recordings/b.wav"));
  EXPECT_TRUE(fs::exists(dir / "project.json"));
  EXPECT_TRUE(fs::exists(dir / "recordings/sub/keep.wav"));

  const std::vector<std::string> lines = log.lines();
  // Nine lines: six refusals for parent steps, a drive letter, backslashes and an absolute path,
  // and three failed deletes.
  ASSERT_EQ(lines.size(), 9u);
  for (const std::string_view refused :
       {"recordings/../project.json", "C:/x/recordings/a.wav", "recordings/sub/../a.wav",
        "recordings\\a.wav", "recordings/sub\\..\\a.wav", "/recordings/a.wav"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[project-media] refuse to delete unsafe path: " + std::string(refused)),
              lines.end())
        << refused;
  }
  const auto failed = [&](std::string_view relative) {
    // A failure line names the full path, then an em dash and the system's text, which varies, so
    // only the prefix is matched.
    const std::string prefix =
        "[project-media] delete failed: " + (dir.path() / relative).string() + " \u2014 ";
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.starts_with(prefix); });
  };
  EXPECT_EQ(failed("recordings/a.wav"), 1);  // deleted through "./" first
  EXPECT_EQ(failed("recordings/"), 1);       // a folder is never removed
  EXPECT_EQ(failed("recordings/missing.wav"), 1);
}

TEST(RecordingsHousekeeping, LinkedFoldersAreNeverWalkedThrough) {
  korvanel::testing::ScratchDir dir("recordings-links");
  const fs::path audio = dir / "audio";
  dir.write("elsewhere/a.wav", "theirs");
  dir.write("elsewhere/sub/b.wav", "theirs");
  dir.write("audio/real/sub/c.wav", "ours");
  dir.write("outside.wav", "theirs");

  struct Case {
    std::string_view what;
    fs::path recordings_target;  // "recordings" is a link to it when not empty
    std::string path;
    bool refused;
    fs::path survivor;
  };
  const Case cases[] = {
      {"recordings itself linked", dir / "elsewhere", "recordings/a.wav", true,
       dir / "elsewhere/a.wav"},
      {"recordings linked, deeper file", dir / "elsewhere", "recordings/sub/b.wav", true,
       dir / "elsewhere/sub/b.wav"},
      {"a sub-folder linked", {}, "recordings/linked/b.wav", true, dir / "elsewhere/sub/b.wav"},
      {"a linked file is removed, its target kept", {}, "recordings/take.wav", false,
       dir / "outside.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    // remove_all on a link to a folder removes the link and leaves its target, so elsewhere keeps
    // its files between cases.
    fs::remove_all(audio / "recordings");
    if (!c.recordings_target.empty()) {
      fs::create_directory_symlink(c.recordings_target, audio / "recordings");
    } else {
      fs::create_directories(audio / "recordings");
      fs::create_directory_symlink(dir / "elsewhere/sub", audio / "recordings/linked");
      fs::create_symlink(dir / "outside.wav", audio / "recordings/take.wav");
    }
    daw::LogCapture log;
    // A refused path deletes nothing and logs the refusal; the linked-file case counts one
    // deletion.
    EXPECT_EQ(delete_recordings_safely(audio, {c.path}), c.refused ? 0u : 1u);
    EXPECT_TRUE(fs::exists(c.survivor));
    EXPECT_EQ(log.contains("[project-media] refuse to delete unsafe path: " + c.path), c.refused);
    if (!c.refused) {
      // symlink_status looks at the link itself, so this shows the link is gone, while the
      // survivor check above shows outside.wav stayed.
      EXPECT_FALSE(fs::exists(fs::symlink_status(audio / c.path)));
    }
  }
  // No case touched anything outside the recordings folder.
  EXPECT_TRUE(fs::exists(audio / "real/sub/c.wav"));
}

TEST(RecordingsHousekeeping, SafetyRule) {
  struct Case {
    std::string_view path;
    bool safe;
  };
  // recordings/ passes the rule even though deleting it fails; recordings with no slash and a
  // capitalised Recordings do not. The length 17 keeps the embedded null inside the view, which
  // would otherwise end at the null.
  for (const Case& c : {Case{"recordings/a.wav", true}, Case{"recordings/", true},
                        Case{"recordings", false}, Case{"Recordings/a.wav", false},
                        Case{"recordings/..", false}, Case{"recordings/a\\..\\..\\x", false},
                        Case{std::string_view("recordings/a\0.wav", 17), false}}) {
    EXPECT_EQ(is_safe_recording_path(c.path), c.safe) << c.path;
  }
}

}  // namespace
}  // namespace korvanel::audio::media
