#include "korvanel/audio/media/collect_all_and_save.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

#include "korvanel/audio/media/media_collect_copy.h"
#include "korvanel/persistence/project_load.h"
#include "korvanel/persistence/project_save.h"
#include "media_collect_support.h"
#include "media_test_support.h"
#include "run_tool.h"
#include "scratch_dir.h"

namespace korvanel::audio::media {
namespace {

namespace fs = std::filesystem;
using korvanel::testing::ScratchDir;
using testing::hex_of;
using testing::RecordingEmitter;
using testing::ref;

// The project save's own checks and writer, as the command hands them in.
const ProjectFileRenderer kRender = [](const project::Project& project) {
  return persistence::serialize_project_for_save(project);
};

class CollectAllAndSaveTest : public ::testing::Test {
 protected:
  CollectAllAndSaveTest() {
    folders_.project_file = dir_ / "old/old.korvanel";
    folders_.app_audio_dir = dir_ / "app-audio";
    folders_.factory_audio_dir = dir_ / "factory-audio";
    dir_.write("old/audio/vocal.wav", "VOCAL");
    dir_.write("app-audio/loops/drums.wav", "DRUMS");
    dir_.write("elsewhere/drums.wav", "DRUMS");
    // An existing target project: a file, a link to a folder outside and a link inside.
    dir_.write("projects/new/new.korvanel", "previous");
    dir_.write("projects/new/notes.txt", "keep me");
    dir_.write("outside/shared.wav", "SHARED");
    fs::create_directory_symlink(dir_ / "outside", dir_ / "projects/new/shared");
    fs::create_symlink("notes.txt", dir_ / "projects/new/notes-link");
    media_collect_cancel_flag().store(false);
  }
  ~CollectAllAndSaveTest() override { media_collect_cancel_flag().store(false); }

  project::Project document() const {
    return testing::project_with_refs({ref("project", "vocal.wav"), ref("app", "loops/drums.wav"),
                                       ref("absolute", (dir_ / "elsewhere/drums.wav").string()),
                                       ref("factory", "kick.wav"), ref("project", "vocal.wav")});
  }

  fs::path target() const { return dir_ / "projects/new/new.korvanel"; }

  daw::Result<CollectMediaResult> run(const project::Project& document,
                                      RecordingEmitter* events = nullptr,
                                      const CollectStageHook& hook = {}) {
    return collect_all_and_save_project(target(), document, folders_, kRender, events, hook);
  }

  // Nothing but the target folder itself lies in the containing folder.
  void expect_no_leftovers() const {
    EXPECT_EQ(dir_.names("projects"), std::vector<std::string>{"new"});
  }

