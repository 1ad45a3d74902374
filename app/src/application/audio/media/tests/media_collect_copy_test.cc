/*
 * Tests the copy stage of media collection and the app-media collect built on it.
 * copy_media_with_progress first seeds a staging folder from the target project folder. It then
 * copies each MediaCopyTask to staging/"audio"/destination, checks the copy against the task's
 * SHA-256 hex, and emits one "project:collect-progress" event per verified copy. The tests also
 * cover cancellation and the error texts for missing sources, changed bytes and unsafe
 * destinations. collect_project_media copies "app" references into the project's audio folder and
 * returns the rewritten references.
 */
#include "korvanel/audio/media/media_collect_copy.h"

#include <gtest/gtest.h>

#include "daw/core/log.h"
#include "media_collect_support.h"
#include "scratch_dir.h"

namespace korvanel::audio::media {
namespace {

namespace fs = std::filesystem;
using testing::hex_of;
using testing::RecordingEmitter;
using testing::ref;

class CopyStageTest : public ::testing::Test {
 protected:
  // The cancel flag is shared between tests, so it is cleared on both sides of each test; a cancel
  // left set would fail every later copy.
  void SetUp() override { media_collect_cancel_flag().store(false); }
  void TearDown() override { media_collect_cancel_flag().store(false); }

  // The source goes under "src/" and the planned hash is the SHA-256 hex of the same bytes, so the
  // copy verifies unless the source is rewritten afterwards.
  MediaCopyTask task(std::string_view name, std::string_view bytes) {
    const fs::path source = dir_.write("src/" + std::string(name), bytes);
    return MediaCopyTask{source, "media/" + std::string(name), hex_of(bytes)};
  }

  korvanel::testing::ScratchDir dir_{"collect-copy"};
};

// The argument 3 is the total reported in every event. For example, the second event reads
// completed 2, total 3, with currentPath set to b.wav's source path rather than its staging
// destination.
TEST_F(CopyStageTest, ProgressAfterEachVerifiedCopyInJobOrder) {
  const std::vector<MediaCopyTask> tasks = {task("a.wav", "AAA"), task("b.wav", "BB"),
                                            task("c.wav", "C")};
  RecordingEmitter events;
  const fs::path staging = dir_ / ".song.collect-staging";
  ASSERT_TRUE(copy_media_with_progress(dir_ / "song", staging, 3, tasks, &events));
  ASSERT_EQ(events.events.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events.events[i].first, "project:collect-progress");
    EXPECT_EQ(events.events[i].second, R"({"completed":)" + std::to_string(i + 1) +
                                           R"(,"total":3,"currentPath":")" +
                                           tasks[i].source.string() + "\"}");
  }
  // A "media/a.wav" destination lands at staging/audio/media/a.wav.
  EXPECT_EQ(korvanel::testing::ScratchDir::read(staging / "audio/media/a.wav"), "AAA");
  EXPECT_EQ(korvanel::testing::ScratchDir::read(staging / "audio/media/c.wav"), "C");
}

// With no tasks, the staging folder and its missing "deep" parent are still created, and no event
// is emitted.
TEST_F(CopyStageTest, NoTasksStillPreparesTheStagingFolder) {
  RecordingEmitter events;
  const fs::path staging = dir_ / "deep/.staging";
  ASSERT_TRUE(copy_media_with_progress(dir_ / "none", staging, 0, {}, &events));
  EXPECT_TRUE(fs::is_directory(staging));
  EXPECT_TRUE(events.events.empty());
}

