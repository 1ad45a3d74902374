/*
 * Tests for saving a project, run against files in a TempDir. Helpers build project JSON as text
 * for project_from, and each check reads back through file_bytes and temporary_files_in. The saves
 * are refused by version, MIDI processor, ARA archive and size-cap checks, written pretty into new
 * folders, named and cleaned up as temporaries, failed by the disk, and raced. Some tests watch or
 * pause a write through the global daw::set_atomic_write_hook. It holds one function for the whole
 * process, so each test that sets it also clears it.
 */
#include "korvanel/persistence/project_save.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daw/core/atomic_file.h"
#include "daw/core/json/io.h"
#include "directory_read_failure.h"
#include "korvanel/platform/atomic_file.h"
#include "load_test_support.h"
#include "save_test_support.h"
#include "stopped_child.h"

namespace korvanel::persistence {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::make_project;
using testing::project_from;
using testing::project_text;
using testing::put_file;
using testing::TempDir;
using testing::temporary_files_in;

// Builds one instrument track with `processors` MIDI processors, ids mp0, mp1 and so on. The comma
// is left off before the first entry.
std::string instrument_with(int processors, std::string_view id) {
  std::string list;
  for (int i = 0; i < processors; ++i) {
    list += std::string(i ? "," : "") + R"({"id":"mp)" + std::to_string(i) +
            R"(","identifier":{"format":"vst3","path":"/p.vst3","classId":"00"}})";
  }
  return R"({"trackKind":"instrument","id":")" + std::string(id) +
         R"(","name":"I","color":"#fff","midiProcessors":[)" + list + "]}";
}

// Needs project_text's output to contain an empty `"tracks":[]`. Otherwise find gives npos and
// replace throws std::out_of_range.
std::string with_tracks(const std::string& tracks) {
  std::string text = project_text("p");
  const std::string empty = R"("tracks":[])";
  text.replace(text.find(empty), empty.size(), R"("tracks":[)" + tracks + "]");
  return text;
}

// The archive text is spliced in raw, so it can be a typed archive or any JSON value at all.
std::string ara_binding(std::string_view id, std::string_view archive) {
  return R"({"id":")" + std::string(id) +
         R"(","pluginIdentifier":{"format":"vst3","path":"/a.vst3","classId":"00"},)"
         R"("instrumentTrackId":"i","bridgeAudioTrackId":"b","audioClipId":"c","mode":"bridge",)"
         R"("documentArchive":)" +
         std::string(archive) + "}";
}

// byteLength is written separately from the data, so an archive can declare more bytes than it
// carries, as the 67108865-byte case does with empty data.
std::string typed_archive(std::uint64_t byte_length, std::string_view data) {
  return R"({"factoryId":"f","documentArchiveId":"d","pluginName":"p","manufacturerName":"m",)"
         R"("informationUrl":"u","pluginVersion":"1","byteLength":)" +
         std::to_string(byte_length) + R"(,"sha256":"s","dataBase64":")" + std::string(data) +
         R"("})";
}

// pclose gives a wait status, so "exit=0" means the command exited with 0. If popen fails the
// result is empty and never equals "exit=0".
std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    out += "exit=" + std::to_string(::pclose(pipe));
  }
  return out;
}