  ScratchDir dir_{"collect-all"};
  project::AudioFolders folders_;
};

TEST_F(CollectAllAndSaveTest, SavesIntoTheExistingFolderAndRewritesReferences) {
  RecordingEmitter events;
  const auto saved = run(document(), &events);
  ASSERT_TRUE(saved) << saved.error();
  expect_no_leftovers();

  const std::string drums_dest = "media/" + hex_of("DRUMS").substr(0, 12) + "-drums.wav";
  const std::vector<project::AudioFileRef> expected = {
      ref("project", "vocal.wav", hex_of("VOCAL")), ref("project", drums_dest, hex_of("DRUMS")),
      ref("project", drums_dest, hex_of("DRUMS")), ref("factory", "kick.wav"),
      ref("project", "vocal.wav", hex_of("VOCAL"))};
  EXPECT_EQ(testing::clip_refs(saved->project), expected);
  EXPECT_EQ(saved->plan.copy_file_count, 2u);
  EXPECT_EQ(saved->plan.deduplicated_count, 1u);
  EXPECT_EQ(events.events.size(), 2u);

  // The file on disk is what the loader reads back as the answered project.
  const fs::path folder = dir_ / "projects/new";
  auto loaded =
      persistence::load_project_document(std::string_view(ScratchDir::read(target())), {});
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(testing::clip_refs(loaded->project), expected);

  // The copies carry the hashes the references do, as the system's tool computes them.
  for (const auto& [relative, bytes] :
       {std::pair{std::string("audio/vocal.wav"), "VOCAL"}, {"audio/" + drums_dest, "DRUMS"}}) {
    const auto sum = korvanel::testing::run_tool({"sha256sum", (folder / relative).string()});
    ASSERT_EQ(sum.exit_code, 0) << sum.output;
    EXPECT_EQ(sum.output.substr(0, 64), hex_of(bytes));
  }

  // What the old folder held survives, links as links.
  EXPECT_EQ(ScratchDir::read(folder / "notes.txt"), "keep me");
  EXPECT_TRUE(fs::is_symlink(folder / "shared"));
  EXPECT_EQ(fs::read_symlink(folder / "shared"), dir_ / "outside");
  EXPECT_EQ(fs::read_symlink(folder / "notes-link"), "notes.txt");
  EXPECT_EQ(ScratchDir::read(dir_ / "outside/shared.wav"), "SHARED");

  // The project passed in is unchanged.
  EXPECT_EQ(testing::clip_refs(document()).at(0), ref("project", "vocal.wav"));
}

TEST_F(CollectAllAndSaveTest, SavingOverItsOwnFolderKeepsProjectReferences) {
  dir_.write("projects/new/audio/own.wav", "OWN");
  folders_.project_file = target();
  const auto saved =
      run(testing::project_with_refs({ref("project", "own.wav"), ref("app", "loops/drums.wav")}));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->plan.items.at(0).action, MediaCollectAction::already_project);
  EXPECT_EQ(testing::clip_refs(saved->project).at(0), ref("project", "own.wav"));
  EXPECT_EQ(ScratchDir::read(dir_ / "projects/new/audio/own.wav"), "OWN");
}

TEST_F(CollectAllAndSaveTest, NewTargetFolderGetsTheProjectAndItsMedia) {
  const fs::path fresh = dir_ / "projects/fresh/fresh.korvanel";
  const auto saved = collect_all_and_save_project(fresh, document(), folders_, kRender, nullptr, {});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(dir_.names("projects/fresh"), (std::vector<std::string>{"audio", "fresh.korvanel"}));
  EXPECT_EQ(dir_.names("projects"), (std::vector<std::string>{"fresh", "new"}));
}

TEST_F(CollectAllAndSaveTest, TargetPathsWithoutParents) {
  EXPECT_EQ(collect_all_and_save_project("bare.korvanel", document(), folders_, kRender, nullptr).error(),
            "project path has no parent");
  EXPECT_EQ(collect_all_and_save_project("/top.korvanel", document(), folders_, kRender, nullptr).error(),
            "project directory has no parent");
}

// Each way the job can fail leaves the old target folder as it was and no staging folder.
TEST_F(CollectAllAndSaveTest, FailureAtEachStageRestoresTheTarget) {
  const fs::path folder = dir_ / "projects/new";
  const std::vector<std::string> before = testing::tree_snapshot(folder);
  const std::string pid = std::to_string(::getpid());
  const fs::path staging = dir_ / ("projects/.new.collect-staging-" + pid);
  const fs::path backup = dir_ / ("projects/.new.collect-backup-" + pid);

  struct Case {
    std::string name;
    std::function<project::Project(project::Project)> document;
    std::function<void(std::size_t)> on_emit;
    CollectStageHook hook;
    std::string error_prefix;
  };
  const auto at = [](CollectStage wanted, std::function<void()> act) -> CollectStageHook {
    return [wanted, act](CollectStage stage) {
      if (stage == wanted) act();
    };
  };
  const std::vector<Case> cases = {
      {"missing media",
       [](project::Project d) {
         d.model.arrangements[0].clips_by_track.back().mutate().audio_clips[0].audio_file.path =
             "gone.wav";
         return d;
       },
       {},
       {},
       "collect aborted: 1 media file(s) are missing"},
      {"bytes changed after planning",
       {},
       {},
       at(CollectStage::validated, [&] { dir_.write("old/audio/vocal.wav", "CHANGED"); }),
       "hash verification failed: " + (staging / "audio/vocal.wav").string()},
      {"cancel during a copy",
       {},
       [](std::size_t) { project_media_cancel_collect(); },
       {},
       "collect cancelled"},
      {"pre-save check",
       [](project::Project d) {
         d.extras.format_version = 3;
         return d;
       },
       {},
       {},
       "project must be migrated to format v20 before save (got v3)"},
      {"project file not writable",
       {},
       [&](std::size_t count) {
         if (count != 2) return;
         // A folder where the project file goes.
         fs::remove(staging / "new.korvanel");
         fs::create_directories(staging / "new.korvanel/blocker");
       },
       {},
       "Is a directory"},
      {"cancel after the last copy",
       {},
       {},
       at(CollectStage::staged, [] { project_media_cancel_collect(); }),
       "collect cancelled"},
      {"target cannot be moved aside",
       {},
       {},
       // A non-empty folder under the backup name cannot be renamed over.
       at(CollectStage::before_backup, [&] { fs::create_directories(backup / "busy"); }),
       "Directory not empty"},
      {"publish fails",
       {},
       {},
       at(CollectStage::before_publish, [&] { fs::remove_all(staging); }),
       "publish staged project: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    media_collect_cancel_flag().store(false);
    dir_.write("old/audio/vocal.wav", "VOCAL");
    RecordingEmitter events;
    events.on_emit = c.on_emit;
    const project::Project input = c.document ? c.document(document()) : document();
    const auto saved = run(input, &events, c.hook);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with(c.error_prefix)) << saved.error();
    EXPECT_EQ(testing::tree_snapshot(folder), before);
    EXPECT_FALSE(fs::exists(staging));
    fs::remove_all(backup);
    expect_no_leftovers();
  }
}

TEST_F(CollectAllAndSaveTest, StaleStagingFolderIsRemovedFirst) {
  const std::string pid = std::to_string(::getpid());
  dir_.write("projects/.new.collect-staging-" + pid + "/stale.txt", "stale");
  ASSERT_TRUE(run(document()));
  expect_no_leftovers();
  EXPECT_FALSE(fs::exists(dir_ / "projects/new/stale.txt"));
}

// A collect run by a child process that stops for good inside its copy stage, right after
// its first media file is copied and verified, until it is killed.
class StoppedCollect {
 public:
  explicit StoppedCollect(const std::function<void(daw::PageEventEmitter*)>& collect) {
    int ready[2];
    int hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      HoldingEmitter events(ready[1], hold[0]);
      collect(&events);
      ::_exit(1);  // the collect was never held
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char byte = 0;
    ssize_t got = 0;
    do {
      got = ::read(ready[0], &byte, 1);
    } while (got < 0 && errno == EINTR);
    ::close(ready[0]);
    stopped_ = pid_ > 0 && got == 1;
  }
  ~StoppedCollect() {
    kill();
    if (hold_ >= 0) ::close(hold_);
  }
  StoppedCollect(const StoppedCollect&) = delete;
  StoppedCollect& operator=(const StoppedCollect&) = delete;