TEST_F(CopyStageTest, CancelDuringTheSecondCopyStopsBeforeTheThird) {
  const std::vector<MediaCopyTask> tasks = {task("a.wav", "A"), task("b.wav", "B"),
                                            task("c.wav", "C")};
  RecordingEmitter events;
  // on_emit runs after an event is recorded, so the cancel at count 2 comes after b.wav is copied
  // and verified. The check before the third copy then stops the run: two events, b.wav present,
  // c.wav absent.
  events.on_emit = [](std::size_t count) {
    if (count == 2) project_media_cancel_collect();
  };
  const fs::path staging = dir_ / "staging";
  const auto copied = copy_media_with_progress(dir_ / "song", staging, 3, tasks, &events);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "collect cancelled");
  EXPECT_EQ(events.events.size(), 2u);
  EXPECT_TRUE(fs::exists(staging / "audio/media/b.wav"));
  EXPECT_FALSE(fs::exists(staging / "audio/media/c.wav"));
}

TEST_F(CopyStageTest, CancelBeforeTheFirstCopyLeavesThePreparedStagingFolder) {
  // Cancelling before the call shows that the staging folder is prepared before the first cancel
  // check, while its "audio" subfolder is not. A null emitter is accepted.
  project_media_cancel_collect();
  const auto copied =
      copy_media_with_progress(dir_ / "song", dir_ / "staging", 1, {task("a.wav", "A")}, nullptr);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "collect cancelled");
  EXPECT_TRUE(fs::is_directory(dir_ / "staging"));
  EXPECT_FALSE(fs::exists(dir_ / "staging/audio"));
}

TEST_F(CopyStageTest, BytesThatChangedSincePlanningFailVerification) {
  MediaCopyTask changed = task("a.wav", "PLANNED");
  // The task still carries the hash of "PLANNED", so the copied "CHANGED" bytes fail verification.
  // The error names the staging destination, not the source.
  dir_.write("src/a.wav", "CHANGED");
  const fs::path staging = dir_ / "staging";
  const auto copied = copy_media_with_progress(dir_ / "song", staging, 1, {changed}, nullptr);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(),
            "hash verification failed: " + (staging / "audio/media/a.wav").string());
}

TEST_F(CopyStageTest, MissingSourceAndHostileDestination) {
  MediaCopyTask gone{dir_ / "src/gone.wav", "media/gone.wav", hex_of("")};
  auto copied = copy_media_with_progress(dir_ / "song", dir_ / "staging", 1, {gone}, nullptr);
  ASSERT_FALSE(copied);
  // Only the "copy <source> -> <destination>: " prefix is compared, because the rest of the text
  // comes from the file system.
  EXPECT_TRUE(copied.error().starts_with("copy " + gone.source.string() + " -> " +
                                         (dir_ / "staging/audio/media/gone.wav").string() + ": "))
      << copied.error();

  MediaCopyTask hostile = task("a.wav", "A");
  // A destination containing ".." is refused with its raw text before anything is written, so no
  // file appears above staging2.
  hostile.destination = "../../escaped.wav";
  copied = copy_media_with_progress(dir_ / "song", dir_ / "staging2", 1, {hostile}, nullptr);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "unsafe destination path: ../../escaped.wav");
  EXPECT_FALSE(fs::exists(dir_ / "escaped.wav"));
}

// Symlinks in the target are recreated as links with the same target text, whether absolute (the
// folder link) or relative (the file alias), instead of being followed; regular files are copied.
TEST_F(CopyStageTest, StagingStartsAsACopyOfTheTargetWithItsLinks) {
  dir_.write("song/song.korvanel", "{}");
  dir_.write("song/audio/old.wav", "OLD");
  dir_.write("outside/big.wav", "BIG");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "song/linked-folder");
  fs::create_symlink("audio/old.wav", dir_ / "song/alias.wav");
  const fs::path staging = dir_ / "staging";
  ASSERT_TRUE(copy_media_with_progress(dir_ / "song", staging, 1, {task("n.wav", "N")}, nullptr));
  EXPECT_EQ(korvanel::testing::ScratchDir::read(staging / "audio/old.wav"), "OLD");
  EXPECT_TRUE(fs::is_symlink(staging / "linked-folder"));
  EXPECT_EQ(fs::read_symlink(staging / "linked-folder"), dir_ / "outside");
  EXPECT_EQ(fs::read_symlink(staging / "alias.wav"), "audio/old.wav");
  EXPECT_TRUE(fs::exists(staging / "audio/media/n.wav"));
}