TEST(ProjectSave, RefusedDocumentsLeaveTheTargetAsItWas) {
  const std::string big_archive = typed_archive(67108865, "");
  struct Case {
    std::string document;
    std::string error;
  };
  // The first "20" in project_text's output is taken to be the format version; v19 and v21 sit on
  // either side of the accepted v20.
  std::string v19 = project_text("p");
  v19.replace(v19.find("20"), 2, "19");
  std::string v21 = project_text("p");
  v21.replace(v21.find("20"), 2, "21");
  // Only the first offending track is named, 'first' with 17 processors, not 'second'. Two
  // 40000000-byte archives each pass the per-archive cap, but together they break the total.
  const Case cases[] = {
      {v19, "project must be migrated to format v20 before save (got v19)"},
      {v21, "project must be migrated to format v20 before save (got v21)"},
      {with_tracks(instrument_with(3, "ok") + "," + instrument_with(17, "first") + "," +
                   instrument_with(18, "second")),
       "Instrument track 'first' has 17 MIDI processors; maximum is 16"},
      {project_text("p", "Song",
                    R"(,"araExtensionBindings":[)" + ara_binding("big", big_archive) + "]"),
       "ARA archive 'big' declares 67108865 bytes; maximum is 67108864 bytes"},
      // Kept as raw JSON (not the archive's shape): an integer length still counts.
      {project_text("p", "Song",
                    R"(,"araExtensionBindings":[)" +
                        ara_binding("raw", R"({"byteLength":67108865})") + "]"),
       "ARA archive 'raw' declares 67108865 bytes; maximum is 67108864 bytes"},
      {project_text("p", "Song",
                    R"(,"araExtensionBindings":[)" +
                        ara_binding("a", R"({"byteLength":40000000})") + "," +
                        ara_binding("b", R"({"byteLength":40000000})") + "]"),
       "ARA archives declare up to 80000000 bytes in total; Project maximum is 67108864 bytes"},
  };
  const TempDir dir;
  const std::string target = dir.write("song.korvanel", "previous bytes");
  for (const Case& c : cases) {
    // Each refusal comes back as an error result, and the target still holds its earlier bytes.
    auto saved = save_project_blocking(target, project_from(c.document));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.error);
    EXPECT_EQ(file_bytes(target), "previous bytes");
  }
  // This is checked once, after every case has run, because a temporary left by any case would
  // still be in the folder.
  EXPECT_EQ(temporary_files_in(fs::path(target).parent_path()), 0);
}

// The cases sit right at the limits: exactly 16 processors, raw byteLengths that are negative,
// fractional, inside an array or missing, and a typed archive of 5 bytes. Each must pass, and the
// checks must add nothing to the pretty rendering.
TEST(ProjectSave, AcceptedEdgesOfTheChecks) {
  const std::string documents[] = {
      with_tracks(instrument_with(16, "full")),
      // Raw archives whose length is no non-negative integer, or that are no object.
      project_text("p", "Song",
                   R"(,"araExtensionBindings":[)" +
                       ara_binding("neg", R"({"byteLength":-99999999999})") + "," +
                       ara_binding("frac", R"({"byteLength":67108865.5})") + "," +
                       ara_binding("arr", "[67108865]") + "," + ara_binding("empty", "{}") + "]"),
      project_text("p", "Song",
                   R"(,"araExtensionBindings":[)" +
                       ara_binding("t", typed_archive(5, "aGVsbG8=")) + "]"),
  };
  for (const std::string& document : documents) {
    const project::Project project = project_from(document);
    auto bytes = serialize_project_for_save(project);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, daw::json::to_pretty(project));
  }
}

TEST(ProjectSave, SizeCapExactlyAndOneByteOver) {
  const project::Project project = make_project("p");
  const std::string bytes = daw::json::to_pretty(project);
  // The second argument is the cap. Equal to the rendered size, it passes; one byte smaller, it is
  // refused, and the message names the cap that was passed in.
  auto exact = serialize_project_for_save(project, bytes.size());
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, bytes);
  auto over = serialize_project_for_save(project, bytes.size() - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(),
            "Project document exceeds maximum of " + std::to_string(bytes.size() - 1) + " bytes");
}