  bool stopped() const { return stopped_; }
  pid_t pid() const { return pid_; }

  // Kills the child and reaps it; true when it died of the kill.
  bool kill() {
    if (pid_ <= 0 || reaped_) return false;
    ::kill(pid_, SIGKILL);
    int status = 0;
    reaped_ = ::waitpid(pid_, &status, 0) == pid_;
    return reaped_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  // Tells the parent of the first progress event, then waits for a byte that never comes.
  class HoldingEmitter : public daw::PageEventEmitter {
   public:
    HoldingEmitter(int ready, int hold) : ready_(ready), hold_(hold) {}
    daw::Status emit(std::string_view, std::string_view) override {
      const char byte = 1;
      if (::write(ready_, &byte, 1) != 1) ::_exit(2);
      char ignored = 0;
      (void)::read(hold_, &ignored, 1);
      ::_exit(3);  // the parent went away without killing
    }

   private:
    int ready_;
    int hold_;
  };

  pid_t pid_ = -1;
  int hold_ = -1;
  bool stopped_ = false;
  bool reaped_ = false;
};

class CollectAfterKill : public CollectAllAndSaveTest {
 protected:
  fs::path staging_of(pid_t pid) const {
    return dir_ / ("projects/.new.collect-staging-" + std::to_string(pid));
  }
};

TEST_F(CollectAfterKill, NextCollectRemovesTheStagingOfAKilledCollectOnly) {
  const auto collect = [this](daw::PageEventEmitter* events) {
    (void)collect_all_and_save_project(target(), document(), folders_, kRender, events);
  };
  StoppedCollect live(collect);
  ASSERT_TRUE(live.stopped());
  StoppedCollect killed(collect);
  ASSERT_TRUE(killed.stopped());
  const fs::path left = staging_of(killed.pid());
  // Killed halfway: the old folder and one of the two media files are in its staging folder.
  ASSERT_TRUE(killed.kill());
  ASSERT_EQ(ScratchDir::read(left / "notes.txt"), "keep me");
  ASSERT_EQ(std::distance(fs::directory_iterator(left / "audio"), fs::directory_iterator()), 1);
  // A backup folder may hold the only copy of a project whose publish was cut short: it is
  // never removed, whoever left it. Another project's staging folder is not this one's.
  const std::string dead = std::to_string(killed.pid());
  dir_.write("projects/.new.collect-backup-" + dead + "/new.korvanel", "only copy");
  dir_.write("projects/.other.collect-staging-" + dead + "/other.korvanel", "other");

  const auto saved = run(document());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(left)));
  EXPECT_TRUE(fs::is_directory(staging_of(live.pid())));
  EXPECT_EQ(ScratchDir::read(dir_ / ("projects/.new.collect-backup-" + dead + "/new.korvanel")),
            "only copy");
  EXPECT_TRUE(fs::exists(dir_ / ("projects/.other.collect-staging-" + dead)));

