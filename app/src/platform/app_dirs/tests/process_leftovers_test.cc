#include "korvanel/platform/process_leftovers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "directory_read_failure.h"
#include "scratch_dir.h"
#include "stopped_child.h"

namespace korvanel::platform {
namespace {

namespace fs = std::filesystem;
using korvanel::testing::ScratchDir;
using korvanel::testing::StoppedChild;
using Owner = StoppedChild::Owner;

const std::string kPrefix = ".song.collect-staging-";

// The id of a process that has ended and been reaped.
pid_t dead_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return pid;
}

bool exists_no_follow(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

TEST(ProcessLeftovers, OwnerIsTheIdAsAProcessWritesIt) {
  const std::string max = std::to_string(std::numeric_limits<pid_t>::max());
  struct Case {
    std::string name;
    std::optional<pid_t> owner;
  };
  const Case cases[] = {
      {kPrefix + "4242-0", 4242},
      {kPrefix + "4242-17", 4242},
      {kPrefix + "1-0", 1},
      {kPrefix + max + "-0", std::numeric_limits<pid_t>::max()},
      {kPrefix + "4242-18446744073709551615", 4242},  // a save counter runs that far
      {kPrefix + "4242", std::nullopt},               // an older version's name
      {kPrefix + "04242-0", std::nullopt},            // no process writes its numbers so
      {kPrefix + "4242-00", std::nullopt},
      {kPrefix + "0-0", std::nullopt},
      {kPrefix, std::nullopt},
      {kPrefix + "-0", std::nullopt},
      {kPrefix + "4242-", std::nullopt},
      {kPrefix + "-12-0", std::nullopt},
      {kPrefix + "+12-0", std::nullopt},
      {kPrefix + "12-+0", std::nullopt},
      {kPrefix + "12x-0", std::nullopt},
      {kPrefix + "12-0x", std::nullopt},
      {kPrefix + "12-3-4", std::nullopt},
      {kPrefix + "99999999999999999999-0", std::nullopt},
      {".other.collect-staging-4242-0", std::nullopt},
      {"song.collect-staging-4242-0", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(leftover_owner(c.name, kPrefix), c.owner) << c.name;
  }
}

TEST(ProcessLeftovers, ProcessRunsWhileItHasNotEnded) {
  EXPECT_TRUE(process_runs(::getpid()));
  EXPECT_TRUE(process_runs(1));  // another user's process still counts
  EXPECT_FALSE(process_runs(dead_pid()));
  EXPECT_FALSE(process_runs(0));
  EXPECT_FALSE(process_runs(-1));
}

enum class Kind { folder, file };

// What an owner makes in `dir` before it works there, under its own id: the lock, then the
// folder or the file. It stops there holding the lock.
bool make_and_stop(const ScratchDir& dir, Kind kind) {
  const std::string name = kPrefix + std::to_string(::getpid()) + "-0";
  const fs::path path = dir / name;
  if (kind == Kind::folder) {
    auto lock = create_owner_lock(leftover_lock_file(path));
    if (!lock || !lock->held() || !fs::create_directory(path)) return false;
    dir.write(name + "/audio/part.wav", "PART");
    StoppedChild::stop();
  } else {
    auto lock = create_owner_lock(path);
    if (!lock || !lock->held() || ::write(lock->fd(), "half", 4) != 4) return false;
    StoppedChild::stop();
  }
  return true;
}

// Whose leftovers a scan removes: only those whose owner is known to have ended, that is
// whose lock this process can take. The id in the name does not decide, since the owner may
// run on another machine or in another pid namespace.
TEST(ProcessLeftovers, RemovesOnlyWhatOwnersKnownToHaveEndedLeft) {
  ScratchDir dir("leftovers");
  struct Case {
    std::string owner;
    Kind kind;
    Owner stopped;
    bool killed;
    bool removed;
  };
  const Case cases[] = {
      {"folder, owner alive here", Kind::folder, Owner::stays, false, false},
      {"folder, owner killed", Kind::folder, Owner::stays, true, true},
      {"folder, owner alive, its id naming no process here", Kind::folder, Owner::hands_over, false,
       false},
      {"folder, owner gone, its id naming a live process here", Kind::folder, Owner::lets_go, false,
       true},
      {"file, owner alive here", Kind::file, Owner::stays, false, false},
      {"file, owner killed", Kind::file, Owner::stays, true, true},
      {"file, owner alive, its id naming no process here", Kind::file, Owner::hands_over, false,
       false},
      // An older version wrote such files without a lock: while the id runs here, it stays.
      {"file, owner gone, its id naming a live process here", Kind::file, Owner::lets_go, false,
       false},
  };
  std::vector<std::unique_ptr<StoppedChild>> owners;
  for (const Case& c : cases) {
    owners.push_back(
        std::make_unique<StoppedChild>([&] { return make_and_stop(dir, c.kind); }, c.stopped));
    ASSERT_TRUE(owners.back()->stopped()) << c.owner;
    if (c.killed) {
      ASSERT_TRUE(owners.back()->kill()) << c.owner;
    }
  }

  // Entries no owner can be told of, or that are not what an owner makes.
  const std::string dead = std::to_string(dead_pid());
  const std::vector<std::string> kept = {
      kPrefix + dead,               // an older version's folder: no lock
      kPrefix + dead + "-0",        // a folder without its lock file
      kPrefix + "0" + dead + "-0",  // not a name a process writes
      kPrefix + dead + "-0-file",
      ".song.collect-backup-" + dead + "-0",        // another kind of folder
      kPrefix + std::to_string(::getpid()) + "-0",  // this process's, locked
  };
  for (const std::string& name : kept)
    dir.write(name + "/keep.txt", "keep");
  auto own_lock = create_owner_lock(leftover_lock_file(dir / kept.back()));
  ASSERT_TRUE(own_lock && own_lock->held());
  // A lock file whose owner ended before it made its folder, or after it removed it.
  const std::string stray = std::to_string(dead_pid());
  dir.write(kPrefix + stray + "-0.lock", "");
  // A link under an ended owner's name is not what it made: neither it nor its target goes.
  const std::string linked = std::to_string(dead_pid());
  dir.write("outside/keep.txt", "keep");
  fs::create_directory_symlink(dir / "outside", dir / (kPrefix + linked + "-0"));
  dir.write(kPrefix + linked + "-0.lock", "");

  remove_dead_process_leftovers(dir.path(), kPrefix);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const fs::path path = dir / (kPrefix + std::to_string(owners[i]->pid()) + "-0");
    EXPECT_EQ(exists_no_follow(path), !c.removed) << c.owner;
    if (c.kind == Kind::folder) {
      EXPECT_EQ(exists_no_follow(leftover_lock_file(path)), !c.removed) << c.owner;
      if (!c.removed) {
        EXPECT_EQ(ScratchDir::read(path / "audio/part.wav"), "PART") << c.owner;
      }
    } else if (!c.removed) {
      EXPECT_EQ(ScratchDir::read(path), "half") << c.owner;
    }
  }
  for (const std::string& name : kept) {
    EXPECT_EQ(ScratchDir::read(dir / name / "keep.txt"), "keep") << name;
  }
  EXPECT_TRUE(exists_no_follow(leftover_lock_file(dir / kept.back())));
  EXPECT_FALSE(exists_no_follow(dir / (kPrefix + stray + "-0.lock")));
  EXPECT_TRUE(fs::is_symlink(dir / (kPrefix + linked + "-0")));
  EXPECT_FALSE(exists_no_follow(dir / (kPrefix + linked + "-0.lock")));
  EXPECT_EQ(ScratchDir::read(dir / "outside/keep.txt"), "keep");

  // Once every owner has ended, the next scan removes all they made.
  for (auto& owner : owners)
    owner->kill();
  remove_dead_process_leftovers(dir.path(), kPrefix);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const fs::path path = dir / (kPrefix + std::to_string(owners[i]->pid()) + "-0");
    EXPECT_FALSE(exists_no_follow(path)) << cases[i].owner;
    EXPECT_FALSE(exists_no_follow(leftover_lock_file(path))) << cases[i].owner;
  }
}

TEST(ProcessLeftovers, AnOwnerLockIsItsOwnersAlone) {
  ScratchDir dir("leftovers");
  const fs::path path = dir / (kPrefix + "4242-0.lock");
  auto lock = create_owner_lock(path);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->held());
  // The name is taken: another owner tries another.
  const auto again = create_owner_lock(path);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), EEXIST);
  // Held, it keeps its folder; let go, the folder goes with it.
  dir.write(kPrefix + "4242-0/a.txt", "A");
  remove_dead_process_leftovers(dir.path(), kPrefix);
  EXPECT_EQ(dir.names().size(), 2u);
  *lock = OwnerLock();
  remove_dead_process_leftovers(dir.path(), kPrefix);
  EXPECT_TRUE(dir.names().empty());
}