TEST(ProjectSave, OneByteOverTheProjectCapWritesNothing) {
  project::Project project = make_project("p");
  // Rendering with empty notes gives the size of everything except the note characters. Each plain
  // 'n' then adds exactly one byte.
  project.extras.notes = std::string();
  const std::size_t base = daw::json::to_pretty(project).size();
  // For example, with a base of 600 bytes the notes get MAX - 600 characters, and the document
  // comes to exactly MAX bytes.
  project.extras.notes = std::string(daw::json::MAX_PROJECT_DOCUMENT_BYTES - base, 'n');
  {
    auto exact = serialize_project_for_save(project);
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->size(), daw::json::MAX_PROJECT_DOCUMENT_BYTES);
  }
  // One more character puts the document one byte over the cap.
  project.extras.notes->push_back('n');
  const TempDir dir;
  const std::string target = dir.write("big.korvanel", "previous");
  // The cap's error wins over a disk that fails part way through the document too.
  for (const bool small_disk : {false, true}) {
    std::optional<testing::FileSizeLimit> limit;
    // In the second round a 1 MiB file-size limit is in force during the save. It is lifted
    // straight after, so reading the target back is not limited.
    if (small_disk) limit.emplace(1u << 20);
    auto saved = save_project_blocking(target, project);
    limit.reset();
    ASSERT_FALSE(saved);
    // Both rounds expect the cap's error, including the run where the disk limit would also have
    // failed the write.
    EXPECT_EQ(saved.error(), "Project document exceeds maximum of 134217728 bytes") << small_disk;
    EXPECT_EQ(file_bytes(target), "previous");
    EXPECT_EQ(temporary_files_in(dir.file("")), 0);
  }
}

TEST(ProjectSave, WritesThePrettyDocumentIntoNewFolders) {
  const TempDir dir;
  // Neither the folder a nor a/b exists yet, so the save has to create both.
  const fs::path target = fs::path(dir.file("a")) / "b" / "song.korvanel";
  const project::Project project =
      project_from(project_text("p1", R"(Tab\there \"quoted\")", R"(,"unknownKey":1)"));
  auto saved = save_project_blocking(target.string(), project);
  ASSERT_TRUE(saved) << saved.error();
  // The save returns the project it wrote, and that must equal the one passed in.
  EXPECT_EQ(*saved, project);
  EXPECT_EQ(temporary_files_in(target.parent_path()), 0);

  // An independent parser accepts it and cmp finds the expected rendering.
  const fs::path expected = target.parent_path() / "expected";
  put_file(expected, daw::json::to_pretty(project));
  EXPECT_EQ(shell_output("jq empty '" + target.string() + "' 2>&1"), "exit=0");
  EXPECT_EQ(shell_output("cmp '" + target.string() + "' '" + expected.string() + "' 2>&1"),
            "exit=0");
  // The pretty document ends without a trailing newline.
  EXPECT_NE(file_bytes(target).back(), '\n');
}

// The hook gets only the step, so the folder to watch and the names found are passed through these
// globals.
std::vector<std::string> g_temporaries;
fs::path g_watched;

// At the open_temporary step, this records every name in the watched folder that contains ".tmp-".
// Each write then adds the temporaries present at that moment.
void record_temporaries(daw::AtomicWriteStep step) {
  if (step != daw::AtomicWriteStep::open_temporary) return;
  for (const auto& entry : fs::directory_iterator(g_watched)) {
    const std::string name = entry.path().filename().native();
    if (name.find(".tmp-") != std::string::npos) g_temporaries.push_back(name);
  }
}

TEST(ProjectSave, TemporaryNamesCarryTheProcessAndACounter) {
  const TempDir dir;
  g_watched = dir.file("");
  g_temporaries.clear();
  daw::set_atomic_write_hook(&record_temporaries);
  const std::string invalid_name = dir.file("bad\xff.korvanel");
  ASSERT_TRUE(platform::write_file_atomically(dir.file("song.korvanel"), "one"));
  ASSERT_TRUE(platform::write_file_atomically(invalid_name, "two"));
  // Clearing the hook keeps later saves in this process from calling record_temporaries.
  daw::set_atomic_write_hook(nullptr);

  ASSERT_EQ(g_temporaries.size(), 2u);
  const std::string pid = std::to_string(::getpid());
  const std::string first_prefix = ".song.korvanel.tmp-" + pid + "-";
  ASSERT_EQ(g_temporaries[0].rfind(first_prefix, 0), 0u) << g_temporaries[0];
  // The counter is read from after the prefix. The second write, to another target, must use the
  // next value: if the first is -5, the second must be -6.
  const std::uint64_t first = std::stoull(g_temporaries[0].substr(first_prefix.size()));
  EXPECT_EQ(g_temporaries[1], ".project.korvanel.tmp-" + pid + "-" + std::to_string(first + 1));
  EXPECT_EQ(file_bytes(invalid_name), "two");
}