  // Once its process has gone too, the next collect removes the other one as well.
  const pid_t was_live = live.pid();
  ASSERT_TRUE(live.kill());
  ASSERT_TRUE(run(document()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging_of(was_live))));
  EXPECT_EQ(dir_.names("projects"),
            (std::vector<std::string>{".new.collect-backup-" + dead,
                                      ".other.collect-staging-" + dead, "new"}));
}

TEST_F(CollectAllAndSaveTest, RewriteCopiesSharedClipListsOnly) {
  const project::Project input = document();
  const project::Project output = rewrite_audio_file_refs(
      input, {MediaRefMapping{"factory", "kick.wav", ref("project", "k.wav", "h")}});
  EXPECT_EQ(testing::clip_refs(output).at(3), ref("project", "k.wav", "h"));
  EXPECT_EQ(testing::clip_refs(input).at(3), ref("factory", "kick.wav"));
  EXPECT_FALSE(output.model.arrangements[0].clips_by_track.back().same_record(
      input.model.arrangements[0].clips_by_track.back()));
}

TEST(CollectAllAndSaveBody, OneJobAtATime) {
  testing::Installation installation;
  const auto& dir = installation.dir();
  dir.write("song/audio/a.wav", "A");
  protocol::CollectAllAndSaveArgs args {
    (dir / "out/out.korvanel").string(),
        (dir / "song/song.korvanel").string(), testing::project_with_refs({ref("project", "a.wav")})
  };

  std::promise<void> first_running;
  std::promise<void> second_done;
  auto second_done_future = second_done.get_future();
  auto first = std::async(std::launch::async, [&] {
    return project_media_collect_all_and_save_body(installation.resolver(), args, kRender, nullptr,
                                                   [&](CollectStage stage) {
                                                     if (stage != CollectStage::validated) return;
                                                     first_running.set_value();
                                                     second_done_future.wait();
                                                   });
  });
  first_running.get_future().wait();
  // A cancel sent before a job starts is forgotten; the refused job must not clear or set it.
  const auto second =
      project_media_collect_all_and_save_body(installation.resolver(), args, kRender, nullptr);
  second_done.set_value();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "a collect and save is already running");
  const auto saved = first.get();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(ScratchDir::read(dir / "out/audio/a.wav"), "A");

  // Once the first has ended, the next one is admitted; a stale cancel is cleared first.
  project_media_cancel_collect();
  EXPECT_TRUE(project_media_collect_all_and_save_body(installation.resolver(), args, kRender, nullptr));
}

}  // namespace
}  // namespace korvanel::audio::media
