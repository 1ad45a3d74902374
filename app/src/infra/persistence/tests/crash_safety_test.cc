// A child process saves (or autosaves) documents A and B in turn while the parent kills it
// with SIGKILL: at each step of the replacement, reached through the test hooks, and at
// random times. After every kill the target must load and be A or B byte for byte.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "daw/core/atomic_file.h"
#include "daw/core/json/io.h"
#include "korvanel/persistence/autosave_store.h"
#include "korvanel/persistence/project_load.h"
#include "korvanel/persistence/project_save.h"
#include "load_test_support.h"
#include "sanitizer_build.h"
#include "save_test_support.h"

namespace korvanel::persistence {
namespace {

namespace fs = std::filesystem;
using daw::AtomicWriteStep;
using testing::file_bytes;
using testing::make_project;
using testing::TempDir;
using testing::temporary_files_in;

// Large enough that a write takes a while, small enough for many rounds. A test may make it
// larger, so that a save hands its document over in many pieces.
std::size_t g_document_bytes = 300000;

project::Project document(char which) {
  return make_project(std::string(1, which), std::string(g_document_bytes, which));
}

// The child's kill point: the step, and how many times it passes before dying there.
AtomicWriteStep g_kill_step;
int g_passes_left = 0;

void kill_at_step(AtomicWriteStep step) {
  if (step == g_kill_step && g_passes_left-- == 0) ::raise(SIGKILL);
}

void kill_when_pruning() {
  if (g_passes_left-- == 0) ::raise(SIGKILL);
}

enum class Mode { save, autosave };

// Never returns: saves A and B in turn until killed (or 1000 rounds).
[[noreturn]] void child_loop(Mode mode, const fs::path& target) {
  const project::Project a = document('a');
  const project::Project b = document('b');
  for (int round = 0; round < 1000; ++round) {
    const project::Project& next = round % 2 == 0 ? b : a;
    if (mode == Mode::save) {
      if (!save_project_blocking(target.string(), next)) ::_exit(3);
    } else {
      if (!write_autosave_generation_file(target, "p", next, 2)) ::_exit(3);
    }
  }
  ::_exit(0);
}

// Runs `setup` then the loop in a child; `kill_after` (if set) kills it from outside.
void run_child(Mode mode, const fs::path& target, void (*setup)(),
               std::optional<std::chrono::microseconds> kill_after) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setup) setup();
    child_loop(mode, target);
  }
  if (kill_after) {
    std::this_thread::sleep_for(*kill_after);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

class CrashSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    pretty_a_ = daw::json::to_pretty(document('a'));
    pretty_b_ = daw::json::to_pretty(document('b'));
  }

  void expect_a_or_b(const fs::path& file) {
    auto bytes = read_project_document_file(file.string());
    ASSERT_TRUE(bytes) << bytes.error();
    const std::string text(bytes->text());
    EXPECT_TRUE(text == pretty_a_ || text == pretty_b_) << file << " holds " << text.size();
    auto loaded = load_project_document(std::move(*bytes), {});
    EXPECT_TRUE(loaded) << loaded.error();
  }

  void expect_usable_autosave(const fs::path& folder) {
    auto latest = decode_latest_autosave(folder, "p");
    ASSERT_TRUE(latest) << latest.error();
    ASSERT_TRUE(latest->has_value());
    expect_a_or_b((*latest)->path);
  }

  std::string pretty_a_;
  std::string pretty_b_;
};

constexpr AtomicWriteStep kSteps[] = {AtomicWriteStep::open_temporary,
                                      AtomicWriteStep::half_written, AtomicWriteStep::sync_file,
                                      AtomicWriteStep::rename, AtomicWriteStep::sync_folder};

TEST_F(CrashSafety, ProjectSaveKilledAtEveryStep) {
  const TempDir dir;
  const fs::path target = dir.file("song.korvanel");
  ASSERT_TRUE(save_project_blocking(target.string(), document('a')));
  for (AtomicWriteStep step : kSteps) {
    for (int passes : {0, 1, 2}) {
      g_kill_step = step;
      g_passes_left = passes;
      run_child(Mode::save, target, [] { daw::set_atomic_write_hook(&kill_at_step); },
                std::nullopt);
      expect_a_or_b(target);
    }
  }
}

TEST_F(CrashSafety, ProjectSaveKilledAtRandomTimes) {
  const TempDir dir;
  const fs::path target = dir.file("song.korvanel");
  ASSERT_TRUE(save_project_blocking(target.string(), document('a')));
  std::mt19937 random(20261214);
  std::uniform_int_distribution<int> micros(0, 30000);
  for (int round = 0; round < 25; ++round) {
    run_child(Mode::save, target, nullptr, std::chrono::microseconds(micros(random)));
    expect_a_or_b(target);
  }
}

