#include "korvanel/persistence/autosave_store.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "daw/core/json/io.h"
#include "daw/core/log.h"
#include "load_test_support.h"
#include "save_test_support.h"

namespace korvanel::persistence {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::make_project;
using testing::put_file;
using testing::TempDir;

std::vector<std::string> names_of(const std::vector<fs::path>& paths) {
  std::vector<std::string> names;
  for (const fs::path& path : paths) names.push_back(path.filename().string());
  return names;
}

// Sets a file's modification time to `seconds` + `nanos` since 1970.
void set_mtime(const fs::path& path, long seconds, long nanos) {
  const ::timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class AutosaveStoreTest : public ::testing::Test {
 protected:
  fs::path folder() const { return fs::path(dir_.file("autosave")); }
  fs::path write(std::string_view id, std::size_t retention = 5, std::string_view name = "Song",
                 std::string_view more = "") {
    auto path = write_autosave_generation_file(folder(), id, make_project(id, name, more),
                                               retention);
    EXPECT_TRUE(path) << path.error();
    return path ? *path : fs::path();
  }
  void file(std::string_view name, std::string_view bytes) { put_file(folder() / name, bytes); }
  std::string pretty(std::string_view id, std::string_view name = "Song") {
    return daw::json::to_pretty(make_project(id, name));
  }

  TempDir dir_;
};

TEST(AutosaveNames, ParsedExactly) {
  struct Case {
    const char* name;
    bool generation;
    const char* id;
    bool single_file;
    std::uint64_t millis, counter;
  };
  const Case cases[] = {
      {"a.g1700000000000-9.korvanel.autosave", true, "a", false, 1700000000000, 9},
      {"a.gx.g1-0.korvanel.autosave", true, "a.gx", false, 1, 0},
      {"a.gx.korvanel.autosave", true, "a.gx", true, 0, 0},
      {"a.korvanel.autosave", true, "a", true, 0, 0},
      {"a.g1-.korvanel.autosave", true, "a.g1-", true, 0, 0},
      {"a.g1-0.korvanel.autosave.tmp", false, "", false, 0, 0},
      {"a.clean", false, "", false, 0, 0},
      {".korvanel.autosave", false, "", false, 0, 0},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_autosave_name(c.name);
    ASSERT_EQ(parsed.has_value(), c.generation) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->project_id, c.id) << c.name;
    EXPECT_EQ(parsed->single_file, c.single_file) << c.name;
    EXPECT_EQ(parsed->millis, c.millis) << c.name;
    EXPECT_EQ(parsed->counter, c.counter) << c.name;
  }
}

TEST(AutosaveIds, UnusableIdsAreRefused) {
  for (std::string_view id : {"p", "a.b", "ünï", "with space"}) {
    EXPECT_TRUE(check_autosave_project_id(id)) << id;
  }
  const std::string long_id(201, 'x');
  const std::pair<std::string, std::string> refused[] = {
      {"", "\"\""},         {".", "\".\""},           {"..", "\"..\""},
      {"a/b", "\"a/b\""},   {"a\\b", "\"a\\\\b\""},   {std::string("a\0b", 3), "\"a\\0b\""},
      {"a\nb", "\"a\\nb\""}, {long_id, "\"" + long_id + "\""},
  };
  for (const auto& [id, quoted] : refused) {
    auto checked = check_autosave_project_id(id);
    ASSERT_FALSE(checked) << id;
    EXPECT_EQ(checked.error(), "autosave project id is not a usable file name: " + quoted);
  }
  EXPECT_TRUE(check_autosave_project_id(std::string(200, 'x')));
}

TEST(AutosaveRetention, ClampedOnWrite) {
  const std::pair<std::uint64_t, std::size_t> cases[] = {{0, 1}, {1, 1}, {7, 7}, {20, 20},
                                                         {21, 20}, {50, 20}};
  for (const auto& [given, stored] : cases) {
    set_autosave_retention(given);
    EXPECT_EQ(autosave_retention(), stored) << given;
  }
  set_autosave_retention(kDefaultAutosaveRetention);
}

TEST_F(AutosaveStoreTest, WriteCreatesTheFolderAndPrunesToTheRetention) {
  std::vector<fs::path> written;
  for (int i = 0; i < 8; ++i) written.push_back(write("p", 3));
  EXPECT_EQ(file_bytes(written.back()), pretty("p"));
  auto listed = list_autosave_generations(folder(), "p");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<fs::path>{written[7], written[6], written[5]}));
  // Retention 0 keeps the generation just written.
  const fs::path last = write("p", 0);
  EXPECT_EQ(*list_autosave_generations(folder(), "p"), std::vector<fs::path>{last});
}

