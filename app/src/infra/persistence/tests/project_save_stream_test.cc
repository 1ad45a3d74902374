// A save renders the document straight into its temporary file. These tests compare what lands
// on disk with the document rendered in memory, and fail the disk under a save in a file system
// of our own (a small tmpfs, full or read-only, in a private mount namespace).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "daw/core/json/io.h"
#include "korvanel/persistence/project_save.h"
#include "load_test_support.h"
#include "save_test_support.h"

namespace korvanel::persistence {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::TempDir;

// `count` instrument tracks with 16 MIDI processors each: many small tokens, several MB.
project::Project many_tracks(int count) {
  std::string tracks;
  for (int t = 0; t < count; ++t) {
    std::string processors;
    for (int p = 0; p < 16; ++p) {
      processors += std::string(p ? "," : "") + R"({"id":"mp)" + std::to_string(p) +
                    R"(","identifier":{"format":"vst3","path":"/p\"q.vst3","classId":"0)" +
                    std::to_string(p) + R"("}})";
    }
    tracks += std::string(t ? "," : "") + R"({"trackKind":"instrument","id":"t)" +
              std::to_string(t) + R"(","name":"Tr\tack","color":"#fff","midiProcessors":[)" +
              processors + "]}";
  }
  std::string text = testing::project_text("many");
  const std::string empty = R"("tracks":[])";
  text.replace(text.find(empty), empty.size(), R"("tracks":[)" + tracks + "]");
  return testing::project_from(text);
}

// One text larger than a piece of the render and than a writeback step, with escapes in it.
project::Project long_notes(std::size_t bytes) {
  project::Project project = testing::make_project("notes");
  std::string notes(bytes, 'n');
  for (std::size_t i = 0; i < bytes; i += 4093)
    notes[i] = '"';
  project.extras.notes = std::move(notes);
  return project;
}

TEST(ProjectSaveStream, TheFileHoldsTheDocumentRenderedInMemory) {
  struct Case {
    const char* what;
    project::Project project;
  };
  const Case cases[] = {
      {"empty song", testing::make_project("p")},
      {"escapes and unknown keys",
       testing::project_from(testing::project_text("p1", R"(Tab\there \"quoted\" \u00e9)",
                                                   R"(,"unknownKey":[1,{}])"))},
      {"3,000 tracks", many_tracks(3000)},
      {"9 MB of notes", long_notes(9u << 20)},
  };
  const TempDir dir;
  const std::string target = dir.write("song.korvanel", "previous bytes");
  for (const Case& c : cases) {
    auto expected = serialize_project_for_save(c.project);
    ASSERT_TRUE(expected) << c.what << ": " << expected.error();
    ASSERT_TRUE(save_project_file(target, c.project)) << c.what;
    const std::string saved = file_bytes(target);
    EXPECT_EQ(saved.size(), expected->size()) << c.what;
    EXPECT_TRUE(saved == *expected) << c.what;
    EXPECT_EQ(testing::temporary_files_in(dir.file("")), 0) << c.what;
  }
}

int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// The replaced file is held across the rename: a small one is let go before the save returns,
// a large one soon after, on a thread of its own. Either way no descriptor stays behind.
TEST(ProjectSaveStream, TheReplacedFileIsLetGo) {
  const TempDir dir;
  const std::string target = dir.file("song.korvanel");
  const project::Project small = testing::make_project("p");
  const project::Project large = long_notes(9u << 20);
  ASSERT_TRUE(save_project_file(target, small));
  const int before = open_descriptors();
  ASSERT_TRUE(save_project_file(target, small));
  EXPECT_EQ(open_descriptors(), before);
  ASSERT_TRUE(save_project_file(target, large));
  ASSERT_TRUE(save_project_file(target, large));
  for (int wait = 0; wait < 500 && open_descriptors() != before; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(file_bytes(target), *serialize_project_for_save(large));
}

// What a save in a child's own tmpfs reported: its error, whether the previous file kept its
// bytes, and how many temporary files were left; or why the file system could not be made.
struct DiskOutcome {
  int exit_code = -1;  // 77: no tmpfs could be made
  std::string report;
};

enum class Disk { full, read_only };

DiskOutcome save_on_failing_disk(Disk disk, const project::Project& project) {
  const TempDir dir;
  const std::string mount_point = dir.file("disk");
  fs::create_directory(mount_point);
  int report[2];
  if (::pipe(report) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    ::close(report[0]);
    // The mounts stay in the child's namespace; the rest of the machine never sees them.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0) {
      ::_exit(77);
    }
    const std::string target = mount_point + "/song.korvanel";
    testing::put_file(target, "previous bytes");
    if (disk == Disk::read_only &&
        ::mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      ::_exit(77);
    }
    auto saved = save_project_file(target, project);
    const std::string text = (saved ? std::string("saved") : saved.error()) + "|" +
                             (file_bytes(target) == "previous bytes" ? "kept" : "changed") + "|" +
                             std::to_string(testing::temporary_files_in(mount_point));
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  DiskOutcome outcome;
  char buffer[256];
  for (::ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) {
    outcome.report.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

TEST(ProjectSaveStream, AFailingDiskKeepsThePreviousFileAndNoTemporary) {
  struct Case {
    Disk disk;
    const char* report;
  };
  // The document (about 3 MB) outgrows the 1 MB file system part way through.
  const Case cases[] = {
      {Disk::full, "No space left on device (os error 28)|kept|0"},
      {Disk::read_only, "Read-only file system (os error 30)|kept|0"},
  };
  const project::Project project = many_tracks(1000);
  ASSERT_GT(serialize_project_for_save(project)->size(), 2u << 20);
  for (const Case& c : cases) {
    const DiskOutcome outcome = save_on_failing_disk(c.disk, project);
    if (outcome.exit_code == 77) GTEST_SKIP() << "no private tmpfs here (needs mount rights)";
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.report, c.report);
  }
}

}  // namespace
}  // namespace korvanel::persistence