// A save killed mid-write leaves its temporary; the next save of the same file removes it,
// but keeps a live process's temporary and every other file.
TEST(ProjectSave, ASaveRemovesTemporariesOfDeadSavesOfTheSameFile) {
  const TempDir dir;
  const pid_t child = ::fork();
  // The child exits at once and is reaped, so its pid names a process that is known to have ended.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child);
  // The parent's pid stands for a process that is still running.
  const std::string live = std::to_string(::getppid());
  const std::string stale = dir.write(".song.korvanel.tmp-" + dead + "-3", "half");
  // These are kept because each has a live owner, another target, a counter that is not numeric,
  // no counter at all, or no leading dot.
  const std::vector<std::string> kept = {
      dir.write(".song.korvanel.tmp-" + live + "-1", "in progress elsewhere"),
      dir.write(".other.korvanel.tmp-" + dead + "-1", "another file's"),
      dir.write(".song.korvanel.tmp-" + dead + "-x", "not our pattern"),
      dir.write(".song.korvanel.tmp-" + dead, "not our pattern"),
      dir.write("song.korvanel.tmp-" + dead + "-2", "not hidden"),
  };
  ASSERT_TRUE(platform::write_file_atomically(dir.file("song.korvanel"), "whole"));
  EXPECT_FALSE(fs::exists(stale));
  for (const std::string& file : kept)
    EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(file_bytes(dir.file("song.korvanel")), "whole");
}

// A save in a child process, stopped at the step this names.
daw::AtomicWriteStep g_stop_at = daw::AtomicWriteStep::half_written;
// At the chosen step, the save in the other process pauses here and leaves its temporary on disk.
void stop_at_step(daw::AtomicWriteStep step) {
  if (step == g_stop_at) korvanel::testing::StoppedChild::stop();
}

// The temporaries named after process `pid` in `folder`.
std::vector<std::string> temporaries_of(const fs::path& folder, pid_t pid) {
  // Only names that start with ".song.korvanel.tmp-<pid>-" count.
  const std::string prefix = ".song.korvanel.tmp-" + std::to_string(pid) + "-";
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().native();
    if (name.starts_with(prefix)) found.push_back(name);
  }
  return found;
}

// Whose temporary a save may remove: only that of a save known to have ended. A live one is
// writing it and will rename it over the file.
TEST(ProjectSave, ASaveRemovesOnlyTheTemporariesOfSavesKnownToHaveEnded) {
  using korvanel::testing::StoppedChild;
  using Owner = StoppedChild::Owner;
  using Step = daw::AtomicWriteStep;
  // stopped chooses how StoppedChild holds the paused save; removed says whether our save is
  // expected to delete that save's temporary.
  struct Case {
    std::string owner;
    Owner stopped;
    Step stop_at;
    bool killed;
    bool removed;
  };
  const Case cases[] = {
      {"alive here", Owner::stays, Step::half_written, false, false},
      {"killed here", Owner::stays, Step::half_written, true, true},
      {"alive, its id naming no process here (another machine, another pid namespace)",
       Owner::hands_over, Step::half_written, false, false},
      {"the same, its file written, flushed and closed, not yet renamed", Owner::hands_over,
       Step::sync_file, false, false},
      // Kept: a save of an older version holds no lock, and its id still runs here.
      {"ended, its id naming a live process here that holds nothing of it", Owner::lets_go,
       Step::half_written, false, false},
  };
  const TempDir dir;
  const std::string target = dir.file("song.korvanel");
  const std::string theirs = "their whole document";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner);
    StoppedChild other(
        [&] {
          // The step and hook are set inside the lambda, so they apply to the other save's own
          // process and not to this one.
          g_stop_at = c.stop_at;
          daw::set_atomic_write_hook(&stop_at_step);
          return platform::write_file_atomically(target, theirs).has_value();
        },
        c.stopped);
    ASSERT_TRUE(other.stopped());
    if (c.killed) {
      ASSERT_TRUE(other.kill());
    }
    // Exactly one temporary of the paused save is on disk before our save runs.
    ASSERT_EQ(temporaries_of(dir.file(""), other.pid()).size(), 1u);

    ASSERT_TRUE(platform::write_file_atomically(target, "ours"));
    EXPECT_EQ(file_bytes(target), "ours");
    EXPECT_EQ(temporaries_of(dir.file(""), other.pid()).empty(), c.removed);
    // A removed temporary, or an owner that has let go, leaves no paused save that could finish.
    if (c.removed || c.stopped == Owner::lets_go) continue;
    // Untouched: the other save goes on and its file replaces ours whole.
    EXPECT_TRUE(other.go_on());
    EXPECT_EQ(file_bytes(target), theirs);
    EXPECT_TRUE(temporaries_of(dir.file(""), other.pid()).empty());
  }
}