TEST_F(AutosaveStoreTest, NumericOrderAndTheSingleFileName) {
  fs::create_directories(folder());
  file("p.g1000-9.korvanel.autosave", pretty("p"));
  file("p.g1000-10.korvanel.autosave", pretty("p"));
  file("p.g999-11.korvanel.autosave", pretty("p"));
  file("p.korvanel.autosave", pretty("p"));
  file("p.gx.g5000-0.korvanel.autosave", pretty("p.gx"));
  file("q.g1-0.korvanel.autosave", pretty("q"));
  file("p.g1-0.korvanel.autosave.tmp", "partial");
  auto listed = list_autosave_generations(folder(), "p");
  ASSERT_TRUE(listed);
  EXPECT_EQ(names_of(*listed),
            (std::vector<std::string>{"p.g1000-10.korvanel.autosave", "p.g1000-9.korvanel.autosave",
                                      "p.g999-11.korvanel.autosave", "p.korvanel.autosave"}));
  EXPECT_EQ(names_of(*list_autosave_generations(folder(), "p.gx")),
            std::vector<std::string>{"p.gx.g5000-0.korvanel.autosave"});
}

TEST_F(AutosaveStoreTest, PruningKeepsTheNewWriteAndRemovesStrayTemporaries) {
  fs::create_directories(folder());
  // Generations "from the future" (a clock that stepped back) and a crash's leftover.
  file("p.g99999999999999-0.korvanel.autosave", pretty("p"));
  file("p.g99999999999999-1.korvanel.autosave", pretty("p"));
  file("p.g5-0.korvanel.autosave.tmp", "partial");
  file("other.g5-0.korvanel.autosave.tmp", "someone else's");
  const fs::path written = write("p", 2);
  EXPECT_EQ(names_of(*list_autosave_generations(folder(), "p")),
            (std::vector<std::string>{"p.g99999999999999-1.korvanel.autosave",
                                      written.filename().string()}));
  EXPECT_FALSE(fs::exists(folder() / "p.g5-0.korvanel.autosave.tmp"));
  EXPECT_TRUE(fs::exists(folder() / "other.g5-0.korvanel.autosave.tmp"));
}

TEST_F(AutosaveStoreTest, MarkerHidesGenerationsUntilANewerWrite) {
  const fs::path first = write("p");
  ASSERT_TRUE(write_clean_shutdown_marker(folder(), "p"));
  EXPECT_EQ(file_bytes(folder() / "p.clean"), "clean");
  // Equal times count as not later.
  set_mtime(first, 1700000000, 123456789);
  set_mtime(folder() / "p.clean", 1700000000, 123456789);
  EXPECT_FALSE(decode_latest_autosave(folder(), "p")->has_value());
  EXPECT_EQ(load_autosave_project(folder(), "p", {}).error(), "autosave not found for p");
  EXPECT_TRUE(list_autosaves_in_dir(folder())->empty());
  set_mtime(first, 1700000000, 123456790);
  EXPECT_TRUE(decode_latest_autosave(folder(), "p")->has_value());

  set_mtime(first, 1700000000, 0);
  const fs::path second = write("p");
  EXPECT_FALSE(fs::exists(folder() / "p.clean"));
  auto latest = decode_latest_autosave(folder(), "p");
  ASSERT_TRUE(latest && latest->has_value());
  EXPECT_EQ((*latest)->path, second);
}

TEST_F(AutosaveStoreTest, UnusableNewestGenerationsArePassedOver) {
  fs::create_directories(folder());
  file("p.g100-0.korvanel.autosave", pretty("p", "Older"));
  const std::string full = pretty("p", "Newer");
  file("p.g200-0.korvanel.autosave", full.substr(0, full.size() / 2));
  file("p.g300-0.korvanel.autosave", "{\"formatVersion\": 20, \"id\": 5}");
  daw::LogCapture log;
  auto loaded = load_autosave_project(folder(), "p", {});
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->project.model.name, "Older");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("[autosave] decode failed for " +
                               (folder() / "p.g300-0.korvanel.autosave").string() + ": ",
                           0),
            0u)
      << lines[0];
  EXPECT_EQ(lines[1].rfind("[autosave] decode failed for " +
                               (folder() / "p.g200-0.korvanel.autosave").string() + ": ",
                           0),
            0u)
      << lines[1];
}