class CollectProjectMediaTest : public ::testing::Test {
 protected:
  // With the project file at song/song.korvanel, collected files land under song/audio.
  CollectProjectMediaTest() {
    folders_.app_audio_dir = dir_ / "app-audio";
    folders_.project_file = dir_ / "song/song.korvanel";
  }
  korvanel::testing::ScratchDir dir_{"collect-app"};
  project::AudioFolders folders_;
};

TEST_F(CollectProjectMediaTest, CopiesAppMediaAndAnswersTheRewrites) {
  dir_.write("app-audio/recordings/take.wav", "TAKE");
  dir_.write("song/audio/present.wav", "OLD");
  dir_.write("app-audio/present.wav", "NEW");
  daw::LogCapture log;
  // Only "app" references are collected. The hashless repeat of take.wav adds no result, and
  // present.wav already exists in song/audio, so it is mapped without being overwritten.
  // missing.wav only logs, which leaves 2 results, each keeping its reference's hash.
  const auto collected = collect_project_media(
      *folders_.project_file,
      {ref("project", "x.wav"), ref("factory", "y.wav"), ref("absolute", "/z.wav"),
       ref("app", "recordings/take.wav", "h"), ref("app", "recordings/take.wav"),
       ref("app", "present.wav"), ref("app", "missing.wav")},
      folders_);
  ASSERT_EQ(collected.size(), 2u);
  EXPECT_EQ(collected[0].from, ref("app", "recordings/take.wav", "h"));
  EXPECT_EQ(collected[0].to, ref("project", "recordings/take.wav", "h"));
  EXPECT_EQ(collected[1].to, ref("project", "present.wav"));
  EXPECT_EQ(korvanel::testing::ScratchDir::read(dir_ / "song/audio/recordings/take.wav"), "TAKE");
  // Present already: answered without copying or comparing.
  EXPECT_EQ(korvanel::testing::ScratchDir::read(dir_ / "song/audio/present.wav"), "OLD");
  ASSERT_EQ(log.lines().size(), 1u);
  // The em dash separates the skipped name from the resolver's reason.
  EXPECT_EQ(log.lines()[0],
            "[project-media] skip collect (source missing): missing.wav \u2014 "
            "audio file not found in app dir: " +
                (dir_ / "app-audio/missing.wav").string());
}

TEST_F(CollectProjectMediaTest, OtherSourcesBareNamesAndHostilePathsTouchNothing) {
  dir_.write("app-audio/a.wav", "A");
  // A bare file name with no folder collects nothing. The absolute reference into app-audio is
  // also ignored, because only the "app" source is collected, so song is never created.
  EXPECT_TRUE(collect_project_media("song.korvanel", {ref("app", "a.wav")}, folders_).empty());
  EXPECT_TRUE(collect_project_media(*folders_.project_file,
                                    {ref("project", "a.wav"), ref("factory", "a.wav"),
                                     ref("absolute", (dir_ / "app-audio/a.wav").string())},
                                    folders_)
                  .empty());
  EXPECT_FALSE(fs::exists(dir_ / "song"));

  daw::LogCapture log;
  // A ".." path and an absolute path are both refused, each logging one line; only the first
  // line's text is checked.
  EXPECT_TRUE(collect_project_media(*folders_.project_file,
                                    {ref("app", "../../escaped.wav"), ref("app", "/abs.wav")},
                                    folders_)
                  .empty());
  EXPECT_FALSE(fs::exists(dir_ / "escaped.wav"));
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0],
            "[project-media] skip collect (unsafe path): ../../escaped.wav \u2014 path must be "
            "relative without '..'");
}

}  // namespace
}  // namespace korvanel::audio::media
