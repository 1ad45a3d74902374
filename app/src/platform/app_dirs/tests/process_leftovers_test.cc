#include "korvanel/platform/process_leftovers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace korvanel::platform {
namespace {

namespace fs = std::filesystem;
using korvanel::testing::ScratchDir;

// The id of a process that has ended and been reaped.
pid_t dead_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return pid;
}

TEST(ProcessLeftovers, OwnerIsTheIdAsAProcessWritesIt) {
  const std::string prefix = ".song.collect-staging-";
  struct Case {
    std::string name;
    std::optional<pid_t> owner;
  };
  const Case cases[] = {
      {prefix + "4242", 4242},
      {prefix + "1", 1},
      {prefix + std::to_string(std::numeric_limits<pid_t>::max()),
       std::numeric_limits<pid_t>::max()},
      {prefix + "04242", std::nullopt},  // no process writes its id so
      {prefix + "0", std::nullopt},
      {prefix, std::nullopt},
      {prefix + "-12", std::nullopt},
      {prefix + "+12", std::nullopt},
      {prefix + "12x", std::nullopt},
      {prefix + "12-3", std::nullopt},
      {prefix + "99999999999999999999", std::nullopt},
      {".other.collect-staging-4242", std::nullopt},
      {"song.collect-staging-4242", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(leftover_owner(c.name, prefix), c.owner) << c.name;
  }
}

TEST(ProcessLeftovers, ProcessRunsWhileItHasNotEnded) {
  EXPECT_TRUE(process_runs(::getpid()));
  EXPECT_TRUE(process_runs(1));  // another user's process still counts
  EXPECT_FALSE(process_runs(dead_pid()));
  EXPECT_FALSE(process_runs(0));
  EXPECT_FALSE(process_runs(-1));
}

TEST(ProcessLeftovers, RemovesWhatDeadProcessesLeftAndNothingElse) {
  ScratchDir dir("leftovers");
  const std::string prefix = ".song.collect-staging-";
  const std::string dead = std::to_string(dead_pid());
  const std::string self = std::to_string(::getpid());
  dir.write(prefix + dead + "/audio/a.wav", "A");
  dir.write(".song.collect-staging-" + dead + "-file", "not ours");
  dir.write(".song.collect-backup-" + dead + "/song.korvanel", "the old project");
  dir.write(prefix + self + "/mine.txt", "in use");
  dir.write(prefix + "1/theirs.txt", "in use");
  dir.write(prefix + "0" + dead + "/odd.txt", "not a name a process writes");
  dir.write("outside/keep.txt", "keep");
  // A link under a dead process's name is not what it made: neither it nor its target goes.
  const std::string dead_link = std::to_string(dead_pid());
  fs::create_directory_symlink(dir / "outside", dir / (prefix + dead_link));
  const std::string dead_file = std::to_string(dead_pid());
  dir.write(prefix + dead_file, "a plain file");

  remove_dead_process_leftovers(dir.path(), prefix);

  std::vector<std::string> expected = {".song.collect-backup-" + dead,
                                       prefix + "0" + dead,
                                       prefix + "1",
                                       prefix + dead + "-file",
                                       prefix + dead_link,
                                       prefix + self,
                                       "outside"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.names(), expected);
  EXPECT_EQ(ScratchDir::read(dir / "outside/keep.txt"), "keep");
  EXPECT_TRUE(fs::is_symlink(dir / (prefix + dead_link)));
}

TEST(ProcessLeftovers, MissingFolderIsNothingToDo) {
  ScratchDir dir("leftovers");
  remove_dead_process_leftovers(dir / "absent", ".song.collect-staging-");
  EXPECT_TRUE(dir.names().empty());
}

}  // namespace
}  // namespace korvanel::platform