// Removing temporaries left by others is housekeeping after the file is in place: a folder
// read that fails part-way does not turn the save into a failure.
TEST(ProjectSave, AFolderReadFailingPartWayDoesNotFailTheSave) {
  const TempDir dir;
  dir.write("other.txt", "x");
  const std::string target = dir.file("song.korvanel");
  {
    // The failing reads are set up only around this save. failed() confirms a folder read really
    // did fail, so the success below was not just the failure never happening.
    const korvanel::testing::FailDirectoryReads failing(3);
    EXPECT_TRUE(platform::write_file_atomically(target, "whole"));
    EXPECT_TRUE(failing.failed());
  }
  EXPECT_EQ(file_bytes(target), "whole");
}

TEST(ProjectSave, FailuresGiveTheSystemTextAndRemoveTheTemporaryFile) {
  const TempDir dir;
  // blocker is a regular file, so a path through it fails with ENOTDIR. The message has the form
  // "text (os error N)".
  const std::string blocker = dir.write("file", "x");
  EXPECT_EQ(platform::write_file_atomically(blocker + "/sub/song.korvanel", "a").error(),
            "Not a directory (os error 20)");
  // The target is a folder: the rename fails, the temporary file goes.
  fs::create_directory(dir.file("folder.korvanel"));
  // Renaming onto a folder fails with EISDIR, and the temporary is removed as well.
  EXPECT_EQ(platform::write_file_atomically(dir.file("folder.korvanel"), "a").error(),
            "Is a directory (os error 21)");
  EXPECT_EQ(temporary_files_in(dir.file("")), 0);
}

TEST(ProjectSave, AFullDiskKeepsThePreviousFile) {
  const TempDir dir;
  const std::string target = dir.write("song.korvanel", "previous bytes");
  // saved has to hold a value before the limited block assigns the save's result to it.
  daw::Result<project::Project> saved = daw::fail("not run");
  {
    // A 64-byte file-size limit makes writing the document fail with EFBIG. The limit ends with
    // this block, before the target is read back.
    const testing::FileSizeLimit limit(64);
    saved = save_project_blocking(target, make_project("p"));
  }
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "File too large (os error 27)");
  EXPECT_EQ(file_bytes(target), "previous bytes");
  EXPECT_EQ(temporary_files_in(dir.file("")), 0);
}

TEST(ProjectSave, ConcurrentSavesToOnePathLeaveOneCompleteDocument) {
  const TempDir dir;
  const std::string target = dir.file("song.korvanel");
  const project::Project a = make_project("a", std::string(100000, 'a'));
  const project::Project b = make_project("b", std::string(100000, 'b'));
  for (int round = 0; round < 10; ++round) {
    daw::Result<project::Project> saved_a = daw::fail("not run");
    daw::Result<project::Project> saved_b = daw::fail("not run");
    // The two threads race to save a and b. Both must succeed, and each round the file must hold
    // one whole document, never a mix of the two.
    std::thread first([&] { saved_a = save_project_blocking(target, a); });
    std::thread second([&] { saved_b = save_project_blocking(target, b); });
    first.join();
    second.join();
    ASSERT_TRUE(saved_a && saved_b);
    const std::string bytes = file_bytes(target);
    EXPECT_TRUE(bytes == daw::json::to_pretty(a) || bytes == daw::json::to_pretty(b));
  }
  EXPECT_EQ(temporary_files_in(dir.file("")), 0);
}

}  // namespace
}  // namespace korvanel::persistence
