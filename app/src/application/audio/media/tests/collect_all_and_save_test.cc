#include "korvanel/audio/media/collect_all_and_save.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <thread>

#include "directory_read_failure.h"
#include "korvanel/audio/media/media_collect_copy.h"
#include "korvanel/persistence/project_load.h"
#include "korvanel/persistence/project_save.h"
#include "media_collect_support.h"
#include "media_test_support.h"
#include "run_tool.h"
#include "scratch_dir.h"
#include "stopped_child.h"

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
  // The first names free beside the target.
  const std::string id = std::to_string(::getpid()) + "-0";
  const fs::path staging = dir_ / ("projects/.new.collect-staging-" + id);
  const fs::path backup = dir_ / ("projects/.new.collect-backup-" + id);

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

// Older versions named their staging folders after the process id alone and locked nothing:
// whether one belongs to a collect still running on another machine cannot be told, even
// under this process's id or a dead one, so it stays. Names in use are skipped.
TEST_F(CollectAllAndSaveTest, FoldersThatCannotBeJudgedStayAndTheirNamesAreSkipped) {
  const std::string pid = std::to_string(::getpid());
  const std::vector<std::string> kept = {
      ".new.collect-staging-" + pid,         // an older version's
      ".new.collect-staging-" + pid + "-0",  // no lock file beside it
      ".new.collect-backup-" + pid + "-1",   // a backup stays, whoever left it
  };
  for (const std::string& name : kept)
    dir_.write("projects/" + name + "/stale.txt", "stale");
  ASSERT_TRUE(run(document()));
  std::vector<std::string> expected = kept;
  expected.push_back("new");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir_.names("projects"), expected);
  for (const std::string& name : kept) {
    EXPECT_EQ(ScratchDir::read(dir_ / "projects" / name / "stale.txt"), "stale") << name;
  }
  EXPECT_FALSE(fs::exists(dir_ / "projects/new/stale.txt"));
}

// Reading the containing folder for leftovers is housekeeping: a read that fails part-way
// ends it, not the collect.
TEST_F(CollectAllAndSaveTest, AFolderReadFailingPartWayDoesNotStopTheCollect) {
  dir_.write("projects/unrelated.txt", "x");
  daw::Result<CollectMediaResult> saved = daw::fail("not run");
  {
    const korvanel::testing::FailDirectoryReads failing(3);
    saved = run(document());
    EXPECT_TRUE(failing.failed());
  }
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(ScratchDir::read(dir_ / "projects/new/notes.txt"), "keep me");
  EXPECT_EQ(dir_.names("projects"), (std::vector<std::string>{"new", "unrelated.txt"}));
}

// A collect run by a child process that stops inside its copy stage, right after its first
// media file is copied and verified.
class StoppingEmitter : public daw::PageEventEmitter {
 public:
  daw::Status emit(std::string_view, std::string_view) override {
    if (emitted_++ == 0) korvanel::testing::StoppedChild::stop();
    return {};
  }

 private:
  int emitted_ = 0;
};

class CollectAfterKill : public CollectAllAndSaveTest {
 protected:
  using Owner = korvanel::testing::StoppedChild::Owner;

  std::unique_ptr<korvanel::testing::StoppedChild> stopped_collect(Owner owner = Owner::stays) {
    return std::make_unique<korvanel::testing::StoppedChild>(
        [this] {
          StoppingEmitter events;
          return collect_all_and_save_project(target(), document(), folders_, kRender, &events)
              .has_value();
        },
        owner);
  }

  fs::path staging_of(pid_t pid) const {
    return dir_ / ("projects/.new.collect-staging-" + std::to_string(pid) + "-0");
  }

  // What the collect of process `pid` has beside the target: its staging folder and anything
  // named after it.
  std::vector<std::string> leftovers_of(pid_t pid) const {
    const std::string base = ".new.collect-staging-" + std::to_string(pid);
    std::vector<std::string> found;
    for (const std::string& name : dir_.names("projects")) {
      if (name == base || name.starts_with(base + "-") || name.starts_with(base + ".")) {
        found.push_back(name);
      }
    }
    return found;
  }
};

// Whose staging folder a collect may remove: only that of a collect known to have ended. A
// live one is copying into it and will publish it as the project folder.
TEST_F(CollectAfterKill, RemovesOnlyTheStagingOfCollectsKnownToHaveEnded) {
  struct Case {
    std::string owner;
    Owner stopped;
    bool killed;
    bool removed;
  };
  const Case cases[] = {
      {"alive here", Owner::stays, false, false},
      {"killed here", Owner::stays, true, true},
      {"alive, its id naming no process here (another machine, another pid namespace)",
       Owner::hands_over, false, false},
      {"ended, its id naming a live process here that holds nothing of it", Owner::lets_go, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner);
    const auto other = stopped_collect(c.stopped);
    ASSERT_TRUE(other->stopped());
    if (c.killed) {
      ASSERT_TRUE(other->kill());
    }
    ASSERT_FALSE(leftovers_of(other->pid()).empty());

    const auto saved = run(document());
    ASSERT_TRUE(saved) << saved.error();
    const std::vector<std::string> left = leftovers_of(other->pid());
    EXPECT_EQ(left.empty(), c.removed) << ::testing::PrintToString(left);
    if (c.removed) continue;
    // Untouched: the other collect goes on and publishes the whole project.
    EXPECT_TRUE(other->go_on());
    EXPECT_TRUE(leftovers_of(other->pid()).empty());
    EXPECT_EQ(ScratchDir::read(dir_ / "projects/new/notes.txt"), "keep me");
    EXPECT_EQ(ScratchDir::read(dir_ / "projects/new/audio/vocal.wav"), "VOCAL");
    EXPECT_EQ(dir_.names("projects/new/audio/media").size(), 1u);
    expect_no_leftovers();
  }
}

TEST_F(CollectAfterKill, NextCollectRemovesTheStagingOfAKilledCollectOnly) {
  const auto live = stopped_collect();
  ASSERT_TRUE(live->stopped());
  const auto killed = stopped_collect();
  ASSERT_TRUE(killed->stopped());
  const fs::path left = staging_of(killed->pid());
  // Killed halfway: the old folder and one of the two media files are in its staging folder.
  ASSERT_TRUE(killed->kill());
  ASSERT_EQ(ScratchDir::read(left / "notes.txt"), "keep me");
  ASSERT_EQ(std::distance(fs::directory_iterator(left / "audio"), fs::directory_iterator()), 1);
  // A backup folder may hold the only copy of a project whose publish was cut short: it is
  // never removed, whoever left it. Another project's staging folder is not this one's.
  const std::string dead = std::to_string(killed->pid());
  dir_.write("projects/.new.collect-backup-" + dead + "/new.korvanel", "only copy");
  dir_.write("projects/.other.collect-staging-" + dead + "/other.korvanel", "other");

  const auto saved = run(document());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(left)));
  EXPECT_TRUE(fs::is_directory(staging_of(live->pid())));
  EXPECT_EQ(ScratchDir::read(dir_ / ("projects/.new.collect-backup-" + dead + "/new.korvanel")),
            "only copy");
  EXPECT_TRUE(fs::exists(dir_ / ("projects/.other.collect-staging-" + dead)));

  // Once its process has gone too, the next collect removes the other one as well.
  const pid_t was_live = live->pid();
  ASSERT_TRUE(live->kill());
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