// A folder that cannot be read to its end (a disk or network error) ends the scan quietly;
// what it judged before stays judged.
TEST(ProcessLeftovers, AFolderReadFailingPartWayEndsTheScanQuietly) {
  ScratchDir dir("leftovers");
  // Lock files of owners that ended before they made their folders: removing them reads no
  // folder, so the failing read is the scan's own.
  for (int i = 0; i < 4; ++i)
    dir.write(kPrefix + std::to_string(dead_pid()) + "-0.lock", "");
  {
    const korvanel::testing::FailDirectoryReads failing(3);
    EXPECT_NO_THROW(remove_dead_process_leftovers(dir.path(), kPrefix));
    EXPECT_TRUE(failing.failed());
  }
  // The entry read first was judged; not all of them were.
  EXPECT_LT(dir.names().size(), 4u);
  EXPECT_GT(dir.names().size(), 0u);
  remove_dead_process_leftovers(dir.path(), kPrefix);
  EXPECT_TRUE(dir.names().empty());
}

// What cannot be removed of an ended owner's folder stays with its lock file, to be tried
// again by the next scan.
TEST(ProcessLeftovers, AFolderPartlyRemovedKeepsItsLockFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
  ScratchDir dir("leftovers");
  const fs::path folder = dir / (kPrefix + std::to_string(dead_pid()) + "-0");
  dir.write(folder.filename().string() + "/sealed/a.txt", "A");
  dir.write(leftover_lock_file(folder).filename().string(), "");
  fs::permissions(folder / "sealed", fs::perms::none);
  EXPECT_NO_THROW(remove_dead_process_leftovers(dir.path(), kPrefix));
  EXPECT_TRUE(exists_no_follow(leftover_lock_file(folder)));
  fs::permissions(folder / "sealed", fs::perms::owner_all);
  remove_dead_process_leftovers(dir.path(), kPrefix);
  EXPECT_TRUE(dir.names().empty());
}

TEST(ProcessLeftovers, MissingFolderIsNothingToDo) {
  ScratchDir dir("leftovers");
  remove_dead_process_leftovers(dir / "absent", kPrefix);
  EXPECT_TRUE(dir.names().empty());
}

}  // namespace
}  // namespace korvanel::platform