TEST_F(AutosaveStoreTest, ListingOrderAndFields) {
  fs::create_directories(folder());
  file("b.g100-0.korvanel.autosave", pretty("b", "Bee"));
  file("b.g200-0.korvanel.autosave", pretty("b", "Bee newer"));
  file("b.korvanel.autosave", pretty("b", "Bee single"));
  const std::string with_effect = daw::json::to_pretty(make_project(
      "a", "Ay",
      R"(,"masterBus":{"id":"__master__","name":"Master","color":"#888","role":{"kind":"master"},)"
      R"("gainDb":0,"pan":0,"mute":false,"solo":false,"effects":[{"id":"fx","identifier":)"
      R"({"format":"vst3","path":"/fx.vst3","classId":"00"},"bypassed":false}]})"));
  file("a.g5-0.korvanel.autosave", with_effect);
  file("c.g1-0.korvanel.autosave", pretty("c"));
  file("c.clean", "clean");
  set_mtime(folder() / "b.g200-0.korvanel.autosave", 1765713909, 120000000);
  set_mtime(folder() / "c.g1-0.korvanel.autosave", 1000, 0);

  auto entries = list_autosaves_in_dir(folder());
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 2u);
  const protocol::AutosaveEntry& a = (*entries)[0];
  EXPECT_EQ(a.project_id, "a");
  EXPECT_EQ(a.project_name, "Ay");
  EXPECT_TRUE(a.has_plugins);
  EXPECT_EQ(a.generation_count, 1u);
  EXPECT_EQ(a.file_size_bytes, with_effect.size());
  const protocol::AutosaveEntry& b = (*entries)[1];
  EXPECT_EQ(b.project_id, "b");
  EXPECT_EQ(b.project_name, "Bee newer");
  EXPECT_EQ(b.saved_at_iso, "2025-12-14T12:05:09.120+00:00");
  EXPECT_FALSE(b.has_plugins);
  EXPECT_EQ(b.generation_count, 3u);
}

TEST_F(AutosaveStoreTest, ListingOfAMissingFolderIsEmpty) {
  auto entries = list_autosaves_in_dir(folder());
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
}

TEST_F(AutosaveStoreTest, DiscardDeletesGenerationsAndMarkerOnly) {
  write("p");
  write("p");
  fs::create_directories(folder());
  file("p.korvanel.autosave", pretty("p"));
  file("p.g1-0.korvanel.autosave.tmp", "partial");
  write("q");
  ASSERT_TRUE(write_clean_shutdown_marker(folder(), "p"));
  ASSERT_TRUE(discard_autosave_files(folder(), "p"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder())) {
    left.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(fs::exists(folder() / "p.g1-0.korvanel.autosave.tmp"));
  EXPECT_EQ(list_autosave_generations(folder(), "q")->size(), 1u);
}

TEST_F(AutosaveStoreTest, AFullDiskKeepsOlderGenerations) {
  const fs::path first = write("p", 1);
  daw::Result<fs::path> failed = daw::fail("not run");
  {
    const testing::FileSizeLimit limit(64);
    failed = write_autosave_generation_file(folder(), "p", make_project("p", "Later"), 1);
  }
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "File too large (os error 27)");
  EXPECT_EQ(*list_autosave_generations(folder(), "p"), std::vector<fs::path>{first});
  EXPECT_EQ(file_bytes(first), pretty("p"));
  EXPECT_EQ(testing::temporary_files_in(folder()), 0);
}

TEST_F(AutosaveStoreTest, RefusalsAndSystemErrors) {
  EXPECT_EQ(write_autosave_generation_file(folder(), "", make_project(""), 5).error(),
            "autosave requires a project id");
  EXPECT_EQ(write_autosave_generation_file(folder(), "../x", make_project("../x"), 5).error(),
            "autosave project id is not a usable file name: \"../x\"");
  EXPECT_EQ(discard_autosave_files(folder(), "..").error(),
            "autosave project id is not a usable file name: \"..\"");
  // The marker does not create the folder.
  EXPECT_EQ(write_clean_shutdown_marker(folder(), "p").error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(list_autosave_generations(folder(), "p").error(),
            "No such file or directory (os error 2)");
  // A refused document writes nothing, though the marker is gone.
  project::Project old = make_project("p");
  old.extras.format_version = 19;
  fs::create_directories(folder());
  file("p.clean", "clean");
  EXPECT_EQ(write_autosave_generation_file(folder(), "p", old, 5).error(),
            "project must be migrated to format v20 before save (got v19)");
  EXPECT_TRUE(fs::is_empty(folder()));
}

}  // namespace
}  // namespace korvanel::persistence