// A document of many pieces: the kills land while pieces are written behind the render and
// the file is flushed early.
TEST_F(CrashSafety, SaveOfALargeDocumentKilledAtEveryStepAndAtRandomTimes) {
  struct Large {
    Large() { g_document_bytes = 8u << 20; }
    ~Large() { g_document_bytes = 300000; }
  } large;
  SetUp();
  const TempDir dir;
  const fs::path target = dir.file("song.korvanel");
  ASSERT_TRUE(save_project_blocking(target.string(), document('a')));
  for (AtomicWriteStep step : kSteps) {
    g_kill_step = step;
    g_passes_left = 1;
    run_child(Mode::save, target, [] { daw::set_atomic_write_hook(&kill_at_step); },
              std::nullopt);
    expect_a_or_b(target);
  }
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> micros(0, 200000);
  for (int round = 0; round < 10; ++round) {
    run_child(Mode::save, target, nullptr, std::chrono::microseconds(micros(random)));
    expect_a_or_b(target);
  }
}

TEST_F(CrashSafety, AutosaveKilledAtEveryStepAndWhilePruning) {
  const TempDir dir;
  const fs::path folder = dir.file("autosave");
  ASSERT_TRUE(write_autosave_generation_file(folder, "p", document('a'), 2));
  for (AtomicWriteStep step : kSteps) {
    for (int passes : {0, 3}) {
      g_kill_step = step;
      g_passes_left = passes;
      run_child(Mode::autosave, folder, [] { daw::set_atomic_write_hook(&kill_at_step); },
                std::nullopt);
      expect_usable_autosave(folder);
    }
  }
  for (int passes : {0, 1, 4}) {
    g_passes_left = passes;
    run_child(Mode::autosave, folder, [] { set_autosave_prune_hook(&kill_when_pruning); },
              std::nullopt);
    expect_usable_autosave(folder);
  }
  std::mt19937 random(39);
  std::uniform_int_distribution<int> micros(0, 30000);
  for (int round = 0; round < 20; ++round) {
    run_child(Mode::autosave, folder, nullptr, std::chrono::microseconds(micros(random)));
    expect_usable_autosave(folder);
  }
  // The next write clears what the killed writers left.
  ASSERT_TRUE(write_autosave_generation_file(folder, "p", document('b'), 2));
  EXPECT_EQ(temporary_files_in(folder), 0);
  EXPECT_EQ(list_autosave_generations(folder, "p")->size(), 2u);
}

// Run under strace by the next test: one save, nothing else.
TEST(CrashSafetyTrace, SaveOnceForTrace) {
  const char* target = std::getenv("KORVANEL_TRACE_SAVE_TARGET");
  if (target == nullptr) GTEST_SKIP() << "only run under strace";
  ASSERT_TRUE(save_project_blocking(target, make_project("t")));
}

TEST(CrashSafetyTrace, FsyncBeforeRenameAndFolderAfter) {
  if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  const TempDir dir;
  const std::string target = dir.file("traced.korvanel");
  const std::string log = dir.file("trace.log");
  const std::string command =
      "KORVANEL_TRACE_SAVE_TARGET='" + target + "' env '" +
      korvanel::testing::asan_options_for_traced_child() + "' strace -f -o '" + log +
      "' -e trace=openat,fsync,rename,close /proc/" + std::to_string(::getpid()) +
      "/exe --gtest_filter=CrashSafetyTrace.SaveOnceForTrace > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string trace = file_bytes(log);

  // openat of the temporary file gives its descriptor; that descriptor is fsynced before the
  // rename; the folder is opened and fsynced after it.
  const std::string temporary_open = "/.traced.korvanel.tmp-";
  const std::size_t open_at = trace.find(temporary_open);
  ASSERT_NE(open_at, std::string::npos) << trace;
  const std::size_t fd_at = trace.find("= ", open_at) + 2;
  const std::string fd = trace.substr(fd_at, trace.find('\n', fd_at) - fd_at);
  const std::size_t file_sync = trace.find("fsync(" + fd + ")", open_at);
  const std::size_t rename_at = trace.find("rename(", open_at);
  ASSERT_NE(file_sync, std::string::npos) << trace;
  ASSERT_NE(rename_at, std::string::npos) << trace;
  EXPECT_LT(file_sync, rename_at);
  const std::size_t folder_open = trace.find("O_DIRECTORY", rename_at);
  ASSERT_NE(folder_open, std::string::npos) << trace;
  const std::size_t folder_fd_at = trace.find("= ", folder_open) + 2;
  const std::string folder_fd =
      trace.substr(folder_fd_at, trace.find('\n', folder_fd_at) - folder_fd_at);
  EXPECT_NE(trace.find("fsync(" + folder_fd + ")", folder_open), std::string::npos) << trace;
}

}  // namespace
}  // namespace korvanel::persistence
